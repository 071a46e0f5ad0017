// The updater over https: a release server must prove who it is.
#include <gtest/gtest.h>

#include <cstdlib>

#include "release_server.hpp"
#include "temp_dir.hpp"
#include "webshell/update/updater.hpp"

namespace {

using testing_support::ReleaseServer;
using testing_support::TempDir;
using webshell::update::Updater;

TEST(UpdaterTls, AReleaseServerWithoutATrustedCertificateIsNotAsked) {
    TempDir dir;
    const std::string make = fmt::format(
        "cd {} && openssl req -x509 -newkey rsa:2048 -nodes -keyout tls.key -out tls.crt -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null",
        dir.path().string());
    ASSERT_EQ(std::system(make.c_str()), 0);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files((dir.path() / "tls.crt").c_str(),
                                                                    (dir.path() / "tls.key").c_str(), &error);
    ASSERT_NE(certificate, nullptr) << error->message;
    {
        const std::string manifest = "/palavero-releases/desktop/updater.json";
        ReleaseServer https(certificate);
        https.set(manifest, {200, R"({"version": "9.0.0", "url": "u", "signature": "s"})"});
        auto updater = Updater::create({{https.url(manifest, "https")}, "key", "0.1.7", std::nullopt, {}, {}});
        ASSERT_TRUE(updater);
        auto checked = updater->check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "Could not fetch a valid release JSON from the remote");
        EXPECT_TRUE(https.asked().empty()) << "a request went through";
    }
    g_object_unref(certificate);
}

} // namespace
