// The proxy choice of the registry client: which proxy, if any, each address goes through, read
// from the usual environment variables.
#include "update/proxy_from_env.hpp"

#include "core/env.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora {

namespace {

std::string first_env(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = process_env_value(name).value_or(""); !v.empty()) return v;
    return {};
}

// "proxy:3128" means an http proxy, as the usual tools read it.
std::string proxy_address(std::string value) {
    if (value.find("://") == std::string::npos) value = "http://" + value;
    return value;
}

}  // namespace

// The proxies of the usual environment variables: https_proxy/HTTPS_PROXY for https, http_proxy for
// http (the upper-case form is left out, as CGI programs may have it set from a request header),
// all_proxy/ALL_PROXY otherwise, and no_proxy/NO_PROXY for the hosts reached directly.
GObjectPtr<GProxyResolver> proxy_resolver_from_env() {
    const std::string no_proxy = first_env({"no_proxy", "NO_PROXY"});
    std::vector<std::string> ignore;
    std::string entry;
    for (std::size_t i = 0; i <= no_proxy.size(); ++i) {
        if (i == no_proxy.size() || no_proxy[i] == ',') {
            auto b = entry.find_first_not_of(" \t"), e = entry.find_last_not_of(" \t");
            if (b != std::string::npos) ignore.push_back(entry.substr(b, e - b + 1));
            entry.clear();
        } else {
            entry.push_back(no_proxy[i]);
        }
    }
    for (const auto& host : ignore)
        if (host == "*") return GObjectPtr<GProxyResolver>(g_simple_proxy_resolver_new(nullptr, nullptr));
    std::vector<char*> ignore_c;
    for (auto& host : ignore) ignore_c.push_back(host.data());
    ignore_c.push_back(nullptr);

    const std::string all = first_env({"all_proxy", "ALL_PROXY"});
    GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(all.empty() ? nullptr : proxy_address(all).c_str(),
                                                                    ignore_c.size() > 1 ? ignore_c.data() : nullptr));
    auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver.get());
    if (auto https = first_env({"https_proxy", "HTTPS_PROXY"}); !https.empty())
        g_simple_proxy_resolver_set_uri_proxy(simple, "https", proxy_address(https).c_str());
    if (auto http = process_env_value("http_proxy").value_or(""); !http.empty())
        g_simple_proxy_resolver_set_uri_proxy(simple, "http", proxy_address(http).c_str());
    return resolver;
}

}  // namespace velmora
