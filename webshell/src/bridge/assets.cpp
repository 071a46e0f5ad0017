/*
 * Serves embedded files by path from a table of brotli-compressed assets. find_asset resolves a
 * request path through a fixed order of fallbacks, and brotli_decompress expands the chosen asset
 * in fixed-size chunks. serve_asset joins the two into a status, a content type and a body.
 */
#include "webshell/bridge/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace webshell {
namespace {

const Asset* exact(std::span<const Asset> table, std::string_view path) {
    for (const Asset& asset : table)
        if (asset.path == path) return &asset;
    return nullptr;
}

std::string join_index(std::string_view path) {
    std::string joined(path);
    if (joined.empty() || joined.back() != '/') joined += '/';
    return joined + "index.html";
}

} // namespace

// Candidates are tried in order; for "/about" they are "/about", "/about.html",
// "/about/index.html", then "/index.html" for any unmatched path.
const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
    if (const Asset* asset = exact(table, path)) return asset;
    if (const Asset* asset = exact(table, std::string(path) + ".html")) return asset;
    if (const Asset* asset = exact(table, join_index(path))) return asset;
    return exact(table, "/index.html");
}

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(std::string("cannot create a brotli decoder"));
    std::string out;
    const uint8_t* next_in = data.data();
    size_t available_in = data.size();
    // Each round decodes into a 16 KiB stack buffer and appends whatever was produced before the
    // result is looked at, so output from the final round is kept as well.
    for (;;) {
        unsigned char chunk[16384];
        uint8_t* next_out = chunk;
        size_t available_out = sizeof chunk;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                                   &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            // All input was consumed but the stream never reached its end.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return std::unexpected(std::string("truncated brotli stream"));
            case BROTLI_DECODER_RESULT_ERROR:
                return std::unexpected(std::string("corrupt brotli stream: ") +
                                       BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

AssetResponse serve_asset(std::span<const Asset> table, std::string_view path) {
    const Asset* asset = find_asset(table, path);
    // Reached only when the table has no "/index.html" to fall back on.
    if (asset == nullptr) return {404, "text/plain", "not found"};
    auto body = brotli_decompress(asset->brotli);
    // A decoding failure becomes a 500 whose plain-text body is the decoder's message.
    if (!body) return {500, "text/plain", body.error()};
    return {200, std::string(asset->mime), std::move(*body)};
}

} // namespace webshell
