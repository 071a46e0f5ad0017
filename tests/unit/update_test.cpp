/*
 * Tests the update path end to end. It covers version ordering, manifest parsing, the choice of
 * download by platform key, and minisign verification with keys and signatures made by the
 * minisign tool. It also covers the Updater's check, download and install against a local release
 * server, and the privileged package installer. The Signed fixture creates its key pairs once per
 * suite in a shared temporary directory, and Updating adds a release server and a home directory
 * for each test. Installing writes shell scripts for pkexec, sudo, the password dialogs and the
 * package tools, which append to one record file that the tests match with regular expressions.
 */
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "fake_appimage.hpp"
#include "log_capture.hpp"
#include "release_server.hpp"
#include "temp_dir.hpp"
#include "webshell/update/minisign.hpp"
#include "webshell/update/package_installer.hpp"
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

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Fails the test unless the command exits with status 0. An ASSERT in a void helper only returns
// from the helper, so the caller carries on.
void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string base64_of(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = encoded;
    g_free(encoded);
    return out;
}

// The decoded buffer is freed with g_free. The length comes back separately because decoded bytes
// may hold NULs.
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
    // Only neighbours are compared, because the list is written in ascending order.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto low = parse_version(ascending[i]), high = parse_version(ascending[i + 1]);
        ASSERT_TRUE(low && high) << ascending[i];
        EXPECT_LT(*low, *high) << ascending[i] << " < " << ascending[i + 1];
    }
    // Build metadata after the plus sign takes no part in comparison.
    EXPECT_EQ(*parse_version("0.1.7+build.5"), *parse_version("0.1.7"));
    // Refused: too few or too many parts, a leading v, a leading zero in a number or in a numeric
    // pre-release part, an empty pre-release or build part, non-digits, a space, and a number too
    // large for 64 bits.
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
    // Fractions of any length, lower-case t and z, and offsets up to plus or minus 23:59 are all
    // accepted.
    for (const char* date :
         {"2026-11-30T12:00:00.5+02:00", "2026-11-30T12:00:00.123456789-05:30", "2026-11-30t12:00:00Z",
          "2026-01-01T00:00:00z", "2026-01-01t00:00:00.5z", "2026-01-01T00:00:00+23:59", "2026-01-01T00:00:00-23:59"})
        EXPECT_TRUE(parse_manifest(fmt::format(R"({{"version": "0.2.0", "pub_date": "{}"}})", date))) << date;

    // Only a distinctive part of each error is pinned, because the check is a substring match. The
    // date cases refuse an hour of 24, minutes of 60 or more, an offset without its colon, a
    // missing offset, a trailing space, a fraction with no digits and a one-digit month.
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
    // 400,000 levels of nesting is far past the 64-level limit that the expected error names.
    const std::string deep = R"({"version": "0.2.0", "url": "u", "signature": "s", "extra": )" +
                             std::string(400000, '[') + std::string(400000, ']') + "}";
    // The expected error quotes only the first three digits of the fraction, which keeps a logged
    // message under 200 bytes.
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
        // join() waits for the thread, so parsed is set before it is read. Copying raw when
        // parsing succeeds copies the parsed JSON on the same thread.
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
    // The bundle key comes first, so a kind-specific download wins over the generic one. With no
    // bundle, only the machine key is tried.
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

    // A manifest with url and signature at its top level and no platforms serves any platform key.
    // A missing url or signature is each reported with its own message.
    EXPECT_EQ(pick_download(manifest(R"("url": "one", "signature": "s")"), platform_keys("deb"))->url, "one");
    EXPECT_EQ(pick_download(manifest(R"("signature": "s")"), platform_keys("deb")).error(),
              "the `url` field was not set on the updater response");
    EXPECT_EQ(pick_download(manifest(R"("url": "one")"), platform_keys("deb")).error(),
              "the `signature` field was not set on the updater response");
}

