#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "temp_dir.hpp"
#include "webshell/web/settings_file.hpp"
#include "webshell/web/zoom_steps.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using webshell::ZoomChange;

TEST(ZoomSteps, UpDownAndResetHeldAtTheEnds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double level;
        ZoomChange change;
        double expected;
    };
    const Case cases[] = {
        {1.0, ZoomChange::In, 1.1},
        {1.1, ZoomChange::In, 1.25},
        {2.5, ZoomChange::In, 3.0},
        {3.0, ZoomChange::In, 3.0},
        {1.0, ZoomChange::Out, 0.9},
        {0.75, ZoomChange::Out, 0.67},
        {0.67, ZoomChange::Out, 0.67},
        {2.0, ZoomChange::Reset, 1.0},
        {0.67, ZoomChange::Reset, 1.0},
        // Between steps (a level WebKit rounded, or one from elsewhere).
        {1.05, ZoomChange::In, 1.1},
        {1.05, ZoomChange::Out, 1.0},
        {1.1000001, ZoomChange::In, 1.25},
        {1.0999999, ZoomChange::Out, 1.0},
        {1.1 + 1e-9, ZoomChange::Out, 1.0},
        // Outside them.
        {0.3, ZoomChange::In, 0.67},
        {0.3, ZoomChange::Out, 0.67},
        {5.0, ZoomChange::Out, 3.0},
        {5.0, ZoomChange::In, 3.0},
        {nan, ZoomChange::In, 1.1},
        {nan, ZoomChange::Out, 0.9},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(webshell::zoomed(c.level, c.change), c.expected)
            << c.level << " " << static_cast<int>(c.change);
}

TEST(ZoomSteps, InThenOutComesBackToEachStep) {
    for (double step : webshell::k_zoom_steps) {
        if (step == webshell::k_zoom_steps.back()) continue;
        EXPECT_DOUBLE_EQ(webshell::zoomed(webshell::zoomed(step, ZoomChange::In), ZoomChange::Out), step)
            << step;
    }
}

// A settings file with `text` in a fresh folder.
class SettingsFile : public ::testing::Test {
protected:
    fs::path file(const std::string& text) {
        write_file(m_path, text);
        return m_path;
    }
    TempDir m_dir;
    fs::path m_path = m_dir.path() / "settings.json";
};

TEST_F(SettingsFile, KeptZoomOfAWindow) {
    struct Case {
        const char* text;
        std::optional<double> main;
    };
    const Case cases[] = {
        {R"({"zoom":{"main":1.1}})", 1.1},
        {R"({"zoom":{"main":2}})", 2.0},
        {R"({"theme":"dark","zoom":{"other":1.5,"main":0.67}})", 0.67},
        {R"({"zoom":{"other":1.5}})", std::nullopt},
        {R"({"zoom":{}})", std::nullopt},
        {"{}", std::nullopt},
        {" \n{ \"zoom\" : { \"main\" : 3 } }\n", 3.0},
    };
    for (const Case& c : cases) {
        auto settings = webshell::read_settings(file(c.text));
        ASSERT_TRUE(settings) << c.text << ": " << settings.error();
        auto level = webshell::kept_zoom(*settings, "main");
        ASSERT_TRUE(level) << c.text << ": " << level.error();
        EXPECT_EQ(*level, c.main) << c.text;
    }
}

TEST_F(SettingsFile, InvalidContentGivesAReasonNotALevel) {
    const std::string too_large = "{\"zoom\":{\"main\":1.1}}" + std::string(70 * 1024, ' ');
    const std::string too_deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    const std::string cases[] = {
        "",
        "{",
        R"({"zoom":{"main":)",
        "not json",
        "[1.1]",
        "null",
        "1.1",
        R"("zoom")",
        "\xff\xfe{}",
        too_large,
        too_deep,
        // Readable, but what is kept is no level.
        R"({"zoom":1.1})",
        R"({"zoom":[1.1]})",
        R"({"zoom":{"main":"1.1"}})",
        R"({"zoom":{"main":null}})",
        R"({"zoom":{"main":true}})",
        R"({"zoom":{"main":0}})",
        R"({"zoom":{"main":-1}})",
        R"({"zoom":{"main":0.5}})",
        R"({"zoom":{"main":3.5}})",
        R"({"zoom":{"main":1e308}})",
    };
    for (const auto& text : cases) {
        auto settings = webshell::read_settings(file(text));
        if (!settings) {
            EXPECT_FALSE(settings.error().empty());
            continue;
        }
        auto level = webshell::kept_zoom(*settings, "main");
        ASSERT_FALSE(level) << text.substr(0, 40) << " gave a level";
        EXPECT_FALSE(level.error().empty());
    }
}

TEST_F(SettingsFile, MissingIsEmptyAFolderIsAnError) {
    auto missing = webshell::read_settings(m_dir.path() / "none" / "settings.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, nlohmann::json::object());
    fs::create_directory(m_path);
    EXPECT_FALSE(webshell::read_settings(m_path));
}

TEST_F(SettingsFile, WrittenInANewFolderAndReadBackWithOtherKeysKept) {
    const fs::path nested = m_dir.path() / "data" / "com.example.app" / "settings.json";
    EXPECT_EQ(nested, webshell::settings_path(m_dir.path() / "data", "com.example.app"));
    auto settings =
        webshell::with_zoom(nlohmann::json{{"theme", "dark"}, {"zoom", {{"other", 2.0}}}}, "main", 1.25);
    ASSERT_TRUE(webshell::write_settings(nested, settings));
    auto read = webshell::read_settings(nested);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (nlohmann::json{{"theme", "dark"}, {"zoom", {{"other", 2.0}, {"main", 1.25}}}}));
    EXPECT_EQ(webshell::kept_zoom(*read, "main").value(), 1.25);
    // Nothing but the file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, WithZoomReplacesWhatIsNoZoomSection) {
    const nlohmann::json cases[] = {nullptr, 1, "x", nlohmann::json::array()};
    for (const auto& broken : cases) {
        EXPECT_EQ(webshell::with_zoom(nlohmann::json{{"zoom", broken}}, "main", 0.9),
                  (nlohmann::json{{"zoom", {{"main", 0.9}}}}))
            << broken.dump();
        EXPECT_EQ(webshell::with_zoom(broken, "main", 0.9), (nlohmann::json{{"zoom", {{"main", 0.9}}}}))
            << broken.dump();
    }
}

TEST_F(SettingsFile, ReplacedWholeNeverRewrittenInPlace) {
    // A second name for the old file: written in place, it would change too.
    file(R"({"zoom":{"main":1.5}})");
    const fs::path old_name = m_dir.path() / "old";
    fs::create_hard_link(m_path, old_name);
    ASSERT_TRUE(webshell::write_settings(m_path, webshell::with_zoom(nlohmann::json::object(), "main", 0.8)));
    EXPECT_EQ(read_file(old_name), R"({"zoom":{"main":1.5}})");
    EXPECT_EQ(webshell::kept_zoom(webshell::read_settings(m_path).value(), "main").value(), 0.8);
    EXPECT_EQ(fs::hard_link_count(m_path), 1u);
}

TEST_F(SettingsFile, AFolderThatCannotBeMadeIsAnError) {
    file("{}");
    auto written = webshell::write_settings(m_path / "sub" / "settings.json", nlohmann::json::object());
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find(m_path.string()), std::string::npos) << written.error();
}

} // namespace
