// Origin checks for navigation and for the command bridge.
#include "shell/app_uri.hpp"

namespace velmora {

// Matches URIs as plain, case-sensitive text against app_origin(); this prefix test also decides
// blob: URLs and guards app_route, which cuts the origin off only after it passes.
bool is_app_uri(std::string_view uri) {
    const std::string_view origin = app_origin();
    if (uri.substr(0, origin.size()) != origin) return false;
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_own_download_source(std::string_view uri) {
    constexpr std::string_view blob = "blob:";
    constexpr std::string_view data = "data:";
    if (uri.substr(0, blob.size()) == blob) return is_app_uri(uri.substr(blob.size()));
    return uri.substr(0, data.size()) == data;
}

std::string app_page_uri(std::string_view path) {
    std::string uri(app_origin());
    // Testing for empty first keeps path[0] in range.
    if (path.empty() || path[0] != '/') uri += '/';
    uri += path;
    return uri;
}

std::string app_route(std::string_view uri) {
    if (!is_app_uri(uri)) return {};
    auto path = uri.substr(app_origin().size());
    // Without "?" or "#" the search gives npos, so substr keeps the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Runs after the trimming, so "/index.html/" also becomes "/".
    if (path.empty() || path == "/index.html") return "/";
    return std::string(path);
}

}  // namespace velmora
