// The release server's manifest (updater.json), as its body arrives: read,
// its version compared with others and with this program's, its date
// checked, and this machine's download picked for each kind of bundle.

#include "webshell/update/update_manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <climits>
#include <compare>
#include <string>
#include <vector>

#include "property.hpp"
#include "shell/config.hpp"

namespace {

using fuzz::check;
using webshell::update::Version;

// The text a version is written as: what it was read from, since numbers
// have no leading zeros and identifiers are kept as they are.
std::string text_of(const Version& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.prerelease.empty()) text += fmt::format("-{}", fmt::join(version.prerelease, "."));
    if (!version.build.empty()) text += fmt::format("+{}", version.build);
    return text;
}

std::strong_ordering reversed(std::strong_ordering order) {
    return 0 <=> order;
}

// Semantic versioning's order: a total order in which build metadata plays
// no part, a pre-release comes before its release, and a release before the
// next patch.
void check_order(const std::vector<Version>& versions) {
    for (const auto& a : versions) {
        check((a <=> a) == 0, "a version equals itself");
        Version released = a;
        released.prerelease.clear();
        released.build.clear();
        Version built = a;
        built.build = "build.7";
        check((built <=> a) == 0, "build metadata does not order");
        if (!a.prerelease.empty()) check(a < released, "a pre-release comes before its release");
        if (a.patch < ULLONG_MAX) {
            Version next = released;
            ++next.patch;
            check(a < next, "a version comes before the next patch");
        }
        for (const auto& b : versions) {
            check((a <=> b) == reversed(b <=> a), "the order is the same both ways");
            for (const auto& c : versions)
                if (a <= b && b <= c) check(a <= c, "the order is transitive");
        }
    }
}

bool digits_at(const std::string& text, std::size_t at, std::size_t count, int low, int high) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// RFC 3339's ranges: month, day of that month, hour, minute, second (a leap
// second at most), and an offset of less than a day.
bool in_rfc3339_ranges(const std::string& date) {
    if (!digits_at(date, 0, 4, 0, 9999) || !digits_at(date, 5, 2, 1, 12)) return false;
    const int year = std::stoi(date.substr(0, 4)), month = std::stoi(date.substr(5, 2));
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (!digits_at(date, 8, 2, 1, days[month - 1]) || !digits_at(date, 11, 2, 0, 23) ||
        !digits_at(date, 14, 2, 0, 59) || !digits_at(date, 17, 2, 0, 60))
        return false;
    const auto zone = date.find_first_of("Zz+-", 19);
    if (zone == std::string::npos) return false;
    if (date[zone] == 'Z' || date[zone] == 'z') return zone + 1 == date.size();
    return zone + 6 == date.size() && digits_at(date, zone + 1, 2, 0, 23) && date[zone + 3] == ':' &&
           digits_at(date, zone + 4, 2, 0, 59);
}

void check_download(const webshell::update::Manifest& manifest) {
    const std::optional<std::string> bundles[] = {std::nullopt, "appimage", "deb", "rpm"};
    for (const auto& bundle : bundles) {
        const auto keys = webshell::update::platform_keys(bundle);
        check(keys.back() == "linux-x86_64" &&
                  (bundle ? keys.size() == 2 && keys.front() == "linux-x86_64-" + *bundle : keys.size() == 1),
              "the bundle's own key first, then the machine's");
        const auto picked = webshell::update::pick_download(manifest, keys);
        if (manifest.platforms) {
            const webshell::update::Download* wanted = nullptr;
            for (const auto& key : keys)
                if (auto found = manifest.platforms->find(key); !wanted && found != manifest.platforms->end())
                    wanted = &found->second;
            check(picked.has_value() == (wanted != nullptr), "a download is picked when a key is there");
            if (picked)
                check(picked->url == wanted->url && picked->signature == wanted->signature,
                      "the most specific key's download is picked");
        } else {
            check(picked.has_value() == (manifest.url && manifest.signature),
                  "without platforms, the one download needs its address and signature");
            if (picked)
                check(picked->url == *manifest.url && picked->signature == *manifest.signature,
                      "without platforms, the one download is picked");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = webshell::update::parse_manifest(fuzz::text_of(data, size));
    if (!manifest) {
        check(!manifest.error().empty(), "a refusal says why");
        return 0;
    }
    const auto version = webshell::update::parse_version(manifest->version);
    check(version.has_value(), "the release's version is a semantic version");
    check(text_of(*version) == manifest->version, "a version is read as written");
    if (manifest->pub_date) check(in_rfc3339_ranges(*manifest->pub_date), "the date is an RFC 3339 date");

    // The release's version against this program's, against a few of each
    // kind, and against other texts of the manifest that are versions (a
    // few: the order is checked for every three).
    std::vector<Version> versions{*version};
    for (const char* text : {"0.0.0", "1.0.0", "0.1.10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0-1", "1.0.0+20130313144700"})
        versions.push_back(*webshell::update::parse_version(text));
    versions.push_back(*webshell::update::parse_version(palavero::k_version));
    for (const auto& [key, value] : manifest->raw.items())
        if (value.is_string() && versions.size() < 20)
            if (auto other = webshell::update::parse_version(value.get<std::string>()); other)
                versions.push_back(std::move(*other));
    check_order(versions);

    check_download(*manifest);
    return 0;
}
