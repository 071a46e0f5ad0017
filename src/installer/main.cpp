// The update installer that pkexec or sudo runs as root; see
// webshell/update/package_installer.hpp.

#include <string>
#include <vector>

#include "webshell/base/paths.hpp"
#include "webshell/process/system_tools.hpp"
#include "webshell/update/package_installer.hpp"

extern char** environ;

int main(int argc, char** argv) {
    // /var/tmp is sticky on every system, so only root may rename or remove
    // what root made there; and it is on disk, where /tmp is often memory
    // too small for a package.
    webshell::update::InstallerPlaces places{webshell::k_system_dirs, "/var/tmp"};
#ifdef PALAVERO_TEST_SEAMS
    // Tests run stand-in package tools of their own, and keep the copy in a directory of theirs.
    if (auto dir = webshell::env("PALAVERO_TEST_INSTALLER_TOOLS")) places.tool_dirs = {*dir};
    if (auto dir = webshell::env("PALAVERO_TEST_INSTALLER_PARENT")) places.private_parent = *dir;
#endif
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return webshell::update::install_verified_package(arguments, environment, places);
}
