// How the program sets up WebKit: the web context with its stored website data, the page scheme's
// security flags and the settings of every view. Shared with the benchmarks' bare baseline window,
// so that both start the engine the same way. Included only by .cpp files of src/shell and bench/.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

namespace velmora {

// A new web context whose website data lives in <data_dir>/webview and <cache_dir>/webview, with
// cookies in <data_dir>/webview/cookies.sqlite; without both directories it keeps data in memory.
WebKitWebContext* new_web_context(const std::optional<std::filesystem::path>& data_dir,
                                  const std::optional<std::filesystem::path>& cache_dir);

// Registers `scheme` as the pages' own scheme: served by `serve`, secure (getUserMedia, the
// clipboard and crypto.randomUUID need a secure context) and CORS-enabled.
void register_page_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve,
                          gpointer data);

// The settings every view gets; `mock_capture_devices` gives fake microphones and cameras.
void apply_view_settings(WebKitWebView* view, bool mock_capture_devices);

}  // namespace velmora
