// The proxy choice of the registry client, read from the environment.
#pragma once

#include "core/glib_handles.hpp"

#include <gio/gio.h>

namespace velmora {

// The proxies of the usual environment variables: https_proxy/HTTPS_PROXY for https, http_proxy for
// http, all_proxy/ALL_PROXY otherwise, and no_proxy/NO_PROXY for the hosts reached directly.
GObjectPtr<GProxyResolver> proxy_resolver_from_env();

}  // namespace velmora
