// Origin checks for navigation and for the command bridge.
#include "shell/app_uri.hpp"

namespace velmora {

bool is_app_uri(std::string_view uri) {
    if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
    auto rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string app_page_uri(std::string_view path) {
    std::string uri(kAppOrigin);
    if (path.empty() || path[0] != '/') uri += '/';
    uri += path;
    return uri;
}

}  // namespace velmora