// Two key pairs and a release signed by the minisign tool itself.
class Signed : public ::testing::Test {
protected:
    // Keys are generated once for the whole suite, and -W makes them without a password, so
    // signing later needs no input.
    static void SetUpTestSuite() {
        // The directory is created here and deleted in TearDownTestSuite, so it lives exactly as
        // long as the suite.
        s_dir = new TempDir;
        for (const char* key : {"release", "other"})
            sh(fmt::format("cd {} && minisign -G -W -p {}.pub -s {}.key >/dev/null", s_dir->path().string(), key, key));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static fs::path path(const std::string& name) { return s_dir->path() / name; }
    // The key is passed as the base64 of the whole public key file, comment line included.
    static std::string key(const char* name = "release") { return base64_of_file(path(std::string(name) + ".pub")); }

    // The base64 signature of `file` (in the fixture directory), as published.
    static std::string sign(const std::string& file, const std::string& comment, const char* key = "release",
                            bool legacy = false) {
        // -l asks minisign for a legacy signature instead of the prehashed default. -t sets the
        // trusted comment, which is where verify finds the version.
        sh(fmt::format("cd {} && minisign -S {} -s {}.key -m {} -t '{}' >/dev/null", s_dir->path().string(),
                       legacy ? "-l" : "", key, file, comment));
        return base64_of_file(path(file + ".minisig"));
    }

    static inline TempDir* s_dir = nullptr;
};

TEST_F(Signed, BothAlgorithmsVerifyAndTheCommentNamesTheVersion) {
    write_file(path("release.bin"), "the new release");
    for (bool legacy : {false, true}) {
        // Both the prehashed and the legacy form verify, and the version is read from the version:
        // field of the tab-separated trusted comment.
        auto verified = webshell::minisign::verify(key(), sign("release.bin", "timestamp:1\tfile:release.bin\tversion:0.2.0",
                                                              "release", legacy),
                                                   bytes_of("the new release"));
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(verified->version, "0.2.0");
    }
    auto unversioned = webshell::minisign::verify(key(), sign("release.bin", "timestamp:1"), bytes_of("the new release"));
    // Without a version field in the comment, verification still succeeds and the version is
    // empty.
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
    // The global signature covers the trusted comment, so editing the version inside it makes
    // verification fail.
    std::string other_comment = text;
    other_comment.replace(other_comment.find("version:0.2.0"), 13, "version:0.3.0");
    std::string other_algorithm = text;
    // sig_line is the offset where the second line begins, the base64 of the algorithm and the
    // signature.
    const std::size_t sig_line = text.find('\n') + 1;
    // "RU" starts the base64 of "E" and "D"/"d": "Rx" makes another first byte pair.
    other_algorithm[sig_line + 1] = 'X';

    struct Case {
        const char* what;
        std::string key, signature;
        std::vector<std::uint8_t> data;
        std::string error;
    };
    // Each spoiled input fails with its own message. A signature file cut before its trusted
    // comment line is reported as an encoding error, the same as text that is not base64.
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
        // for_tests_over_http accepts the local plain-http server, unlike create. The current
        // version is 0.1.7, and the file to replace is the AppImage in the test's home directory.
        return Updater::for_tests_over_http(
            {{m_server.url(k_manifest)}, key(), "0.1.7", std::move(bundle), m_home.path() / "Palavero.AppImage", {}});
    }
    // Publishes `content` as release `version` at /download, signed for `signed_for`.
    void publish(const std::string& version, const std::string& content, const std::string& signed_for) {
        // The content is written next to the keys so that the minisign tool can sign it. The
        // server then answers with a manifest naming /download and with the bytes themselves.
        write_file(path("download"), content);
        // The signed version can differ from the announced one, which lets a test make the two
        // disagree.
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
    // A 204 with an empty body is a successful check that finds no update.
    m_server.set(k_manifest, {204, ""});
    auto checked = updater().check();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(*checked);

    publish("0.1.7", "same", "0.1.7");
    EXPECT_FALSE(*updater().check());
    publish("0.1.6", "older", "0.1.6");
    EXPECT_FALSE(*updater().check());

    // Three requests in all, one for each check, so no check downloaded anything.
    const auto asked = m_server.asked();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].path, k_manifest);
    EXPECT_EQ(asked[0].accept, "application/json");
    EXPECT_TRUE(asked[0].agent.starts_with("webshell-updater/")) << asked[0].agent;
}

