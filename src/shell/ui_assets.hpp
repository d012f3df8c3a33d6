// Serving the embedded UI: maps a request path to the decoded file and its MIME type.
// Extension-less paths get index.html ("/") or window.html (/chat-window, /presentation, any other
// route; index.html when the table has none); a missing asset is 404.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.hpp"

namespace velmora {

struct ServedAsset {
    int status = 404;       // 200; 404 for a missing asset; 500 when the embedded bytes do not decode
    std::string mime_type;  // e.g. "text/html; charset=utf-8"
    std::string body;       // decoded bytes (WebKit does not decode Content-Encoding on custom schemes)
};

// Looks `path` up in the built-in table (embedded_assets()). Query and fragment are ignored; the
// lookup is by exact key only, so no path can reach anything outside the table.
ServedAsset serve_ui_path(std::string_view path);

// The same over any table (tests use their own).
ServedAsset serve_ui_path(std::string_view path, std::span<const EmbeddedAsset> assets);

}  // namespace velmora
