// The IDE connection over libsoup's WebSocket client; see ide_connection.hpp.
#include "desktop/ide_connection.hpp"

#include "core/uuid.hpp"
#include "core/glib_handles.hpp"
#include "desktop/ide_wire.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora::ide {

class IdeConnection : public std::enable_shared_from_this<IdeConnection> {
public:
    IdeConnection(const std::shared_ptr<IdeEventLoop>& loop, const std::shared_ptr<IdeConnector>& connector,
                  std::uint16_t port, std::uint64_t attempt, ConnectOutcome outcome,
                  std::chrono::milliseconds connect_deadline);
    ~IdeConnection();
    IdeConnection(const IdeConnection&) = delete;
    IdeConnection& operator=(const IdeConnection&) = delete;

    std::shared_ptr<IdeRequestQueue> queue;

    void begin();
    void pump();

private:
    enum class Phase { created, connecting, open, ended };

    static void on_connected(GObject* source, GAsyncResult* result, gpointer data);
    static void on_message(SoupWebsocketConnection* socket, gint type, GBytes* message, gpointer data);
    static void on_error(SoupWebsocketConnection* socket, GError* error, gpointer data);
    static void on_closed(SoupWebsocketConnection* socket, gpointer data);
    static gboolean on_connect_deadline(gpointer data);

    std::string connect_failure_text(const GError* error) const;
    void stop_deadline();

    // Writes the shared status while this connection is the newest attempt's; `last_error` absent
    // leaves that field as it is.
    void record(bool connected, std::optional<std::optional<std::string>> last_error = std::nullopt);
    // Records the handshake's outcome and tells the connect that waits for it.
    void settle(bool connected, std::optional<std::string> error);
    std::string send_failure_text() const;
    void take_reply(std::string_view frame);
    void drop_socket();
    void end();

    std::weak_ptr<IdeEventLoop> loop_;
    std::weak_ptr<IdeConnector> connector_;
    std::uint16_t port_;
    std::uint64_t attempt_;
    ConnectOutcome outcome_;  // until the handshake has ended
    std::chrono::milliseconds connect_deadline_;
    Phase phase_ = Phase::created;
    GSourcePtr deadline_;  // ends a handshake that takes too long
    bool message_too_large_ = false;
    GObjectPtr<SoupSession> session_;
    GObjectPtr<GCancellable> cancel_;
    GObjectPtr<SoupWebsocketConnection> socket_;
    std::optional<std::string> socket_error_;                // the client's last I/O error text
    std::unordered_map<std::string, IdeReplySlot> pending_;  // request id -> its caller's slot
};

IdeConnection::IdeConnection(const std::shared_ptr<IdeEventLoop>& loop, const std::shared_ptr<IdeConnector>& connector,
                             std::uint16_t port, std::uint64_t attempt, ConnectOutcome outcome,
                             std::chrono::milliseconds connect_deadline)
    : loop_(loop),
      connector_(connector),
      port_(port),
      attempt_(attempt),
      outcome_(std::move(outcome)),
      connect_deadline_(connect_deadline) {}

IdeConnection::~IdeConnection() {
    stop_deadline();
    if (cancel_) g_cancellable_cancel(cancel_.get());
    queue->close_receiver();
    drop_socket();
    pending_.clear();
}

void IdeConnection::begin() {
    phase_ = Phase::connecting;
    session_.reset(soup_session_new());
    // No limit of the program's own on connecting, and none on an idle link to the editor.
    soup_session_set_timeout(session_.get(), 0);
    soup_session_set_idle_timeout(session_.get(), 0);
    // Loopback only: never through a proxy from the environment.
    GObjectPtr<GProxyResolver> direct(g_simple_proxy_resolver_new(nullptr, nullptr));
    soup_session_set_proxy_resolver(session_.get(), direct.get());
    // The handshake carries the protocol's own headers only (the decoder would add Accept-Encoding).
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);

    std::string url = "ws://127.0.0.1:" + std::to_string(port_);
    GObjectPtr<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
    cancel_.reset(g_cancellable_new());
    // The callback always runs (also when cancelled) and frees the weak reference.
    soup_session_websocket_connect_async(session_.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         cancel_.get(), &IdeConnection::on_connected,
                                         new std::weak_ptr<IdeConnection>(weak_from_this()));

    deadline_.reset(g_timeout_source_new(static_cast<guint>(connect_deadline_.count())));
    g_source_set_callback(deadline_.get(), &IdeConnection::on_connect_deadline,
                          new std::weak_ptr<IdeConnection>(weak_from_this()),
                          [](gpointer data) { delete static_cast<std::weak_ptr<IdeConnection>*>(data); });
    g_source_attach(deadline_.get(), g_main_context_get_thread_default());
}