TEST_F(Updating, AnUnusableAnswerIsNoManifest) {
    // A server error, a missing manifest and a version that is not text all end in the same
    // message.
    for (ReleaseServer::Answer answer : {ReleaseServer::Answer{500, "{}"}, {404, ""}, {200, "{\"version\": 3}"}}) {
        m_server.set(k_manifest, answer);
        auto checked = updater().check();
        ASSERT_FALSE(checked) << answer.status;
        EXPECT_EQ(checked.error(), "Could not fetch a valid release JSON from the remote");
    }
    EXPECT_EQ(Updater::for_tests_over_http({{}, key(), "0.1.7", std::nullopt, {}, {}}).check().error(),
              "Updater does not have any endpoints set.");
    // create refuses the http URL of the local server and accepts an https one.
    EXPECT_FALSE(Updater::create({{m_server.url(k_manifest)}, key(), "0.1.7", std::nullopt, {}, {}}));
    EXPECT_TRUE(Updater::create({{"https://releases.example/u.json"}, key(), "0.1.7", std::nullopt, {}, {}}));
}

TEST_F(Updating, ANewerSignedAppImageReplacesTheRunningFileKeepingItsMode) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    // Mode 0750 shows that the replacement keeps the running file's mode rather than taking a
    // default.
    fs::permissions(target, fs::perms(0750));
    const std::string release = appimage("new program");
    publish("0.2.0", release, "0.2.0");

    auto checked = updater().check();
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ((*checked)->describe()["version"], "0.2.0");
    EXPECT_EQ((*checked)->describe()["currentVersion"], "0.1.7");
    std::vector<std::uint64_t> seen;
    // The callback receives the number of bytes received so far, so its last call equals the size
    // of the release.
    auto bytes = updater().download(**checked, [&](std::uint64_t got, auto) { seen.push_back(got); });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(seen.back(), release.size());
    EXPECT_EQ(m_server.asked().back().accept, "application/octet-stream");
    auto installed = updater().install(*bytes);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(read_file(target), release);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0750));
    // Only the replaced file remains in the home directory, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.path()), fs::directory_iterator()), 1) << "temporary files left";
}

TEST_F(Updating, AnAppImageInATarGzArchiveIsUnpacked) {
    const fs::path target = m_home.path() / "Palavero.AppImage";
    write_file(target, "old program");
    write_file(path("Palavero_0.2.0.AppImage"), appimage("packed program"));
    write_file(path("README"), "not this");
    // The system's tar and gzip make the archive with README first, so the AppImage is not the
    // first entry.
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
    // The AppImage mark sits at bytes 8 to 10 of the ELF identification, with byte 10 giving the
    // type. Zeroing those bytes removes the mark, setting byte 10 to 1 makes a type-1 image, and
    // changing byte 0 breaks the ELF magic but keeps the mark.
    elf_only.replace(8, 3, std::string(3, '\0'));
    type_1[10] = '\x01';
    mark_only[0] = 'M';
    write_file(path("Palavero_0.2.0.AppImage"), "a shell script, not an AppImage");
    sh(fmt::format(
        "cd {} && tar czf named-only.tar.gz Palavero_0.2.0.AppImage && printf 'plain text' | gzip > text.gz",
        s_dir->path().string()));

    // Every case gets the same not-an-AppImage message, the target keeps its old bytes, and no
    // temporary file remains. A tar holding a shell script under an AppImage name shows that the
    // name alone is not enough.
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
    // The offset where the squashfs image starts, so cutting there leaves only the ELF part.
    const std::size_t elf_end = testing_support::fake_appimage("new program").squashfs;
    const std::pair<const char*, std::string> cases[] = {
        {"its squashfs image is cut short", whole.substr(0, whole.size() - 1)},
        {"no squashfs image follows its ELF program", whole.substr(0, elf_end)},
    };
    // Unlike the not-an-AppImage error, the damaged error names its reason, and it too leaves the
    // target untouched.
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
    // The second line of the decoded signature file holds the base64 of the algorithm pair and the
    // signature, and line and end bound that line.
    const std::size_t line = prehashed.find('\n') + 1, end = prehashed.find('\n', line);
    std::string algorithm_and_signature = from_base64(prehashed.substr(line, end - line));
    ASSERT_EQ(algorithm_and_signature.substr(0, 2), "ED");
    algorithm_and_signature[1] = 'd';
    const std::string relabelled =
        prehashed.substr(0, line) + base64_of(algorithm_and_signature) + prehashed.substr(end);

    // b2sum prints the BLAKE2b-512 hash as 128 hex digits, and cut keeps only those. The loop
    // turns each pair back into a byte and stops before the trailing newline, giving 64 bytes.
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
    // The server now delivers the 64 hash bytes in place of the AppImage.
    m_server.set("/download", {200, hash});
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    auto bytes = updater().download(**update);
    // The download succeeds, which shows that verification alone accepts this pair, so the refusal
    // has to come from install.
    ASSERT_TRUE(bytes) << "the relabelled signature verifies over the hash: " << bytes.error();

    // Asked to install an AppImage, the updater checks the bytes as one, and 64 hash bytes are
    // not.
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
    // The version in the trusted comment must match the version the manifest announces: 0.3.0
    // against 0.2.0 is refused.
    publish("0.2.0", "new program", "0.3.0");
    auto update = **updater().check();
    EXPECT_EQ(updater().download(update).error(),
              "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
              "response may have been tampered with to force installing a different release.");

    publish("0.2.0", "new program", "0.2.0");
    update = **updater().check();
    // The manifest and the signature stay the same and only the served bytes change, so the
    // signature check fails. A 404 is then reported with its status.
    m_server.set("/download", {200, "new programme"});
    EXPECT_EQ(updater().download(update).error(), "The signature verification failed");
    m_server.set("/download", {404, ""});
    EXPECT_EQ(updater().download(update).error(), "Download request failed with status: 404");
}

