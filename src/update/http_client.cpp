// The registry HTTP client over libsoup 3: address checks, the Authorization rule, the hop-by-hop
// redirects, the test CA, and the two deadlines of a request (response head, transfer speed). Every
// request lives on the HttpLoop thread.
#include "update/http_client.hpp"

#include "core/automation.hpp"
#include "core/base64.hpp"
#include "core/env.hpp"
#include "core/glib_handles.hpp"
#include "update/proxy_from_env.hpp"

#include <libsoup/soup.h>

#include <deque>

namespace velmora {

namespace {

// The way libsoup itself parses http(s) addresses, so the origin test and the request agree on what
// an address names.
constexpr GUriFlags kHttpUriFlags =
    GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
              G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);
constexpr int kMaxRedirects = 10;
// The most one read may bring; a piece handed to the sink is often smaller.
constexpr gsize kReadSize = gsize{64} * 1024;

std::string env_or_empty(const char* name) { return process_env_value(name).value_or(""); }

// Changes ASCII letters only, independent of the locale, which is enough to compare schemes and
// host names.
std::string to_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Scheme, host and port of an address (the port filled in from the scheme when absent).
struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
};

std::optional<Origin> origin_of(std::string_view url) {
    // Copied into a std::string first because a string_view need not end in a NUL.
    GUriPtr uri(g_uri_parse(std::string(url).c_str(), kHttpUriFlags, nullptr));
    if (!uri) return std::nullopt;
    Origin o;
    o.scheme = to_lower(g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "");
    o.host = to_lower(g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "");
    o.port = g_uri_get_port(uri.get());
    if (o.port < 0) o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : -1;
    return o;
}

