#pragma once
// The embedded asset table behind the internal page scheme.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace webshell {

struct Asset {
    std::string_view path;                 // "/index.html"
    std::string_view mime;                 // "text/html"
    std::span<const unsigned char> brotli; // the content, one brotli stream
};

struct AssetResponse {
    int status = 404;
    std::string mime;
    std::string body;
};

// The asset for a request path: the path itself, then with ".html"
// appended, then the path's "index.html", and last "/index.html", so every
// internal path lands on a page.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data);

AssetResponse serve_asset(std::span<const Asset> table, std::string_view path);

} // namespace webshell