// What the updater gives the installer, and how a test reads it.
std::string sha256_of(const std::vector<std::uint8_t>& bytes) {
    // Lower-case hex SHA-256, the form the installer takes on its command line; capitals are
    // refused there.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string text = hex;
    g_free(hex);
    return text;
}

std::string escaped(const std::string& text) {
    // Backslash-escapes every regex metacharacter so that paths and hashes match literally. $& in
    // the replacement stands for the whole match.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The process's log, for the tests to read: installed the first time it is wanted.
testing_support::Capture& shell_log() {
    // The Capture is moved into the logger, so only a raw pointer to it is kept here. The static
    // is initialised once, on the first call.
    static testing_support::Capture* seen = [] {
        auto capture = std::make_unique<testing_support::Capture>();
        testing_support::Capture* kept = capture.get();
        std::vector<std::unique_ptr<webshell::log::Output>> outputs;
        outputs.push_back(std::move(capture));
        (void)webshell::log::install(
            std::make_unique<webshell::log::Logger>(webshell::log::Level::Info, std::move(outputs)));
        return kept;
    }();
    return *seen;
}

bool logged(const std::string& text) {
    auto& log = shell_log();
    // Lines are read under the capture's own mutex. A line matches only if it ends with the text
    // right after the closing bracket of its prefix, so the whole message is compared, not a
    // fragment of it.
    std::lock_guard lock(log.mutex);
    return std::ranges::any_of(log.lines,
                               [&](const std::string& line) { return line.ends_with("] " + text + "\n"); });
}

// Stand-ins for the tools, in a directory given as the system's: each notes
// its arguments (and sudo its standard input), then exits as told.
class Installing : public ::testing::Test {
protected:
    // Installing the capture before each test makes sure the installer's messages are recorded.
    void SetUp() override { shell_log(); }

    void tool(const std::string& name, int status, const std::string& says = "") {
        stand_in(system(), name, name, status, says);
    }
    void stand_in(const fs::path& dir, const std::string& label, const std::string& name, int status,
                  const std::string& says) {
        const fs::path file = dir / name;
        // The script appends its label and arguments to the record. With -S first, it also appends
        // its standard input to stdin, which is how sudo -S takes a password. Unless the first
        // argument is --password, it notes missing when its last argument is not a regular file.
        // It then prints says and exits with the given status.
        write_file(file, fmt::format("#!/bin/sh\n"
                                     "echo \"{} $*\" >> {}\n"
                                     "[ \"$1\" = -S ] && /bin/cat >> {}\n"
                                     "case \"$1\" in --password) ;; *) eval \"last=\\${{$#}}\"; "
                                     "[ -f \"$last\" ] || echo missing >> {} ;; esac\n"
                                     "printf '%s' '{}'\n"
                                     "exit {}\n",
                                     label, record().string(), (system() / "stdin").string(),
                                     record().string(), says, status));
        fs::permissions(file, fs::perms(0755));
    }
    // A dpkg or rpm that notes its arguments, the owner and mode of its
    // file's directory, whether the file holds verified() and its environment.
    void package_tool(const std::string& name, int status) {
        const fs::path file = system() / name;
        write_file(file, fmt::format("#!/bin/sh\n"
                                     "echo \"{} $*\" >> {}\n"
                                     "/usr/bin/stat -c '%u %a' \"${{2%/*}}\" >> {}\n"
                                     "/usr/bin/cmp -s \"$2\" {} && echo 'verified bytes' >> {}\n"
                                     "/usr/bin/env | /bin/grep -v '^PWD=' | /usr/bin/sort > {}\n"
                                     "exit {}\n",
                                     name, record().string(), record().string(), verified().string(),
                                     record().string(), environment().string(), status));
        fs::permissions(file, fs::perms(0755));
    }
    // A pkexec that notes its arguments, runs `before` on "$file" (the file
    // it was given), then runs the installer as root would: with a locale,
    // and one that is a path, to leave out. The installer takes the
    // stand-in package tools and makes its copy in parent().
    void pkexec(const std::string& before = "") {
        const fs::path file = system() / "pkexec";
        // The last argument is the package file, bound to $file so that `before` can change it.
        // exec then runs the remaining arguments with the test variables, a LANG and an LC_ALL
        // that is a path.
        write_file(file, fmt::format("#!/bin/sh\n"
                                     "echo \"pkexec $*\" >> {}\n"
                                     "eval \"file=\\${{$#}}\"\n"
                                     "{}\n"
                                     "PALAVERO_TEST_INSTALLER_TOOLS={} PALAVERO_TEST_INSTALLER_PARENT={} "
                                     "LANG=de_DE.UTF-8 LC_ALL=../../tmp/locale exec \"$@\"\n",
                                     record().string(), before, system().string(), parent().string()));
        fs::permissions(file, fs::perms(0755));
    }

    const fs::path& system() const { return m_system.path(); }
    const fs::path& parent() const { return m_parent.path(); }
    fs::path record() const { return system() / "record"; }
    fs::path verified() const { return system() / "verified"; }
    fs::path environment() const { return system() / "environment"; }
    // Empty when nothing ran, since only a script creates the record.
    std::string recorded() const { return fs::exists(record()) ? read_file(record()) : ""; }

    std::expected<void, std::string> install(const std::vector<std::uint8_t>& bytes,
                                             const std::string& kind = "deb",
                                             const fs::path& installer = PALAVERO_UPDATE_INSTALLER) const {
        // install_package looks for its tools only in the directories it is given, here the test's
        // system directory.
        return install_package(bytes, kind, installer, std::vector{system()});
    }
    // How pkexec and sudo are asked to run the installer, up to the file.
    static std::string installer_call(const std::vector<std::uint8_t>& bytes,
                                      const std::string& kind = "deb") {
        // The installer path, the kind and the SHA-256 of the bytes, followed by the space before
        // the file that the regexes capture.
        return fmt::format("{} {} {} ", PALAVERO_UPDATE_INSTALLER, kind, sha256_of(bytes));
    }
    int install_as_root(std::vector<std::string> arguments) const {
        // Runs the installer's entry point in this process, with the test's system directory for
        // tools and parent() as the place for its copy.
        return install_verified_package(arguments, std::vector<std::string>{}, {{system()}, parent()});
    }

    static std::vector<std::uint8_t> deb(const std::string& payload = "") {
        // The ar magic and a debian-binary member holding 2.0. The payload follows, so
        // deb("other") has a different hash.
        std::string archive = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";
        return bytes_of(archive + payload);
    }
    static std::vector<std::uint8_t> rpm() { return {0xed, 0xab, 0xee, 0xdb, 3, 0}; }

    // m_system holds the scripts and what they record, and m_parent is where the installer makes
    // its private copy.
    TempDir m_system;
    TempDir m_parent;
};

// The installer as it is built, run by the stand-in pkexec.
class InstallingAsRoot : public Installing {
protected:
    void SetUp() override {
#ifndef PALAVERO_TEST_SEAMS
        GTEST_SKIP() << "a release build's installer runs the system's own dpkg";
#endif
        Installing::SetUp();
        // dpkg, a password dialog and sudo are ready here. pkexec is written by each test, because
        // some tests have it change the file before the installer runs.
        package_tool("dpkg", 0);
        tool("zenity", 0, "s3cret");
        tool("sudo", 0);
        // verified() holds the bytes the dpkg script compares its file against.
        write_file(verified(), text_of(deb()));
    }
};

TEST_F(InstallingAsRoot, AnUnchangedFileIsInstalledFromACopyOnlyRootCanWrite) {
    pkexec();
    ASSERT_TRUE(install(deb()));
    std::smatch match;
    const std::string record = recorded();
    // The record must show pkexec given the installer call and a file in /tmp. It must then show
    // dpkg run on a copy in a fresh install-update directory under parent(), owned by this
    // process's user with mode 700 and holding the verified bytes.
    ASSERT_TRUE(
        std::regex_match(record, match,
                         std::regex(escaped("pkexec " + installer_call(deb())) +
                                    "(/tmp/palavero-update-\\w+\\.deb)\n"
                                    "dpkg -i " +
                                    escaped(parent().string()) + "/install-update-\\w+/update\\.deb\n" +
                                    fmt::format("{} 700\n", ::geteuid()) + "verified bytes\n")))
        << record;
    EXPECT_TRUE(fs::is_empty(parent())) << "the copy and its directory are removed";
    EXPECT_FALSE(fs::exists(match[1].str())) << "the user's file is removed";
    // Only LANG and PATH reach the tool, with PATH set to the system directory. LC_ALL, which
    // pkexec set to a path, is dropped.
    EXPECT_EQ(read_file(environment()), fmt::format("LANG=de_DE.UTF-8\nPATH={}\n", system().string()))
        << "the tool's environment is clean; a locale that is a path is left out";
    // The log line names the user's file in /tmp and the way root was reached.
    EXPECT_TRUE(logged(fmt::format("installed {} with pkexec", match[1].str())));
}

TEST_F(InstallingAsRoot, AFileChangedAfterItWasVerifiedIsNotInstalled) {
    write_file(system() / "other", text_of(deb("trojan")));
    // Each change is made by the pkexec script before it runs the installer: other bytes, a
    // symbolic link to identical bytes, a FIFO in the file's place, or no file at all.
    const struct {
        const char* how;
        std::string command;
    } changes[] = {
        {"rewritten", fmt::format("/bin/cp {} \"$file\"", (system() / "other").string())},
        {"a link to the same bytes", fmt::format("/bin/ln -sf {} \"$file\"", verified().string())},
        {"a FIFO", "/bin/rm \"$file\"; /usr/bin/mkfifo \"$file\""},
        {"removed", "/bin/rm \"$file\""},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.how);
        fs::remove(record());
        pkexec(change.command);
        auto installed = install(deb());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(),
                  "the update was changed on disk after it was verified; nothing was installed");
        // Only pkexec ran, so a changed file ends the update without a password dialog or sudo.
        EXPECT_TRUE(std::regex_match(recorded(), std::regex("pkexec [^\n]+\n")))
            << "no package tool, no password dialog, no sudo:\n"
            << recorded();
        EXPECT_TRUE(fs::is_empty(parent()));
    }
}