bool same_origin(const Origin& a, const Origin& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Whole seconds are printed without a decimal, others with one: 30000 ms gives "30", 1500 ms gives
// "1.5".
std::string seconds_text(std::chrono::milliseconds ms) {
    const auto whole = ms.count() / 1000;
    if (ms.count() % 1000 == 0) return std::to_string(whole);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

// One GET with its redirect hops, from the first send to the one call of `done`.
class Request final : public HttpRequestHandle, public std::enable_shared_from_this<Request> {
public:
    // Runs on the thread that called get() and only stores its arguments; libsoup objects are
    // first created in start(). The client is held by value, so its limits and access data stay
    // fixed for this request.
    Request(const std::shared_ptr<HttpLoop>& loop, RegistryHttpClient client, std::string url,
            std::shared_ptr<HttpBodySink> sink, HttpGetOptions options, HttpDone done)
        : weak_loop_(loop),
          loop_(loop.get()),
          client_(std::move(client)),
          url_(std::move(url)),
          sink_(std::move(sink)),
          options_(std::move(options)),
          done_(std::move(done)) {}

    ~Request() override = default;

    // Touches no request state on the calling thread, it only posts to the loop. get() posted
    // start() before handing out the handle, so the abort runs after it. The weak pointer keeps a
    // late cancel from prolonging the request's life.
    void cancel(std::string reason) override {
        auto loop = weak_loop_.lock();
        if (!loop) return;  // the loop has stopped: every request on it has ended
        std::weak_ptr<Request> weak = weak_from_this();
        loop->post([weak, reason = std::move(reason)] {
            if (auto self = weak.lock()) self->abort({HttpFailure::cancelled, reason});
        });
    }

    // Loop thread; the request holds a slot already (taken by get()).
    void start() {
        // Set before the first possible finish(), which gives the slot back only when this flag is
        // true.
        holds_slot_ = true;
        // The loop's stop cancelled what had started; this one came after it.
        if (loop_->stopping()) return finish(HttpFailure{HttpFailure::cancelled, "Programm wird beendet"});
        std::weak_ptr<Request> weak = weak_from_this();
        // The hook is registered under this object's address, so finish() must remove it with
        // forget() before the object goes away.
        loop_->on_stop(this, [weak] {
            if (auto self = weak.lock()) self->abort({HttpFailure::cancelled, "Programm wird beendet"});
        });

        if (const auto& ca = client_.ca_file()) {
            GError* raw = nullptr;
            // Loaded once and used for every hop. An unreadable file ends the request instead of
            // falling back to the system store alone.
            test_ca_.reset(g_tls_file_database_new(ca->c_str(), &raw));
            GErrorPtr error(raw);
            if (!test_ca_)
                return finish(HttpFailure{HttpFailure::request,
                                          "Test-CA nicht lesbar: " + std::string(error ? error->message : *ca)});
        }
        // The session belongs to this request alone and is created on the loop thread, whose
        // thread-default context then delivers its callbacks.
        session_.reset(soup_session_new());
        // Every limit is this client's own (head deadline and speed), none of libsoup's.
        soup_session_set_timeout(session_.get(), 0);
        // Zero switches the timeout off, here as in the line before.
        soup_session_set_idle_timeout(session_.get(), 0);
        soup_session_set_user_agent(session_.get(), "velmora-updater");
        // The bytes as the server sends them: no Accept-Encoding, no decoding.
        soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
        auto proxies = proxy_resolver_from_env();
        soup_session_set_proxy_resolver(session_.get(), proxies.get());
        // One cancellable serves every hop and every body read, so a single cancel reaches
        // whichever operation is pending.
        cancellable_.reset(g_cancellable_new());

        // Started once, not per hop: redirects share the one deadline, and take_head() stops it
        // when the final head is in.
        head_timer_ = timer(client_.limits().head_timeout, &Request::on_head_timeout);
        send_hop();
    }

private:
    // The callback receives a bare `this`. That holds because the pending send or read owns a
    // reference to the request until finish() has dropped both timers.
    AttachedSourcePtr timer(std::chrono::milliseconds after, GSourceFunc fn) {
        // At least 1 ms: a negative duration would turn into a huge one in the cast to guint.
        AttachedSourcePtr source(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(1, after.count()))));
        g_source_set_callback(source.get(), fn, this, nullptr);
        // Attached to the loop's own context, so the callbacks run on the same thread as the rest
        // of the request and need no lock.
        g_source_attach(source.get(), loop_->context());
        return source;
    }

    static gboolean on_head_timeout(gpointer data) {
        auto* self = static_cast<Request*>(data);
        // This only starts the abort; finish() follows when the cancelled send comes back to
        // on_sent(). Should the timer fire again in between, abort() ignores it.
        self->abort({HttpFailure::request, head_timeout_text(self->client_.limits())});
        return G_SOURCE_CONTINUE;  // removed by finish()
    }

    static gboolean on_speed_tick(gpointer data) {
        static_cast<Request*>(data)->check_speed();
        return G_SOURCE_CONTINUE;
    }

    // Compares the running byte total with the one from about a window ago. With 1024 bytes/s and
    // a 30000 ms window, 1024 * 30000 / 1000 = 30720 bytes must have arrived since the front
    // sample.
    void check_speed() {
        const auto now = std::chrono::steady_clock::now();
        const auto window = client_.limits().low_speed_window;
        samples_.push_back({now, received_});
        while (samples_.size() >= 2 && samples_[1].at <= now - window) samples_.pop_front();
        // The loop above drops the front while its successor is old enough too, so the front ends
        // up as the newest sample at least one window old. While even the front is younger, a slow
        // start is not judged.
        if (samples_.front().at > now - window) return;  // not a whole window yet
        const std::uint64_t needed = client_.limits().min_bytes_per_second * window.count() / 1000;
        if (received_ - samples_.front().bytes < needed) abort({HttpFailure::body, low_speed_text(client_.limits())});
    }

    // Sends url_ as it stands, first from start() and then from take_head() after each redirect.
    // Each hop gets a new message, so no header carries over from the previous one.
    void send_hop() {
        GError* raw = nullptr;
        GUriPtr uri(g_uri_parse(url_.c_str(), kHttpUriFlags, &raw));
        GErrorPtr error(raw);
        if (!uri) return finish(HttpFailure{HttpFailure::request, "Ungültige Adresse: " + url_});
        message_.reset(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
        if (!message_) return finish(HttpFailure{HttpFailure::request, "Ungültige Adresse: " + url_});
        // Without this flag libsoup would follow redirects itself, past the checks in take_head()
        // and the per-hop decision on the Authorization header.
        soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(message_.get());
        for (const auto& [name, value] : options_.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        // Decided anew for the current address: a redirect from the registry to another host goes
        // out without the token, and one back to the registry carries it again.
        if (client_.sends_authorization_to(url_)) {
            const auto& access = client_.access();
            const std::string auth = "Basic " + base64_encode(access.owner + ":" + access.token);
            // Replace, not append, so that an Authorization value among the extra headers does not
            // stay beside this one.
            soup_message_headers_replace(headers, "Authorization", auth.c_str());
        }
        // Without a test CA no handler is connected, and a certificate the system store refused
        // stays refused.
        if (test_ca_)
            g_signal_connect(message_.get(), "accept-certificate", G_CALLBACK(&Request::on_accept_certificate), this);
        // The heap-allocated shared_ptr keeps the request alive while the send is pending, even if
        // the caller has dropped the handle. on_sent() takes it over and deletes it, also after a
        // cancel.
        soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                &Request::on_sent, new std::shared_ptr<Request>(shared_from_this()));
    }

    // A certificate the system store refused is accepted only when the test CA vouches for it and
    // it names the host asked for.
    static gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags,
                                          gpointer data) {
        auto* self = static_cast<Request*>(data);
        GUri* uri = soup_message_get_uri(message);
        int port = g_uri_get_port(uri);
        if (port < 0) port = 443;
        // Passing the host as identity makes the verification check the certificate's name as
        // well; with a null identity only the chain would count.
        GObjectPtr<GSocketConnectable> identity(g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(port)));
        GTlsCertificateFlags flags =
            g_tls_database_verify_chain(self->test_ca_.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                        identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
        // Zero means no problem was found. Any remaining flag, such as an expired date or a wrong
        // host, refuses the connection.
        return flags == 0;
    }

    static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
        // Holds the reference until this function returns, so `self` outlives a finish() called
        // below.
        std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
        Request& self = **holder;
        GError* raw = nullptr;
        // The result is collected before any early return, so that the stream or error it carries
        // is owned and released.
        GObjectPtr<GInputStream> stream(soup_session_send_finish(SOUP_SESSION(source), result, &raw));
        GErrorPtr error(raw);
        if (self.ended_) return;
        // Tested before the stream: after an abort the caller gets the recorded reason rather than
        // GIO's general cancellation text, even if a response came in at the same moment.
        if (self.abort_) return self.finish(self.abort_);
        if (!stream)
            return self.finish(
                HttpFailure{HttpFailure::request, error && error->message ? error->message : "Anfrage fehlgeschlagen"});
        self.take_head(std::move(stream));
    }

    void take_head(GObjectPtr<GInputStream> stream) {
        const long status = static_cast<long>(soup_message_get_status(message_.get()));
        SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
        const char* location = soup_message_headers_get_one(headers, "Location");
        // A 304, or a 3xx without a Location header, is not followed but goes to the sink as the
        // final response.
        if (status >= 300 && status < 400 && status != 304 && location) {
            stream.reset();  // the rest of the redirect's body is not read; its connection is not reused
            // Counted before the comparison: the tenth redirect is still followed, the eleventh
            // ends the request.
            if (++redirects_ > kMaxRedirects)
                return finish(HttpFailure{HttpFailure::request,
                                          "Zu viele Weiterleitungen (mehr als " + std::to_string(kMaxRedirects) + ")"});
            GError* raw = nullptr;
            char* next = g_uri_resolve_relative(url_.c_str(), location, kHttpUriFlags, &raw);
            GErrorPtr error(raw);
            if (!next)
                return finish(HttpFailure{HttpFailure::request, "Ungültige Weiterleitung: " + std::string(location)});
            url_ = encode_blanks(next);
            g_free(next);
            // The new address must pass the same test as the first, so a redirect from https down
            // to http on another origin ends here before anything is sent.
            if (auto refusal = client_.refusal_for(url_); !refusal.empty())
                return finish(HttpFailure{HttpFailure::request, refusal});
            return send_hop();
        }

        head_timer_.reset();
        body_ = std::move(stream);
        HttpHead head;
        head.status = status;
        // Only an announced length is passed on; with a chunked body, or one that ends with the
        // connection, content_length stays empty rather than 0.
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
            head.content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        // The status is not judged here: a 404 reaches the sink like a 200, and the sink decides
        // by returning an error.
        if (auto accepted = sink_->on_head(head); !accepted)
            return finish(HttpFailure{HttpFailure::sink, accepted.error()});

        // The starting point for check_speed(): zero bytes at the moment the head was accepted.
        samples_.push_back({std::chrono::steady_clock::now(), 0});
        // Thirty checks per window, kept between 20 ms and 1 s: a 30000 ms window gives 1000 ms, a
        // 300 ms window would give 10 ms and is raised to 20.
        const auto tick = std::clamp(client_.limits().low_speed_window / 30, std::chrono::milliseconds(20),
                                     std::chrono::milliseconds(1000));
        speed_timer_ = timer(tick, &Request::on_speed_tick);
        read_next();
    }

    // Only one read is pending at a time, and the next starts after the sink has taken the piece.
    // This keeps the pieces in order and lets a slow sink hold back the reading.
    void read_next() {
        g_input_stream_read_bytes_async(body_.get(), kReadSize, G_PRIORITY_DEFAULT, cancellable_.get(),
                                        &Request::on_read, new std::shared_ptr<Request>(shared_from_this()));
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Request>> holder(static_cast<std::shared_ptr<Request>*>(data));
        Request& self = **holder;
        GError* raw = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &raw);
        GErrorPtr error(raw);
        // Releases the bytes on every return path; a null pointer is left alone.
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> owned(bytes, &g_bytes_unref);
        if (self.ended_) return;
        if (self.abort_) return self.finish(self.abort_);
        if (!bytes)
            return self.finish(HttpFailure{HttpFailure::body, error && error->message ? error->message : "Lesefehler"});
        gsize size = 0;
        const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // An empty block, unlike a null one, marks the end of the stream and is the one way to a
        // successful finish.
        if (size == 0) return self.finish(std::nullopt);
        self.received_ += size;
        // The view points into `bytes`, which is released when this function returns, so a sink
        // must copy what it wants to keep.
        if (auto accepted = self.sink_->on_piece(std::string_view(data_ptr, size)); !accepted)
            return self.finish(HttpFailure{HttpFailure::sink, accepted.error()});
        self.read_next();
    }

    // Records the reason and cancels; the pending callback then calls finish() with it. The first
    // reason wins, so a user's cancel shortly after a timeout is still reported as the timeout.
    void abort(HttpFailure failure) {
        if (ended_ || abort_) return;
        abort_ = std::move(failure);
        if (cancellable_) g_cancellable_cancel(cancellable_.get());
        else finish(abort_);
    }

    // The single end of every started request, on the loop thread. The flag is set first, so a
    // nested or second call does nothing and `done` runs once.
    void finish(std::optional<HttpFailure> failure) {
        if (ended_) return;
        ended_ = true;
        head_timer_.reset();
        speed_timer_.reset();
        if (cancellable_) g_cancellable_cancel(cancellable_.get());
        // libsoup's objects belong to this thread: released here, whichever thread drops the handle.
        body_.reset();
        message_.reset();
        session_.reset();
        // The slot is free again before `done` runs, so the callback can start a follow-up request
        // of the same kind.
        if (holds_slot_) {
            loop_->give_slot(options_.kind);
            loop_->forget(this);
            holds_slot_ = false;
        }
        // Moved to a local and called last, so whatever the callback captured is released on
        // return and no member is needed after it.
        auto done = std::move(done_);
        done_ = nullptr;
        if (done) done(std::move(failure));
    }

    struct Sample {
        std::chrono::steady_clock::time_point at;
        // The running total at that time, not the bytes since the previous sample.
        std::uint64_t bytes;
    };

    // Requests never keep their loop alive: the last reference would then die on the loop's own thread.
    std::weak_ptr<HttpLoop> weak_loop_;
    HttpLoop* loop_;  // valid while the request runs on it
    RegistryHttpClient client_;
    // The address of the current hop with its blanks encoded; each redirect replaces it.
    std::string url_;
    std::shared_ptr<HttpBodySink> sink_;
    HttpGetOptions options_;
    HttpDone done_;
    int redirects_ = 0;
    bool holds_slot_ = false;
    bool ended_ = false;
    // Set between abort() and finish(), while the cancelled operation has yet to report back.
    std::optional<HttpFailure> abort_;
    GObjectPtr<GTlsDatabase> test_ca_;
    GObjectPtr<SoupSession> session_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<SoupMessage> message_;
    GObjectPtr<GInputStream> body_;
    AttachedSourcePtr head_timer_;
    AttachedSourcePtr speed_timer_;
    std::uint64_t received_ = 0;
    // Oldest first; the front marks the start of the stretch being measured.
    std::deque<Sample> samples_;
};

