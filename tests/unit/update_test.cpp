#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "fake_appimage.hpp"
#include "release_server.hpp"
#include "temp_dir.hpp"
#include "webshell/update/minisign.hpp"
#include "webshell/update/update_manifest.hpp"
#include "webshell/update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace webshell::update;
using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::ReleaseServer;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string base64_of(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = encoded;
    g_free(encoded);
    return out;
}

std::string from_base64(const std::string& text) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    std::string out(reinterpret_cast<char*>(decoded), length);
    g_free(decoded);
    return out;
}

std::string base64_of_file(const fs::path& path) {
    return base64_of(read_file(path));
}

// A whole AppImage whose image holds `payload`.
std::string appimage(const std::string& payload) {
    return testing_support::fake_appimage(payload).bytes;
}

TEST(Version, SemanticOrder) {
    // Each is below the next.
    const char* ascending[] = {"0.1.6",         "0.1.7",         "0.1.10",          "0.2.0-alpha",     "0.2.0-alpha.1",
                               "0.2.0-alpha.beta", "0.2.0-beta", "0.2.0-beta.2",    "0.2.0-beta.11",   "0.2.0-rc.1",
                               "0.2.0",         "1.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto low = parse_version(ascending[i]), high = parse_version(ascending[i + 1]);
        ASSERT_TRUE(low && high) << ascending[i];
        EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(*parse_version("0.1.7+build.5"), *parse_version("0.1.7"));
    for (const char* invalid : {"", "0.1", "0.1.7.1", "v0.1.7", "01.1.7", "0.1.7-", "0.1.7-01", "0.1.7+", "0.1.x",
                                "0.1.7-be ta", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_version(invalid)) << invalid;
}

TEST(Manifest, FieldsAndWhatMakesItInvalid) {
    auto full = parse_manifest(R"({"version": "0.2.0", "notes": "Faster", "pub_date": "2026-11-30T12:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://r/x.AppImage", "signature": "c2ln"}}})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->version, "0.2.0");
    EXPECT_EQ(full->notes, "Faster");
    EXPECT_EQ(full->platforms->at("linux-x86_64").url, "https://r/x.AppImage");
    for (const char* date :
         {"2026-11-30T12:00:00.5+02:00", "2026-11-30T12:00:00.123456789-05:30", "2026-11-30t12:00:00Z",
          "2026-01-01T00:00:00z", "2026-01-01t00:00:00.5z", "2026-01-01T00:00:00+23:59", "2026-01-01T00:00:00-23:59"})
        EXPECT_TRUE(parse_manifest(fmt::format(R"({{"version": "0.2.0", "pub_date": "{}"}})", date))) << date;

    const std::pair<const char*, const char*> invalid[] = {
        {"not json", "parse error"},
        {"[]", "not an object"},
        {R"({"notes": "x"})", "missing field `version`"},
        {R"({"version": 2})", "`version` is not a text"},
        {R"({"version": "two"})", "`two` is not a semantic version"},
        {R"({"version": "0.2.0", "pub_date": "30 November 2026"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-13-30T12:00:00Z"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00.Z"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00+0200"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00+02:00 "})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00ZZ"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-1-30T12:00:00Z"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-01-01T00:00:00+24:00"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-01-01T00:00:00-24:00"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-01-01T00:00:00+23:60"})", "RFC 3339"},
        {R"({"version": "0.2.0", "pub_date": "2026-01-01T00:00:00+00:99"})", "RFC 3339"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
         "needs `url` and `signature`"},
    };
    for (const auto& [body, text] : invalid) {
        auto parsed = parse_manifest(body);
        ASSERT_FALSE(parsed) << body;
        EXPECT_NE(parsed.error().find(text), std::string::npos) << body << ": " << parsed.error();
    }
}

TEST(Manifest, HostileDocumentsAreErrorsOnAnOrdinaryThread) {
    const std::string deep = R"({"version": "0.2.0", "url": "u", "signature": "s", "extra": )" +
                             std::string(400000, '[') + std::string(400000, ']') + "}";
    const std::string long_fraction =
        R"({"version": "0.2.0", "pub_date": "2026-11-30T12:00:00.)" + std::string(200000, '5') + R"(Z"})";
    const struct {
        const char* what;
        const std::string* body;
        const char* error;
    } cases[] = {{"nested 400,000 levels deep", &deep, "the document is nested more than 64 levels deep"},
                 {"a fraction of 200,000 digits", &long_fraction,
                  "`pub_date` is not an RFC 3339 date: 2026-11-30T12:00:00.555"}};
    for (const auto& [what, body, error] : cases) {
        // The update service parses on a thread of its own, with the default
        // stack, and copies what it parsed.
        std::optional<std::expected<Manifest, std::string>> parsed;
        std::thread([&] {
            parsed = parse_manifest(*body);
            if (*parsed) json copy = (*parsed)->raw;
        }).join();
        ASSERT_FALSE(*parsed) << what;
        EXPECT_TRUE(parsed->error().starts_with(error)) << what << ": " << parsed->error();
        EXPECT_LT(parsed->error().size(), 200u)
            << what << ": the error, which is logged, quotes the whole text";
    }
}

TEST(Platform, BundleKeyFirstThenTheMachineAlone) {
    EXPECT_EQ(platform_keys("deb"), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_keys(std::nullopt), (std::vector<std::string>{"linux-x86_64"}));

    auto manifest = [](const char* platforms) {
        return *parse_manifest(fmt::format(R"({{"version": "0.2.0", {}}})", platforms));
    };
    const auto both = manifest(R"("platforms": {"linux-x86_64-deb": {"url": "deb", "signature": "s"},
                                               "linux-x86_64": {"url": "any", "signature": "s"}})");
    const auto plain = manifest(R"("platforms": {"linux-x86_64": {"url": "any", "signature": "s"}})");
    EXPECT_EQ(pick_download(both, platform_keys("deb"))->url, "deb");
    for (const char* kind : {"deb", "rpm", "appimage"}) EXPECT_EQ(pick_download(plain, platform_keys(kind))->url, "any");

    const auto other = manifest(R"("platforms": {"linux-aarch64": {"url": "arm", "signature": "s"}})");
    EXPECT_EQ(pick_download(other, platform_keys("rpm")).error(),
              "None of the fallback platforms `linux-x86_64-rpm, linux-x86_64` were found in the response `platforms` "
              "object");

    EXPECT_EQ(pick_download(manifest(R"("url": "one", "signature": "s")"), platform_keys("deb"))->url, "one");
    EXPECT_EQ(pick_download(manifest(R"("signature": "s")"), platform_keys("deb")).error(),
              "the `url` field was not set on the updater response");
    EXPECT_EQ(pick_download(manifest(R"("url": "one")"), platform_keys("deb")).error(),
              "the `signature` field was not set on the updater response");
}

// Two key pairs and a release signed by the minisign tool itself.
class Signed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        for (const char* key : {"release", "other"})
            sh(fmt::format("cd {} && minisign -G -W -p {}.pub -s {}.key >/dev/null", s_dir->path().string(), key, key));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static fs::path path(const std::string& name) { return s_dir->path() / name; }
    static std::string key(const char* name = "release") { return base64_of_file(path(std::string(name) + ".pub")); }

    // The base64 signature of `file` (in the fixture directory), as published.
    static std::string sign(const std::string& file, const std::string& comment, const char* key = "release",
                            bool legacy = false) {
        sh(fmt::format("cd {} && minisign -S {} -s {}.key -m {} -t '{}' >/dev/null", s_dir->path().string(),
                       legacy ? "-l" : "", key, file, comment));
        return base64_of_file(path(file + ".minisig"));
    }

    static inline TempDir* s_dir = nullptr;
};

