// The built web UI, embedded at build time: each file brotli-compressed and keyed by its URL path.
// The table itself is generated from the UI build (ui/scripts/embed.mjs, driven by ui/CMakeLists.txt);
// with VELMORA_BUILD_UI=OFF it is empty.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace velmora {

struct EmbeddedAsset {
    std::string_view path;       // "/index.html", "/_app/immutable/index-1a2b.js"
    std::string_view mime_type;  // "text/html; charset=utf-8", "text/javascript", ...
    const unsigned char* brotli_data;
    std::size_t brotli_size;
    std::size_t size;  // decoded size: checked on every decode
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace velmora