TEST_F(Installing, TheInstallerRefusesAnythingButTheVerifiedPackage) {
    package_tool("dpkg", 0);
    package_tool("rpm", 0);
    TempDir files;
    const fs::path package = files.path() / "update.deb", link = files.path() / "link.deb",
                   fifo = files.path() / "fifo.deb", text = files.path() / "notes.txt";
    write_file(package, text_of(deb()));
    fs::create_symlink(package, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_file(text, "#!/bin/sh\nrm -rf ~\n");
    const std::string hash = sha256_of(deb());
    std::string capitals = hash;
    // The hash must be exactly 64 lower-case hex digits, so capitals are refused like any other
    // malformed hash.
    std::ranges::transform(capitals, capitals.begin(), [](char c) { return g_ascii_toupper(c); });
    // k_installer_refused covers bad arguments and a file that is not a package of the named kind.
    // k_installer_changed covers a path that is not a regular file with the given hash.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"no arguments", {}, k_installer_refused},
        {"one too many", {"deb", hash, package, "more"}, k_installer_refused},
        {"an unknown kind", {"tar", hash, package}, k_installer_refused},
        {"a hash in capitals", {"deb", capitals, package}, k_installer_refused},
        {"a hash a digit short", {"deb", hash.substr(1), package}, k_installer_refused},
        {"a hash that is not hex", {"deb", std::string(64, 'g'), package}, k_installer_refused},
        {"a symbolic link", {"deb", hash, link}, k_installer_changed},
        {"a missing file", {"deb", hash, files.path() / "missing.deb"}, k_installer_changed},
        {"a FIFO", {"deb", hash, fifo}, k_installer_changed},
        {"other bytes", {"deb", sha256_of(deb("other")), package}, k_installer_changed},
        {"not a package", {"deb", sha256_of(bytes_of(read_file(text))), text}, k_installer_refused},
        {"a package of the other kind", {"rpm", hash, package}, k_installer_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record());
        testing::internal::CaptureStderr();
        EXPECT_EQ(install_as_root(c.arguments), c.status);
        const std::string said = testing::internal::GetCapturedStderr();
        // Each refusal writes exactly one line, ending in a newline, to standard error.
        EXPECT_TRUE(said.size() > 1 && said.find('\n') == said.size() - 1) << "one line says why: " << said;
        EXPECT_EQ(recorded(), "") << "no package tool ran";
        EXPECT_TRUE(fs::is_empty(parent())) << "no copy is left";
    }

    // A parent that others may write to, and not sticky, is no place for the copy.
    fs::permissions(parent(), fs::perms(0777));
    testing::internal::CaptureStderr();
    // Mode 0777 without the sticky bit lets any user replace entries in parent(), so the installer
    // refuses before any tool runs and the record stays empty.
    EXPECT_EQ(install_as_root({"deb", hash, package}), k_installer_refused);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorded(), "");
}