// The handle of a request refused before it reached the loop: it has ended, nothing to cancel.
class RefusedRequest final : public HttpRequestHandle {
public:
    void cancel(std::string) override {}
};

}  // namespace

RegistryAccess registry_access_from_env() {
    // Filled by position, so the order must match the members of RegistryAccess; swapped strings
    // would still compile.
    return {env_or_empty("VELMORA_UPDATE_REGISTRY"), env_or_empty("VELMORA_UPDATE_OWNER"),
            env_or_empty("VELMORA_UPDATE_TOKEN")};
}

std::optional<std::string> test_ca_file_from_env() { return test_override("VELMORA_TEST_CA_FILE"); }

std::string head_timeout_text(const HttpLimits& limits) {
    return "Zeitüberschreitung: keine Antwort des Servers innerhalb von " + seconds_text(limits.head_timeout) + " s";
}

std::string low_speed_text(const HttpLimits& limits) {
    // Integer division to whole KB: 1024 gives 1, and so does 1536.
    return "Übertragung zu langsam: weniger als " + std::to_string(limits.min_bytes_per_second / 1024) + " KB/s über " +
           seconds_text(limits.low_speed_window) + " s — abgebrochen";
}

// Existing escapes stay as they are, so encoding twice changes nothing: "a b" becomes "a%20b" and
// remains so.
std::string encode_blanks(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ') out += "%20";
        else out.push_back(c);
    }
    return out;
}

