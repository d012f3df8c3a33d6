// Serving the embedded UI: maps a request path to the decoded file and its MIME type.
// Extension-less paths (/chat-window, /presentation, /) get index.html; a missing asset is 404.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

struct ServedAsset {
    int status = 404;        // 200 or 404
    std::string mime_type;   // e.g. "text/html; charset=utf-8"
    std::string body;        // decoded bytes (WebKit does not decode Content-Encoding on custom schemes)
};

ServedAsset serve_ui_path(std::string_view path);

}  // namespace velmora