TEST_F(Signed, BothAlgorithmsVerifyAndTheCommentNamesTheVersion) {
    write_file(path("release.bin"), "the new release");
    for (bool legacy : {false, true}) {
        auto verified = webshell::minisign::verify(key(), sign("release.bin", "timestamp:1\tfile:release.bin\tversion:0.2.0",
                                                              "release", legacy),
                                                   bytes_of("the new release"));
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(verified->version, "0.2.0");
    }
    auto unversioned = webshell::minisign::verify(key(), sign("release.bin", "timestamp:1"), bytes_of("the new release"));
    ASSERT_TRUE(unversioned);
    EXPECT_EQ(unversioned->version, std::nullopt);
}

TEST_F(Signed, EveryFaultIsRefusedWithItsText) {
    write_file(path("release.bin"), "the new release");
    const std::string good = sign("release.bin", "version:0.2.0");
    const auto data = bytes_of("the new release");
    const std::string failed = "The signature verification failed";

    // The signature file's lines, to spoil one at a time.
    gsize length = 0;
    guchar* decoded = g_base64_decode(good.c_str(), &length);
    const std::string text(reinterpret_cast<char*>(decoded), length);
    g_free(decoded);
    auto encode = [](const std::string& file) {
        gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(file.data()), file.size());
        std::string out = e;
        g_free(e);
        return out;
    };
    std::string other_comment = text;
    other_comment.replace(other_comment.find("version:0.2.0"), 13, "version:0.3.0");
    std::string other_algorithm = text;
    const std::size_t sig_line = text.find('\n') + 1;
    // "RU" starts the base64 of "E" and "D"/"d": "Rx" makes another first byte pair.
    other_algorithm[sig_line + 1] = 'X';

    struct Case {
        const char* what;
        std::string key, signature;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    const Case cases[] = {
        {"tampered file", key(), good, bytes_of("the new releasE"), failed},
        {"another key", key("other"), good, data, "The signature was created with a different key than the one provided"},
        {"edited trusted comment", key(), encode(other_comment), data, failed},
        {"other algorithm", key(), encode(other_algorithm), data, "Unexpected signature algorithm"},
        {"signature not base64", key(), "@@not base64@@", data, "Invalid encoding in minisign data"},
        {"key not base64", "%%%", good, data, "Invalid encoding in minisign data"},
        {"signature truncated", key(), encode(text.substr(0, text.find("trusted"))), data,
         "Invalid encoding in minisign data"},
    };
    for (const Case& c : cases) {
        auto verified = webshell::minisign::verify(c.key, c.signature, c.data);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error(), c.error) << c.what;
    }
}