Result<RegistryHttpClient> RegistryHttpClient::create(RegistryAccess access, std::optional<std::string> ca_file) {
    // Without a token the address is not examined here; an unusable one only shows up when
    // refusal_for() checks a request.
    if (access.has_token()) {
        auto origin = origin_of(access.base_url);
        if (!origin || origin->scheme != "https")
            return Err{"Update-Registry muss https verwenden, wenn ein Token gesetzt ist"};
    }
    return RegistryHttpClient(std::move(access), std::move(ca_file));
}

// Only tells whether the registry itself runs on plain http without a token; refusal_for() further
// limits http to that one origin.
bool RegistryHttpClient::plain_http_allowed() const {
    if (access_.has_token()) return false;
    auto origin = origin_of(access_.base_url);
    return origin && origin->scheme == "http";
}

bool RegistryHttpClient::sends_authorization_to(std::string_view url) const {
    if (!access_.has_token()) return false;
    auto registry = origin_of(access_.base_url);
    // Encoded here as well, so a raw address gets the same answer as the encoded one get() sends.
    auto target = origin_of(encode_blanks(url));
    return registry && target && registry->scheme == "https" && same_origin(*registry, *target);
}

std::string RegistryHttpClient::refusal_for(std::string_view url) const {
    auto target = origin_of(url);
    if (!target) return "Ungültige Adresse: " + std::string(url);
    // https is open to other hosts too, since packages may lie outside the registry. An address
    // without a host falls through to the refusal at the end.
    if (target->scheme == "https" && !target->host.empty()) return {};
    if (target->scheme == "http" && plain_http_allowed()) {
        auto registry = origin_of(access_.base_url);
        if (registry && same_origin(*registry, *target)) return {};
    }
    return "Adresse muss https verwenden: " + std::string(url);
}

std::shared_ptr<HttpRequestHandle> RegistryHttpClient::get(const std::shared_ptr<HttpLoop>& loop, std::string_view url,
                                                           std::shared_ptr<HttpBodySink> sink, HttpGetOptions options,
                                                           HttpDone done) const {
    std::string encoded = encode_blanks(url);
    // Refusals are decided here, on the caller's thread: the loop may be busy for a while.
    std::string refusal = refusal_for(encoded);
    // The order matters: a slot is taken only for an accepted address, because a RefusedRequest
    // never gives one back.
    if (refusal.empty() && !loop->try_take_slot(options.kind)) refusal = loop->busy_text();
    if (!refusal.empty()) {
        // Runs the callback inside get(), so the caller must not hold a lock that `done` needs.
        // The sink is not called in this case.
        done(HttpFailure{HttpFailure::request, std::move(refusal)});
        return std::make_shared<RefusedRequest>();
    }
    auto request = std::make_shared<Request>(loop, *this, std::move(encoded), std::move(sink), std::move(options),
                                             std::move(done));
    // The posted work holds its own reference, so dropping the returned handle neither cancels nor
    // destroys the request; from start() on, the pending operations keep it alive.
    loop->post([request] { request->start(); });
    return request;
}

}  // namespace velmora
