// The built web UI, embedded at build time: each file brotli-compressed and keyed by its URL path.
// The table itself is generated from the UI build (ui/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora {

struct EmbeddedAsset {
    std::string_view path;       // "/index.html", "/assets/index-1a2b.js"
    std::string_view mime_type;  // "text/html", "text/javascript", ...
    const unsigned char* brotli_data;
    std::size_t brotli_size;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace velmora
