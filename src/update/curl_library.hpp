// libcurl opened on the first registry request instead of at program start (it loads a dozen TLS,
// LDAP and SSH libraries of its own), and the functions the registry client calls.
#pragma once

#include "core/result.hpp"

#include <curl/curl.h>

namespace velmora {

struct CurlLibrary {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    // Called with the option's value as libcurl's own variadic function expects it: a long, a
    // pointer, a function pointer or a curl_off_t, as the option's number range says.
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
};

// The library, opened and globally initialised by the first call (from any thread); the error text
// when it cannot be opened. Every later call gives the same outcome.
const Result<CurlLibrary>& curl_library();

}  // namespace velmora