class Updating : public Signed {
protected:
    static constexpr const char* k_manifest = "/palavero-releases/desktop/updater.json";

    Updater updater(std::optional<std::string> bundle = "appimage") const {
        return Updater::for_tests_over_http(
            {{m_server.url(k_manifest)}, key(), "0.1.7", std::move(bundle), m_home.path() / "Palavero.AppImage"});
    }
    // Publishes `content` as release `version` at /download, signed for `signed_for`.
    void publish(const std::string& version, const std::string& content, const std::string& signed_for) {
        write_file(path("download"), content);
        const std::string signature = sign("download", "timestamp:1\tversion:" + signed_for);
        m_server.set(k_manifest, {200, json{{"version", version},
                                            {"platforms",
                                             {{"linux-x86_64", {{"url", m_server.url("/download")},
                                                                {"signature", signature}}}}}}
                                           .dump()});
        m_server.set("/download", {200, content});
    }

    ReleaseServer m_server;
    TempDir m_home;
};

TEST_F(Updating, NoUpdateForNoContentOrTheSameVersion) {
    m_server.set(k_manifest, {204, ""});
    auto checked = updater().check();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(*checked);

    publish("0.1.7", "same", "0.1.7");
    EXPECT_FALSE(*updater().check());
    publish("0.1.6", "older", "0.1.6");
    EXPECT_FALSE(*updater().check());

    const auto asked = m_server.asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].path, k_manifest);
    EXPECT_EQ(asked[0].accept, "application/json");
    EXPECT_TRUE(asked[0].agent.starts_with("webshell-updater/")) << asked[0].agent;
}

