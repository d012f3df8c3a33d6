// The self-updater's HTTP client (libcurl): GET requests to the package registry and to the
// addresses its manifest names, streamed piece by piece into a sink. It owns the request rules:
// https only (plain http only for a registry configured without a token), redirects followed and
// kept to the same protocols, proxies from the usual environment variables, the system trust
// store (plus a test CA in automation mode), and the registry's Basic authorization sent only to
// the registry's own origin over https.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The registry account, read from the environment at the time of each request.
struct RegistryAccess {
    std::string base_url;  // VELMORA_UPDATE_REGISTRY: scheme, host, optional port, no trailing slash
    std::string owner;     // VELMORA_UPDATE_OWNER
    std::string token;     // VELMORA_UPDATE_TOKEN; empty: no Authorization header at all

    bool has_token() const { return !token.empty(); }
};

// VELMORA_UPDATE_REGISTRY / _OWNER / _TOKEN of this process (unset reads as empty).
RegistryAccess registry_access_from_env();

// The file of an extra CA certificate the client trusts besides the system store: the value of
// VELMORA_TEST_CA_FILE, honoured only in automation mode (VELMORA_AUTOMATION=1).
std::optional<std::string> test_ca_file_from_env();

// What arrived of the final response (after any redirects).
struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // the exact body length announced, if any
};

// Receives one response. Both calls run on the requesting thread; an error from either stops the
// transfer and is handed back as HttpFailure{sink, text}.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Once, when the final response's head is in: before the first piece, also for an empty body.
    virtual Status on_head(const HttpHead& head) = 0;
    // Every piece of the body in arrival order, as libcurl hands them over.
    virtual Status on_piece(std::string_view piece) = 0;
};

struct HttpFailure {
    enum Kind {
        request,  // refused address, no connection, TLS failure, no response head
        body,     // the connection broke off while the body was arriving
        sink,     // the sink answered an error (its text is the cause)
    };
    Kind kind = request;
    std::string cause;  // the client's own description, or the sink's error text
};

struct HttpGetOptions {
    std::vector<std::string> headers;  // extra request headers, e.g. "Accept: application/json"
};

// "{status} {reason}", e.g. "404 Not Found"; the number alone for a status without a standard phrase.
std::string status_with_reason(long status);

// An address with its blanks encoded as %20 (nothing else is touched).
std::string encode_blanks(std::string_view url);

// A fresh client per command call, bound to one registry configuration.
class RegistryHttpClient {
public:
    // Fails with "Update-Registry muss https verwenden, wenn ein Token gesetzt ist" when a token is
    // configured for a registry whose address is not https.
    static Result<RegistryHttpClient> create(RegistryAccess access, std::optional<std::string> ca_file);

    // GET `url` (blanks encoded first). The Authorization header goes along only when a token is
    // configured and `url` lies on the registry's own origin over https. nullopt on success.
    std::optional<HttpFailure> get(std::string_view url, HttpBodySink& sink, const HttpGetOptions& options = {}) const;

    // True when a GET of `url` would carry the Authorization header.
    bool sends_authorization_to(std::string_view url) const;

    bool token_configured() const { return access_.has_token(); }

private:
    RegistryHttpClient(RegistryAccess access, std::optional<std::string> ca_file)
        : access_(std::move(access)), ca_file_(std::move(ca_file)) {}

    // Empty when `url` may be requested; else the refusal text.
    std::string refusal_for(std::string_view url) const;
    bool plain_http_allowed() const;

    RegistryAccess access_;
    std::optional<std::string> ca_file_;
};

}  // namespace velmora
