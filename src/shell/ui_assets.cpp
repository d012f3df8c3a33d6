// Serves the embedded UI files: exact-key lookup in the asset table, the single-page fallback for
// route paths (index.html for the main window's "/", window.html for the other windows' routes),
// and native brotli decoding.
#include "shell/ui_assets.hpp"

#include <brotli/decode.h>

namespace velmora {

namespace {

// Drops "?query" and "#fragment"; the table's keys always start with "/".
std::string normalise(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    std::string key;
    if (path.empty() || path.front() != '/') key += '/';
    key += path;
    return key;
}

// A route of the single-page app ("/", "/chat-window", "/a/b/") rather than a file: no "." in
// the last segment.
bool is_route(std::string_view key) { return key.substr(key.rfind('/') + 1).find('.') == std::string_view::npos; }

const EmbeddedAsset* find(std::span<const EmbeddedAsset> assets, std::string_view key) {
    for (const auto& asset : assets) {
        if (asset.path == key) return &asset;
    }
    return nullptr;
}

ServedAsset decode(const EmbeddedAsset& asset) {
    ServedAsset served;
    served.body.resize(asset.size);
    std::size_t decoded = asset.size;
    // A buffer of exactly the recorded size: a stream that is corrupt, longer or shorter fails.
    BrotliDecoderResult result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli_data, &decoded,
                                                         reinterpret_cast<uint8_t*>(served.body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
        served.status = 500;
        served.mime_type = "text/plain; charset=utf-8";
        served.body = "Eingebettete Datei beschädigt: " + std::string(asset.path);
        return served;
    }
    served.status = 200;
    served.mime_type = std::string(asset.mime_type);
    return served;
}

}  // namespace

ServedAsset serve_ui_path(std::string_view path, std::span<const EmbeddedAsset> assets) {
    const std::string key = normalise(path);
    const EmbeddedAsset* asset = find(assets, key);
    // index.html carries the main window's first screen; the other windows start from the empty
    // page (a table without one serves index.html everywhere).
    if (!asset && is_route(key) && key != "/") asset = find(assets, "/window.html");
    if (!asset && is_route(key)) asset = find(assets, "/index.html");
    if (!asset) return ServedAsset{404, "text/plain; charset=utf-8", "Nicht gefunden"};
    return decode(*asset);
}

ServedAsset serve_ui_path(std::string_view path) { return serve_ui_path(path, embedded_assets()); }

}  // namespace velmora