TEST_F(Installing, TheInstallerEndsWithThePackageToolsStatusAndLeavesNoCopy) {
    // The installer returns the package tool's own status, 2 from dpkg and 0 from rpm here, and
    // removes its copy in both cases.
    const struct {
        std::string kind;
        std::vector<std::uint8_t> bytes;
        std::string tool_and_flag;
        int status;
    } cases[] = {{"deb", deb(), "dpkg -i", 2}, {"rpm", rpm(), "rpm -U", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove(record());
        package_tool(c.tool_and_flag.substr(0, c.tool_and_flag.find(' ')), c.status);
        write_file(verified(), text_of(c.bytes));
        const fs::path file = system() / ("update." + c.kind);
        write_file(file, text_of(c.bytes));
        // The file lies in the system directory, but the tool is given the copy under parent().
        EXPECT_EQ(install_as_root({c.kind, sha256_of(c.bytes), file}), c.status);
        EXPECT_TRUE(std::regex_match(
            recorded(),
            std::regex(c.tool_and_flag + " " + escaped(parent().string()) + "/install-update-\\w+/update\\." +
                       c.kind + "\n\\d+ 700\nverified bytes\n")))
            << recorded();
        EXPECT_TRUE(fs::is_empty(parent()));
    }
}

TEST_F(Installing, PkexecFirst) {
    tool("pkexec", 0);
    tool("sudo", 0);
    ASSERT_TRUE(install(deb()));
    std::smatch match;
    const std::string record = recorded();
    // Once pkexec succeeds, neither a dialog nor sudo is tried.
    ASSERT_TRUE(std::regex_match(
        record, match,
        std::regex(escaped("pkexec " + installer_call(deb())) + "(/tmp/palavero-update-\\w+\\.deb)\n")))
        << record;
    EXPECT_FALSE(fs::exists(match[1].str())) << "the package is removed after installing";
    EXPECT_TRUE(logged(fmt::format("installed {} with pkexec", match[1].str())));
}

TEST_F(Installing, ThenAPasswordDialogWithSudoThenSudo) {
    // Status 126 from pkexec sends the installer on to a password dialog. zenity's printed answer
    // is then fed to sudo -S with a newline added.
    tool("pkexec", 126);
    tool("zenity", 0, "s3cret");
    tool("sudo", 0);
    ASSERT_TRUE(install(deb()));
    std::smatch match;
    std::string record = recorded();
    ASSERT_TRUE(std::regex_match(
        record, match,
        std::regex(
            "pkexec [^\n]+\n"
            "zenity --password --title=Authentication Required --text=Enter your password to install the "
            "update:\n" +
            escaped("sudo -S " + installer_call(deb())) + "(/tmp/palavero-update-\\w+\\.deb)\n")))
        << record;
    EXPECT_EQ(read_file(system() / "stdin"), "s3cret\n");
    EXPECT_TRUE(logged(fmt::format("installed {} with GUI sudo", match[1].str())));

    // No dialog answers: plain sudo is the last resort, for rpm alike.
    fs::remove(system() / "zenity");
    // With zenity removed and kdialog failing, sudo runs without -S and no password is passed to
    // it.
    fs::remove(this->record());
    tool("kdialog", 1);
    ASSERT_TRUE(install(rpm(), "rpm"));
    record = recorded();
    ASSERT_TRUE(std::regex_match(
        record, match,
        std::regex("pkexec [^\n]+\n"
                   "kdialog --password Enter your password to install the update:\n" +
                   escaped("sudo " + installer_call(rpm(), "rpm")) + "(/tmp/palavero-update-\\w+\\.rpm)\n")))
        << record;
    EXPECT_TRUE(logged(fmt::format("installed {} with sudo", match[1].str())));
}

// Tools say what they like in whatever encoding; only their status counts.
TEST_F(Installing, OutputThatIsNotUtf8ChangesNothing) {
    tool("pkexec", 0, "dpkg: \xe9tat \xff\xfe");
    ASSERT_TRUE(install(deb()));
    EXPECT_TRUE(std::regex_match(recorded(), std::regex("pkexec [^\n]+\n"))) << "nothing but pkexec ran";

    fs::remove(record());
    tool("pkexec", 126);
    tool("zenity", 0, "p\xe4ss");
    tool("sudo", 0, "\xff");
    ASSERT_TRUE(install(deb()));
    // The password keeps its non-UTF-8 byte and gains only the newline.
    EXPECT_EQ(read_file(system() / "stdin"), "p\xe4ss\n") << "the password went on byte for byte";
}

// The installer ran as root and refused: another way of becoming root, or
// another password, would end the same way.
TEST_F(Installing, TheInstallersRefusalEndsTheUpdateAtOnce) {
    tool("zenity", 0, "s3cret");
    tool("sudo", 0);
    const struct {
        int status;
        std::string error;
    } cases[] = {
        {k_installer_changed, "the update was changed on disk after it was verified; nothing was installed"},
        {k_installer_refused,
         fmt::format("the update could not be installed: {} failed", (system() / "pkexec").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove(record());
        // When pkexec returns one of the installer's own statuses, the matching error is returned
        // at once and only pkexec appears in the record.
        tool("pkexec", c.status);
        auto installed = install(deb());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_TRUE(std::regex_match(recorded(), std::regex("pkexec [^\n]+\n"))) << recorded();
    }
}

TEST_F(Installing, RefusedPackagesAndFailuresAreErrors) {
    tool("pkexec", 0);
    // Package marks are checked before anything runs, so a shell script is not a deb and deb bytes
    // are not an rpm. A missing installer path and an empty one are reported as well.
    EXPECT_EQ(install(bytes_of("#!/bin/sh\nrm -rf ~\n")).error(), "update is not a valid deb package");
    EXPECT_EQ(install(deb(), "rpm").error(), "update is not a valid rpm package");
    const fs::path missing = system() / "missing-installer";
    EXPECT_EQ(install(deb(), "deb", missing).error(),
              fmt::format("the update installer {} is missing; nothing was installed", missing.string()));
    EXPECT_EQ(install(deb(), "deb", {}).error(),
              "the update installer of this program is missing; nothing was installed");
    EXPECT_EQ(recorded(), "") << "nothing was run";

    // With pkexec and sudo both failing, the error starts with the general could-not-install text.
    tool("pkexec", 1);
    tool("sudo", 1, "");
    auto failed = install(deb());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("the update could not be installed: ")) << failed.error();
}

// Whatever the search path holds, only the system's directories count.
TEST_F(Installing, ToolsComeOnlyFromTheSystemsDirectories) {
    TempDir on_path;
    for (const char* name : {"pkexec", "zenity", "kdialog", "sudo"})
        stand_in(on_path.path(), fmt::format("on the search path: {}", name), name, 0, "s3cret");
    // Restores PATH when the test ends, including when a failed ASSERT returns early.
    const struct Restored {
        std::string path = std::getenv("PATH");
        ~Restored() { setenv("PATH", path.c_str(), 1); }
    } restored;
    // The scripts placed earlier on PATH would all succeed, yet none is used, because only the
    // system directory given to install_package is searched.
    setenv("PATH", fmt::format("{}:{}", on_path.path().string(), restored.path).c_str(), 1);

    auto failed = install(deb());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the update could not be installed: neither pkexec nor sudo is installed");
    EXPECT_EQ(recorded(), "");

    tool("sudo", 0);
    EXPECT_TRUE(install(deb()));
    // Once sudo is in the system directory it runs, without -S, since no dialog is there.
    EXPECT_TRUE(std::regex_match(recorded(), std::regex(escaped("sudo " + installer_call(deb())) + "\\S+\n")))
        << recorded();
}

} // namespace
