// The application's own origin: every page is served from velmora://app/ (in the development build
// from Vite's dev server at http://localhost:1420/) and nothing else may be shown in our views or
// reach the command bridge.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kAppScheme = "velmora";

// "velmora://app", or "http://localhost:1420" in the development build. Defined alone in
// app_origin.cpp, so that the development executable can link its own definition instead.
std::string_view app_origin();

// True for the origin followed by "/", "?", "#" or nothing; anything else (another host,
// "velmora://app.evil/", "velmora://appx/", other schemes and ports) is foreign.
bool is_app_uri(std::string_view uri);

// True for the URL of a file our pages hand out as a download: a blob: URL of our origin
// ("blob:velmora://app/<uuid>") or a data: URL. Whether the page asking is ours is the caller's check.
bool is_own_download_source(std::string_view uri);

// The page URI of a UI path ("/", "/chat-window", ...).
std::string app_page_uri(std::string_view path);

// The route of one of our URIs: its path without query and fragment, a trailing "/" dropped,
// "/index.html" and the empty path read as "/". Empty for a URI that is not ours.
std::string app_route(std::string_view uri);

}  // namespace velmora