TEST_F(Updating, AnUnusableAnswerIsNoManifest) {
    for (ReleaseServer::Answer answer : {ReleaseServer::Answer{500, "{}"}, {404, ""}, {200, "{\"version\": 3}"}}) {
        m_server.set(k_manifest, answer);
        auto checked = updater().check();
        ASSERT_FALSE(checked) << answer.status;
        EXPECT_EQ(checked.error(), "Could not fetch a valid release JSON from the remote");
    }
    EXPECT_EQ(Updater::for_tests_over_http({{}, key(), "0.1.7", std::nullopt, {}}).check().error(),
              "Updater does not have any endpoints set.");
    EXPECT_FALSE(Updater::create({{m_server.url(k_manifest)}, key(), "0.1.7", std::nullopt, {}}));
    EXPECT_TRUE(Updater::create({{"https://releases.example/u.json"}, key(), "0.1.7", std::nullopt, {}}));
}

TEST_F(Updating, ANewerSignedAppImageReplacesTheRunningFileKeepingItsMode) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    fs::permissions(target, fs::perms(0750));
    const std::string release = appimage("new program");
    publish("0.2.0", release, "0.2.0");

    auto checked = updater().check();
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ((*checked)->describe()["version"], "0.2.0");
    EXPECT_EQ((*checked)->describe()["currentVersion"], "0.1.7");
    std::vector<std::uint64_t> seen;
    auto bytes = updater().download(**checked, [&](std::uint64_t got, auto) { seen.push_back(got); });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(seen.back(), release.size());
    EXPECT_EQ(m_server.asked().back().accept, "application/octet-stream");
    auto installed = updater().install(*bytes);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(read_file(target), release);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.path()), fs::directory_iterator()), 1) << "temporary files left";
}

TEST_F(Updating, AnAppImageInATarGzArchiveIsUnpacked) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    write_file(path("Palavero_0.2.0.AppImage"), appimage("packed program"));
    write_file(path("README"), "not this");
    sh(fmt::format("cd {} && tar czf bundle.tar.gz README Palavero_0.2.0.AppImage", s_dir->path().string()));
    std::string archive = read_file(path("bundle.tar.gz"));
    auto installed = install_appimage(bytes_of(archive), target);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(target), appimage("packed program"));
}

TEST_F(Updating, AnythingButAnAppImageLeavesTheProgramAsItWas) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    std::string elf_only = appimage("program"), type_1 = appimage("program"), mark_only = appimage("program");
    elf_only.replace(8, 3, std::string(3, '\0'));
    type_1[10] = '\x01';
    mark_only[0] = 'M';
    write_file(path("Palavero_0.2.0.AppImage"), "a shell script, not an AppImage");
    sh(fmt::format(
        "cd {} && tar czf named-only.tar.gz Palavero_0.2.0.AppImage && printf 'plain text' | gzip > text.gz",
        s_dir->path().string()));

    const std::pair<const char*, std::string> cases[] = {
        {"64 bytes, as a hash", std::string(64, '\x5a')},
        {"an ELF file without the AppImage mark", elf_only},
        {"a type-1 AppImage", type_1},
        {"the mark without ELF", mark_only},
        {"the header cut short", appimage("").substr(0, 11)},
        {"empty", ""},
        {"gzip of text", read_file(path("text.gz"))},
        {"an archive whose AppImage is named only", read_file(path("named-only.tar.gz"))},
    };
    for (const auto& [what, content] : cases) {
        auto installed = install_appimage(bytes_of(content), target);
        ASSERT_FALSE(installed) << what;
        EXPECT_EQ(installed.error(),
                  fmt::format("the update is not an AppImage; {} was left as it was", target.string()))
            << what;
        EXPECT_EQ(read_file(target), "old program") << what;
        EXPECT_EQ(std::distance(fs::directory_iterator(m_home.path()), fs::directory_iterator()), 1) << what;
    }
}

