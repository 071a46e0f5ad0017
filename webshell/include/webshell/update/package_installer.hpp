#pragma once
// The root side of installing a .deb or .rpm update: a small program that
// pkexec or sudo runs with the package's kind, the SHA-256 of the bytes the
// updater verified and the path of the file it wrote them to. That file is
// the user's, and any program of the user's may change it while a password
// is asked for; so the installer copies it into a directory only it can
// write, hashing as it copies, and installs the copy only when the hash is
// the one it was given.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace webshell::update {

// The installer's own exit statuses; any other is the package tool's. The
// package tools, pkexec and sudo use neither.
// Refused before anything ran: wrong arguments, not a package of the kind
// named, or no private copy could be made.
inline constexpr int k_installer_refused = 64;
// The file is not the one verified (gone, not a regular file, or other
// bytes): nothing was installed.
inline constexpr int k_installer_changed = 65;

struct InstallerPlaces {
    std::vector<std::filesystem::path> tool_dirs; // where dpkg and rpm are, and the tool's whole PATH
    // Where the private directory is made: a directory owned by root or
    // by the installer, that others may not write to unless it is sticky.
    std::filesystem::path private_parent;
};

// `arguments`: "deb" or "rpm", the lower-case hex SHA-256, the file's path.
// `environment` is the installer's own (NAME=value): of it only a sane
// LANG and LC_ALL reach the tool. Says on standard error why it refused.
int install_verified_package(std::span<const std::string> arguments, std::span<const std::string> environment,
                             const InstallerPlaces& places);

} // namespace webshell::update
