/*
 * Reads an update manifest: a JSON object with a semantic version, optional notes and an RFC 3339
 * date. Downloads come either from top-level `url` and `signature` fields or from a `platforms`
 * object that maps keys to both. `parse_manifest` checks the nesting depth before parsing, checks
 * each field and keeps the raw document. `Version` orders versions by semantic-version rules.
 * `platform_keys` lists the keys to try, most specific first, and `pick_download` takes the first
 * match. Texts from the document that are quoted in errors are shortened first.
 */
#include "webshell/update/update_manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include <charconv>

#include "webshell/bridge/bridge_message.hpp"
#include "webshell/log/log.hpp"

namespace webshell::update {
namespace {

using nlohmann::json;

// A manifest is three levels deep; anything near this is not one, and
// deeper documents would overflow the stack of whoever copies them.
constexpr std::size_t k_max_manifest_depth = 64;
// Nanoseconds: no producer of these dates writes more.
constexpr std::size_t k_max_fraction_digits = 9;
// Texts from the server quoted in an error, which is logged.
constexpr std::size_t k_max_shortened = 64;

std::string shortened(std::string_view text) {
    if (text.size() <= k_max_shortened) return std::string(text);
    std::size_t cut = k_max_shortened;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut; // not inside a character
    // For example, a 200-byte text gives its first 64 bytes followed by `... (200 bytes)`.
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
    // Letters, digits and hyphens only; a dot cannot appear, because callers split on dots before
    // checking.
    return !text.empty() &&
           text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
               std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(at, start);
        // Every separator yields a part, so `1..2` gives `1`, an empty part and `2`, and empty
        // text gives one empty part. The empty parts are then refused by `is_identifier` or
        // `number`.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<unsigned long long> number(std::string_view text) {
    // Leading zeros are refused: `0` is accepted, but `01` is not.
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` reports an error when the value does not fit, so a value too large for
    // `unsigned long long` is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Numeric identifiers order by value and below alphanumeric ones.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a), b_num = is_digits(b);
    // Numeric identifiers have no leading zeros, so a longer one is larger, and ones of equal
    // length compare as text. For example, `9` is less than `10` because it is shorter.
    if (a_num && b_num) return a.size() != b.size() ? a.size() <=> b.size() : a.compare(b) <=> 0;
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// "YYYY-MM-DD(T|t| )hh:mm:ss[.fraction](Z|z|+hh:mm|-hh:mm)", read by hand:
// a regular expression recurses once per fraction digit.
bool is_rfc3339(const std::string& text) {
    const auto digits = [&](std::size_t at, std::size_t count) {
        return at + count <= text.size() && is_digits(std::string_view(text).substr(at, count));
    };
    const auto is = [&](std::size_t at, std::string_view any) {
        return at < text.size() && any.find(text[at]) != std::string_view::npos;
    };
    if (!(digits(0, 4) && is(4, "-") && digits(5, 2) && is(7, "-") && digits(8, 2) && is(10, "Tt ") &&
          digits(11, 2) && is(13, ":") && digits(14, 2) && is(16, ":") && digits(17, 2)))
        return false;
    // The date and time take exactly 19 characters; whatever follows starts here.
    std::size_t at = 19;
    if (is(at, ".")) {
        const std::size_t end = std::min(text.find_first_not_of("0123456789", at + 1), text.size());
        // A fraction needs 1 to 9 digits.
        if (end == at + 1 || end - at - 1 > k_max_fraction_digits) return false;
        at = end;
    }
    // `Z` ends the text, or else an offset of exactly six characters does.
    const bool utc = is(at, "Zz") && at + 1 == text.size();
    const bool offset =
        is(at, "+-") && at + 6 == text.size() && digits(at + 1, 2) && is(at + 3, ":") && digits(at + 4, 2);
    if (!utc && !offset) return false;
    // GLib takes an offset of 24 hours, and no lowercase "z": RFC 3339 the other way round.
    const auto two_digits = [&](std::size_t from) { return (text[from] - '0') * 10 + (text[from + 1] - '0'); };
    // The offset hour must be 0 to 23 and the minutes 0 to 59.
    if (offset && (two_digits(at + 1) > 23 || two_digits(at + 4) > 59)) return false;
    std::string for_glib = text;
    // A lowercase `z` is turned into `Z` only in the copy given to GLib.
    if (utc) for_glib[at] = 'Z';
    // GLib checks the ranges of the month, day and time fields.
    GDateTime* parsed = g_date_time_new_from_iso8601(for_glib.c_str(), nullptr); // checks the other ranges
    if (parsed == nullptr) return false;
    g_date_time_unref(parsed);
    return true;
}

std::optional<std::string> optional_text(const json& object, const char* key) {
    auto found = object.find(key);
    // A missing key and a JSON null both count as absent. Any other non-text value throws, and
    // `parse_manifest` turns that into its error.
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw std::invalid_argument(fmt::format("`{}` is not a text", key));
    return found->get<std::string>();
}

} // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    // Major, minor and patch are compared as numbers first; build metadata is never compared.
    if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
    // A pre-release comes before its release.
    if (prerelease.empty() || other.prerelease.empty())
        return prerelease.empty() <=> other.prerelease.empty();
    for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i)
        if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list is greater: `1.0.0-alpha` is less
    // than `1.0.0-alpha.1`.
    return prerelease.size() <=> other.prerelease.size();
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    const auto invalid = [&] {
        return std::unexpected(fmt::format("`{}` is not a semantic version", shortened(text)));
    };
    Version version;
    std::string_view core = text;
    // Build metadata starts at the first `+` and is removed before the `-` is searched for, so a
    // hyphen inside the build is not taken as a pre-release. Build identifiers may have leading
    // zeros.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        for (auto part : split(version.build, '.'))
            if (!is_identifier(part)) return invalid();
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto part : split(core.substr(dash + 1), '.')) {
            // A numeric pre-release identifier must also pass `number`, so it has no leading zero
            // and fits in `unsigned long long`.
            if (!is_identifier(part) || (is_digits(part) && !number(part))) return invalid();
            version.prerelease.emplace_back(part);
        }
        core = core.substr(0, dash);
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return invalid();
    auto major = number(numbers[0]), minor = number(numbers[1]), patch = number(numbers[2]);
    if (!major || !minor || !patch) return invalid();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
    // Depth is checked before `json::parse`, so a deeply nested body is never built into a
    // document.
    if (nested_deeper_than(body, k_max_manifest_depth))
        return std::unexpected(
            fmt::format("the document is nested more than {} levels deep", k_max_manifest_depth));
    Manifest manifest;
    try {
        manifest.raw = json::parse(body);
        const json& doc = manifest.raw;
        if (!doc.is_object()) return std::unexpected(std::string("the document is not an object"));
        auto version = optional_text(doc, "version");
        if (!version) return std::unexpected(std::string("missing field `version`"));
        // The version text is checked here but stored as written, not as the parsed `Version`.
        if (auto parsed = parse_version(*version); !parsed) return std::unexpected(parsed.error());
        manifest.version = *version;
        manifest.notes = optional_text(doc, "notes");
        manifest.pub_date = optional_text(doc, "pub_date");
        if (manifest.pub_date && !is_rfc3339(*manifest.pub_date))
            return std::unexpected(
                fmt::format("`pub_date` is not an RFC 3339 date: {}", shortened(*manifest.pub_date)));
        manifest.url = optional_text(doc, "url");
        manifest.signature = optional_text(doc, "signature");
        // An absent or null `platforms` leaves the field empty, and `pick_download` then uses the
        // top-level fields.
        if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
            if (!platforms->is_object()) return std::unexpected(std::string("`platforms` is not an object"));
            manifest.platforms.emplace();
            for (const auto& [key, entry] : platforms->items()) {
                if (!entry.is_object())
                    return std::unexpected(fmt::format("platform `{}` is not an object", shortened(key)));
                auto url = optional_text(entry, "url");
                auto signature = optional_text(entry, "signature");
                if (!url || !signature)
                    return std::unexpected(
                        fmt::format("platform `{}` needs `url` and `signature`", shortened(key)));
                manifest.platforms->emplace(key, Download{*url, *signature});
            }
        }
    } catch (const std::exception& e) {
        // JSON syntax errors and the throws from `optional_text` both end up here as the error
        // text.
        return std::unexpected(std::string(e.what()));
    }
    return manifest;
}

std::vector<std::string> platform_keys(const std::optional<std::string>& bundle_type) {
    const std::string base = "linux-x86_64";
    if (!bundle_type) return {base};
    // For example, `deb` gives `linux-x86_64-deb` and then `linux-x86_64`.
    return {fmt::format("{}-{}", base, *bundle_type), base};
}

std::expected<Download, std::string> pick_download(const Manifest& manifest, const std::vector<std::string>& keys) {
    // When `platforms` is present, the top-level `url` is never consulted, even if no key matches.
    if (manifest.platforms) {
        for (const auto& key : keys) {
            log::write(log::Level::Debug, log::k_shell_target, "Searching for updater target '{}' in release data", key);
            if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
        }
        return std::unexpected(fmt::format(
            "None of the fallback platforms `{}` were found in the response `platforms` object", fmt::join(keys, ", ")));
    }
    if (!manifest.url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!manifest.signature)
        return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    return Download{*manifest.url, *manifest.signature};
}

} // namespace webshell::update