TEST_F(Updating, ADamagedAppImageLeavesTheProgramAsItWas) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    const std::string whole = appimage("new program");
    const std::size_t elf_end = testing_support::fake_appimage("new program").squashfs;
    const std::pair<const char*, std::string> cases[] = {
        {"its squashfs image is cut short", whole.substr(0, whole.size() - 1)},
        {"no squashfs image follows its ELF program", whole.substr(0, elf_end)},
    };
    for (const auto& [error, content] : cases) {
        auto installed = install_appimage(bytes_of(content), target);
        ASSERT_FALSE(installed) << error;
        EXPECT_EQ(installed.error(),
                  fmt::format("the update is damaged: {}; {} was left as it was", error, target.string()));
        EXPECT_EQ(read_file(target), "old program") << error;
        EXPECT_EQ(std::distance(fs::directory_iterator(m_home.path()), fs::directory_iterator()), 1) << error;
    }
}

// A prehashed ("ED") signature signs the BLAKE2b-512 hash of the file. The
// same signature relabelled as legacy ("Ed") still carries a valid global
// signature and verifies over a "file" that is those 64 hash bytes, which
// a release server can deliver. No installer may take them.
TEST_F(Updating, ARelabelledSignatureOverTheHashIsNotInstalled) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    write_file(path("download"), appimage("new program"));
    const std::string prehashed = from_base64(sign("download", "timestamp:1\tversion:0.2.0"));
    const std::size_t line = prehashed.find('\n') + 1, end = prehashed.find('\n', line);
    std::string algorithm_and_signature = from_base64(prehashed.substr(line, end - line));
    ASSERT_EQ(algorithm_and_signature.substr(0, 2), "ED");
    algorithm_and_signature[1] = 'd';
    const std::string relabelled =
        prehashed.substr(0, line) + base64_of(algorithm_and_signature) + prehashed.substr(end);

    sh(fmt::format("cd {} && b2sum download | cut -c1-128 > download.b2", s_dir->path().string()));
    const std::string hex = read_file(path("download.b2"));
    std::string hash;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        hash.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(hash.size(), 64u);

    m_server.set(k_manifest,
                 {200, json{{"version", "0.2.0"},
                            {"platforms",
                             {{"linux-x86_64",
                               {{"url", m_server.url("/download")}, {"signature", base64_of(relabelled)}}}}}}
                           .dump()});
    m_server.set("/download", {200, hash});
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    auto bytes = updater().download(**update);
    ASSERT_TRUE(bytes) << "the relabelled signature verifies over the hash: " << bytes.error();

    auto installed = updater("appimage").install(*bytes);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              fmt::format("the update is not an AppImage; {} was left as it was", target.string()));
    EXPECT_EQ(read_file(target), "old program");

    // The packages are refused by their own marks before any tool runs:
    // none can be found on this search path.
    TempDir empty;
    const std::string search_path = std::getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1);
    for (const char* kind : {"deb", "rpm"})
        EXPECT_EQ(updater(kind).install(*bytes).error(),
                  fmt::format("update is not a valid {} package", kind));
    setenv("PATH", search_path.c_str(), 1);
}

TEST_F(Updating, ADownloadThatFailsItsChecksIsRefused) {
    publish("0.2.0", "new program", "0.3.0");
    auto update = **updater().check();
    EXPECT_EQ(updater().download(update).error(),
              "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
              "response may have been tampered with to force installing a different release.");

    publish("0.2.0", "new program", "0.2.0");
    update = **updater().check();
    m_server.set("/download", {200, "new programme"});
    EXPECT_EQ(updater().download(update).error(), "The signature verification failed");
    m_server.set("/download", {404, ""});
    EXPECT_EQ(updater().download(update).error(), "Download request failed with status: 404");
}

