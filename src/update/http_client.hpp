// The self-updater's HTTP client (libsoup 3 on the HttpLoop thread): GET requests to the package
// registry and to the addresses its manifest names, streamed piece by piece into a sink. It owns
// the request rules: https only (plain http only for a registry configured without a token),
// redirects followed by this code hop by hop (at most 10, each hop checked like the first), proxies
// from the usual environment variables, the system trust store (plus a test CA in automation mode),
// the registry's Basic authorization sent only to the registry's own origin over https, a deadline
// for the response head and a lower limit on the transfer speed.
#pragma once

#include "core/result.hpp"
#include "update/http_loop.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// Receives one response. Both calls run on the HttpLoop thread; an error from either stops the
// transfer and is handed back as HttpFailure{sink, text}.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // Once, when the final response's head is in: before the first piece, also for an empty body.
    virtual Status on_head(const HttpHead& head) = 0;
    // Every piece of the body in arrival order.
    virtual Status on_piece(std::string_view piece) = 0;
};

struct HttpFailure {
    enum Kind {
        request,    // refused address, no connection, TLS failure, no response head in time
        body,       // the connection broke off or became too slow while the body was arriving
        sink,       // the sink answered an error (its text is the cause)
        cancelled,  // cancelled through the request's handle (the cause is the text given there)
    };
    Kind kind = request;
    std::string cause;  // the client's own description, or the sink's error text
};

struct HttpGetOptions {
    std::vector<std::pair<std::string, std::string>>
        headers;                            // extra request headers, e.g. {"Accept", "application/json"}
    RequestKind kind = RequestKind::check;  // whose slots the request takes
};

// When a request gives up. A response head must arrive within head_timeout of sending (connecting,
// TLS and every redirect hop included); a body that brings fewer than min_bytes_per_second on
// average over any stretch of low_speed_window fails.
struct HttpLimits {
    std::chrono::milliseconds head_timeout{30000};
    std::uint64_t min_bytes_per_second = 1024;
    std::chrono::milliseconds low_speed_window{30000};
};

// "Zeitüberschreitung: keine Antwort des Servers innerhalb von {n} s"
std::string head_timeout_text(const HttpLimits& limits);
// "Übertragung zu langsam: weniger als {n} KB/s über {m} s — abgebrochen"
std::string low_speed_text(const HttpLimits& limits);

// Called once when a request ends, on the HttpLoop thread (a refusal before the start: on the
// thread that called get()): nullopt on success.
using HttpDone = std::function<void(std::optional<HttpFailure>)>;

// Cancels one running request from any thread; the request then ends with HttpFailure{cancelled,
// reason}. Nothing happens when it has ended already.
class HttpRequestHandle {
public:
    virtual ~HttpRequestHandle() = default;
    virtual void cancel(std::string reason) = 0;
};

// An address with its blanks encoded as %20 (nothing else is touched).
std::string encode_blanks(std::string_view url);

// A fresh client per command call, bound to one registry configuration.
class RegistryHttpClient {
public:
    // Fails with "Update-Registry muss https verwenden, wenn ein Token gesetzt ist" when a token is
    // configured for a registry whose address is not https.
    static Result<RegistryHttpClient> create(RegistryAccess access, std::optional<std::string> ca_file);

    // Starts a GET of `url` (blanks encoded first) on `loop`. The Authorization header goes along
    // on a hop only when a token is configured and that hop's address lies on the registry's own
    // origin over https. `done` is called exactly once: at once, on the calling thread and before
    // get() returns, when the address is refused or the loop has no free slot; otherwise on the
    // loop thread.
    std::shared_ptr<HttpRequestHandle> get(const std::shared_ptr<HttpLoop>& loop, std::string_view url,
                                           std::shared_ptr<HttpBodySink> sink, HttpGetOptions options,
                                           HttpDone done) const;

    // True when a GET of `url` would carry the Authorization header.
    bool sends_authorization_to(std::string_view url) const;
    // Empty when `url` may be requested; else the refusal text.
    std::string refusal_for(std::string_view url) const;

    bool token_configured() const { return access_.has_token(); }
    const RegistryAccess& access() const { return access_; }
    const std::optional<std::string>& ca_file() const { return ca_file_; }

    const HttpLimits& limits() const { return limits_; }
    void set_limits(const HttpLimits& limits) { limits_ = limits; }

private:
    RegistryHttpClient(RegistryAccess access, std::optional<std::string> ca_file)
        : access_(std::move(access)), ca_file_(std::move(ca_file)) {}

    bool plain_http_allowed() const;

    RegistryAccess access_;
    std::optional<std::string> ca_file_;
    HttpLimits limits_;
};

}  // namespace velmora