gboolean IdeConnection::on_connect_deadline(gpointer data) {
    auto self = static_cast<std::weak_ptr<IdeConnection>*>(data)->lock();
    if (self && self->phase_ == Phase::connecting) {
        self->settle(
            false, "Verbindung zu ws://127.0.0.1:" + std::to_string(self->port_) +
                       " fehlgeschlagen: keine Antwort auf den WebSocket-Handshake innerhalb von " +
                       std::to_string(std::chrono::ceil<std::chrono::seconds>(self->connect_deadline_).count()) + " s");
        self->end();
    }
    return G_SOURCE_REMOVE;
}

void IdeConnection::stop_deadline() {
    if (!deadline_) return;
    g_source_destroy(deadline_.get());
    deadline_.reset();
}

std::string IdeConnection::connect_failure_text(const GError* error) const {
    std::string cause = "Verbindungsfehler";
    if (error && error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                cause = "Verbindung abgelehnt (läuft die Extension auf diesem Port?)";
                break;
            case G_IO_ERROR_TIMED_OUT: cause = "Zeitüberschreitung"; break;
            case G_IO_ERROR_CONNECTION_CLOSED: cause = "Verbindung von der Gegenseite geschlossen"; break;
            default: break;
        }
    } else if (error && error->domain == SOUP_WEBSOCKET_ERROR) {
        cause = "WebSocket-Handshake abgelehnt (ist das die Extension?)";
    }
    std::string text = "Verbindung zu ws://127.0.0.1:" + std::to_string(port_) + " fehlgeschlagen: " + cause;
    // The client's own words name the exact cause.
    if (error && error->message && *error->message) text += " – " + std::string(error->message);
    return text;
}

void IdeConnection::on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<IdeConnection>> weak(static_cast<std::weak_ptr<IdeConnection>*>(data));
    GError* raw_error = nullptr;
    GObjectPtr<SoupWebsocketConnection> socket(
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    auto self = weak->lock();
    if (!self || self->phase_ != Phase::connecting) return;
    self->stop_deadline();

    if (!socket) {
        self->settle(false, self->connect_failure_text(error.get()));
        self->end();
        return;
    }
    self->settle(true, std::nullopt);
    // Replies may be large (file contents): libsoup's default refuses messages over 128 KiB. One
    // over kMaxReplyBytes fails only its call (take_reply); past kMaxMessageBytes libsoup closes
    // the connection with "too big" (see on_error).
    soup_websocket_connection_set_max_incoming_payload_size(socket.get(), kMaxMessageBytes);
    soup_websocket_connection_set_keepalive_interval(socket.get(), 0);
    g_signal_connect(socket.get(), "message", G_CALLBACK(&IdeConnection::on_message), self.get());
    g_signal_connect(socket.get(), "error", G_CALLBACK(&IdeConnection::on_error), self.get());
    g_signal_connect(socket.get(), "closed", G_CALLBACK(&IdeConnection::on_closed), self.get());
    self->socket_ = std::move(socket);
    self->phase_ = Phase::open;
    self->pump();
}

void IdeConnection::pump() {
    // A disconnect (or a newer connect) while the handshake runs ends the attempt and its socket.
    if (phase_ == Phase::connecting && queue->senders_gone()) {
        end();
        return;
    }
    if (phase_ != Phase::open) return;  // requests wait in the queue until the handshake is done
    while (auto request = queue->pop()) {
        std::string id = new_uuid_v4();
        std::string frame = encode_request_frame(id, request->command, request->args);
        // In the table before the frame goes out, so even an instant reply finds its caller.
        pending_.emplace(id, std::move(request->reply));
        if (soup_websocket_connection_get_state(socket_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
            record(false, send_failure_text());
            end();
            return;
        }
        // libsoup keeps the frames in order and writes each whole before the next.
        soup_websocket_connection_send_text(socket_.get(), frame.c_str());
    }
    if (queue->senders_gone()) end();
}

void IdeConnection::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;  // binary frames mean nothing here
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    static_cast<IdeConnection*>(data)->take_reply(std::string_view(bytes ? bytes : "", size));
}