// Stand-ins for the privileged tools, on a search path of their own: each
// notes its arguments (and sudo its standard input), then exits as told.
class Installing : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::getenv("PATH");
        setenv("PATH", m_bin.path().c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_path.c_str(), 1); }

    void tool(const std::string& name, int status, const std::string& says = "") {
        const fs::path file = m_bin.path() / name;
        write_file(file, fmt::format("#!/bin/sh\n"
                                     "echo \"{} $*\" >> {}\n"
                                     "[ \"$1\" = -S ] && /bin/cat >> {}\n"
                                     "case \"$1\" in --password) ;; *) eval \"last=\\${{$#}}\"; "
                                     "[ -f \"$last\" ] || echo missing >> {} ;; esac\n"
                                     "printf '%s' '{}'\n"
                                     "exit {}\n",
                                     name, record().string(), (m_bin.path() / "stdin").string(), record().string(),
                                     says, status));
        fs::permissions(file, fs::perms(0755));
    }
    fs::path record() const { return m_bin.path() / "record"; }
    std::string recorded() const { return fs::exists(record()) ? read_file(record()) : ""; }

    static std::vector<std::uint8_t> deb() {
        std::string archive = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
        return bytes_of(archive);
    }

    TempDir m_bin;
    std::string m_path;
};

TEST_F(Installing, PkexecFirst) {
    tool("pkexec", 0);
    ASSERT_TRUE(install_package(deb(), "deb"));
    std::smatch match;
    const std::string record = recorded();
    ASSERT_TRUE(std::regex_match(record, match, std::regex("pkexec dpkg -i (/tmp/palavero-update-\\w+\\.deb)\n")))
        << record;
    EXPECT_FALSE(fs::exists(match[1].str())) << "the package is removed after installing";
}

TEST_F(Installing, ThenAPasswordDialogWithSudoThenSudo) {
    tool("pkexec", 126);
    tool("zenity", 0, "s3cret");
    tool("sudo", 0);
    ASSERT_TRUE(install_package(deb(), "deb"));
    const std::string record = recorded();
    EXPECT_NE(record.find("zenity --password --title=Authentication Required --text=Enter your password to install "
                          "the update:\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("sudo -S dpkg -i /tmp/palavero-update-"), std::string::npos) << record;
    EXPECT_EQ(read_file(m_bin.path() / "stdin"), "s3cret\n");
    EXPECT_EQ(record.find("missing"), std::string::npos) << "the package was gone before the tool ran";

    // No dialog answers: plain sudo is the last resort, for rpm alike.
    fs::remove(m_bin.path() / "zenity");
    fs::remove(this->record());
    tool("kdialog", 1);
    std::vector<std::uint8_t> rpm = {0xed, 0xab, 0xee, 0xdb, 3, 0};
    ASSERT_TRUE(install_package(rpm, "rpm"));
    EXPECT_TRUE(std::regex_search(recorded(), std::regex("kdialog --password Enter your password to install the "
                                                         "update:\nsudo rpm -U /tmp/palavero-update-\\w+\\.rpm\n$")))
        << recorded();
}

// Tools say what they like in whatever encoding; only their status counts.
TEST_F(Installing, OutputThatIsNotUtf8ChangesNothing) {
    tool("pkexec", 0, "dpkg: \xe9tat \xff\xfe");
    ASSERT_TRUE(install_package(deb(), "deb"));
    EXPECT_TRUE(std::regex_match(recorded(), std::regex("pkexec dpkg -i \\S+\n"))) << "nothing but pkexec ran";

    fs::remove(record());
    tool("pkexec", 126);
    tool("zenity", 0, "p\xe4ss");
    tool("sudo", 0, "\xff");
    ASSERT_TRUE(install_package(deb(), "deb"));
    EXPECT_EQ(read_file(m_bin.path() / "stdin"), "p\xe4ss\n") << "the password went on byte for byte";
}

TEST_F(Installing, RefusedPackagesAndFailuresAreErrors) {
    tool("pkexec", 0);
    EXPECT_EQ(install_package(bytes_of("#!/bin/sh\nrm -rf ~\n"), "deb").error(), "update is not a valid deb package");
    EXPECT_EQ(install_package(deb(), "rpm").error(), "update is not a valid rpm package");
    EXPECT_EQ(recorded(), "") << "nothing was run";

    tool("pkexec", 1);
    tool("sudo", 1, "");
    auto failed = install_package(deb(), "deb");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("the update could not be installed: ")) << failed.error();
}

} // namespace
