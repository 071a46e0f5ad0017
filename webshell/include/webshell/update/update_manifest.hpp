#pragma once
// What the release server says about the newest release: its manifest,
// the version order, and which download is this machine's.

#include <compare>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::update {

// A semantic version; build metadata is kept but does not order.
struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers
    std::string build;

    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};
std::expected<Version, std::string> parse_version(std::string_view text);

struct Download {
    std::string url;
    std::string signature; // base64 of a minisign signature file
};

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339, checked
    std::optional<std::map<std::string, Download>> platforms;
    std::optional<std::string> url, signature;
    nlohmann::json raw;
};
// The error describes what does not fit.
std::expected<Manifest, std::string> parse_manifest(std::string_view body);

// The keys tried for this machine, most specific first: with the bundle
// type ("linux-x86_64-deb"), then "linux-x86_64".
std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type);

// This machine's download: the first key found in `platforms`, else the
// single top-level entry.
std::expected<Download, std::string> pick_download(const Manifest& manifest, const std::vector<std::string>& keys);

} // namespace webshell::update