void IdeConnection::take_reply(std::string_view frame) {
    if (frame.size() > kMaxReplyBytes) {
        // Only the id is read from it; the caller it answers learns it was too big.
        auto id = response_frame_id(frame);
        if (!id) return;
        auto entry = pending_.extract(*id);
        if (!entry.empty()) entry.mapped().complete(Err{kReplyTooLargeText});
        return;
    }
    auto response = decode_response_frame(frame);
    if (!response) return;  // not a reply: dropped without a trace
    auto entry = pending_.extract(response->id);
    if (entry.empty()) return;  // unknown id, or answered before
    if (response->error) entry.mapped().complete(Err{std::move(*response->error)});
    else entry.mapped().complete(std::move(response->result));
}

void IdeConnection::on_error(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<IdeConnection*>(data);
    if (error && error->message) self->socket_error_ = error->message;
    if (error && error->domain == SOUP_WEBSOCKET_ERROR && error->code == SOUP_WEBSOCKET_CLOSE_TOO_BIG)
        self->message_too_large_ = true;
}

void IdeConnection::on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* self = static_cast<IdeConnection*>(data);
    if (self->message_too_large_) {
        auto keep = self->shared_from_this();  // end() lets the loop drop its reference
        // The message that was too large is lost with the link; every waiting call learns why.
        self->record(false, std::string(kMessageTooLargeText));
        auto pending = std::move(self->pending_);
        self->pending_.clear();
        for (auto& [id, slot] : pending) slot.complete(Err{kMessageTooLargeText});
        self->end();
        return;
    }
    // The reader is done; the writer keeps serving the queue and finds out when it sends.
    self->record(false);
}

void IdeConnection::record(bool connected, std::optional<std::optional<std::string>> last_error) {
    auto connector = connector_.lock();
    if (!connector) return;
    auto guard = connector->lock();
    if (!guard || (*guard)->attempt != attempt_) return;
    (*guard)->connected = connected;
    if (last_error) (*guard)->last_error = std::move(*last_error);
}

void IdeConnection::settle(bool connected, std::optional<std::string> error) {
    record(connected, error);
    if (auto outcome = std::exchange(outcome_, nullptr)) outcome(connected, std::move(error));
}

std::string IdeConnection::send_failure_text() const {
    if (socket_error_) return *socket_error_;
    std::string text = "WebSocket connection is closed";
    if (auto code = soup_websocket_connection_get_close_code(socket_.get()))
        text += " (close code " + std::to_string(code) + ")";
    return text;
}

void IdeConnection::drop_socket() {
    if (!socket_) return;
    g_signal_handlers_disconnect_by_data(socket_.get(), this);
    // Dropped without a closing handshake; disposing the connection closes its stream.
    socket_.reset();
}

void IdeConnection::end() {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    // Given up before its handshake ended (a newer connect, a disconnect): it connected nowhere.
    if (auto outcome = std::exchange(outcome_, nullptr)) outcome(false, std::nullopt);
    stop_deadline();
    if (cancel_) g_cancellable_cancel(cancel_.get());
    // Closed first, so a caller told its answer is lost finds the queue closed when it tries again.
    queue->close_receiver();
    drop_socket();
    session_.reset();
    // Every caller still waiting on this connection learns its answer is lost.
    auto pending = std::move(pending_);
    pending_.clear();
    pending.clear();
    if (auto loop = loop_.lock()) loop->release(this);  // the caller holds a reference: `this` stays valid
}

NewConnection create_connection(const std::shared_ptr<IdeEventLoop>& loop,
                                const std::shared_ptr<IdeConnector>& connector, std::uint16_t port,
                                std::uint64_t attempt, ConnectOutcome outcome,
                                std::chrono::milliseconds connect_deadline) {
    auto connection =
        std::make_shared<IdeConnection>(loop, connector, port, attempt, std::move(outcome), connect_deadline);
    std::weak_ptr<IdeEventLoop> weak_loop = loop;
    std::weak_ptr<IdeConnection> weak_connection = connection;
    connection->queue = std::make_shared<IdeRequestQueue>([weak_loop, weak_connection] {
        if (auto target = weak_loop.lock())
            target->post([weak_connection] {
                if (auto live = weak_connection.lock()) live->pump();
            });
    });
    auto sender = std::make_shared<IdeRequestChannel>(connection->queue);
    return {std::move(connection), std::move(sender)};
}

void start_connection(const std::shared_ptr<IdeEventLoop>& loop, std::shared_ptr<IdeConnection> connection) {
    std::weak_ptr<IdeEventLoop> weak_loop = loop;
    loop->post([weak_loop, connection = std::move(connection)] {
        auto running = weak_loop.lock();
        if (!running) return;
        running->keep(connection);
        connection->begin();
    });
}

}  // namespace velmora::ide
