// Opening libcurl and binding its functions once per program.
#include "update/curl_library.hpp"

#include "core/shared_library.hpp"

namespace velmora {

// The soname that belongs to the headers compiled against: libcurl 7 and 8 both keep ABI 4.
static_assert(LIBCURL_VERSION_MAJOR == 7 || LIBCURL_VERSION_MAJOR == 8, "libcurl ABI changed");
// The static_assert above guards this name: a libcurl major version with another ABI needs its own
// soname here, or the header-derived pointer types no longer match the functions bound.
constexpr const char* kCurlSoname = "libcurl.so.4";

namespace {

Result<CurlLibrary> open_curl() {
    auto library = SharedLibrary::open(kCurlSoname);
    if (!library) return std::move(library).take_error();
    // Each pointer starts as null and may be called only after the check of bind.error() below.
    CurlLibrary f;
    FunctionBinder bind(*library);
    bind.bind(f.global_init, "curl_global_init");
    bind.bind(f.easy_init, "curl_easy_init");
    bind.bind(f.easy_cleanup, "curl_easy_cleanup");
    bind.bind(f.easy_setopt, "curl_easy_setopt");
    bind.bind(f.easy_getinfo, "curl_easy_getinfo");
    bind.bind(f.easy_perform, "curl_easy_perform");
    bind.bind(f.easy_strerror, "curl_easy_strerror");
    bind.bind(f.free, "curl_free");
    bind.bind(f.slist_append, "curl_slist_append");
    bind.bind(f.slist_free_all, "curl_slist_free_all");
    bind.bind(f.url, "curl_url");
    bind.bind(f.url_cleanup, "curl_url_cleanup");
    bind.bind(f.url_get, "curl_url_get");
    bind.bind(f.url_set, "curl_url_set");
    // One check covers the whole run of binds, so a single missing function fails the opening and
    // no half-filled table is returned.
    if (!bind.error().empty()) return Err{bind.error()};
    // easy_strerror is already bound at this point, so it can put the failure code into words.
    if (CURLcode rc = f.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return Err{"libcurl nicht initialisierbar: " + std::string(f.easy_strerror(rc))};
    return f;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
    // Concurrent first callers wait for this static's initialisation, so curl_global_init runs
    // once. A failed result is kept too: there is no second attempt in this process.
    static const Result<CurlLibrary> library = open_curl();
    return library;
}

}  // namespace velmora
