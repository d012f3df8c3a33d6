// A small WebSocket server playing the IDE extension in the IDE connector tests: libsoup's server
// on 127.0.0.1 at a free port, run on its own thread and main context. A script decides per text
// frame what to answer; the server records every frame, the handshakes' headers and how many
// connections opened and closed.
#pragma once

#include "core/glib_handles.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// Polls `holds` every 10 ms until it is true or `bound` has passed; the last answer.
template <class Pred>
bool eventually(Pred holds, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    // The deadline is set before the first call of `holds`, on the steady clock, so a change of
    // the system time neither shortens nor stretches the wait.
    auto end = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        // Once the deadline has passed, `holds` is asked again, so a condition that became true
        // during the last sleep still counts.
        if (std::chrono::steady_clock::now() > end) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// One client connection as the script sees it (server thread only).
class IdeTestPeer {
public:
    // Borrows the socket without taking a reference. `on_message` builds the peer on its stack, so
    // a script must not keep it beyond its own call.
    explicit IdeTestPeer(SoupWebsocketConnection* socket) : socket_(socket) {}
    // Goes out as a C string: a NUL byte inside `text` would end the frame there, while
    // `send_binary` passes the size and carries such bytes.
    void send(const std::string& text) { soup_websocket_connection_send_text(socket_, text.c_str()); }
    void send_binary(const std::string& bytes) {
        soup_websocket_connection_send_binary(socket_, bytes.data(), bytes.size());
    }
    void close() { soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr); }

private:
    SoupWebsocketConnection* socket_;
};

// `server_`, `sockets_` and the script belong to the server thread. The records and `held_` are
// shared under `mutex_`, and other threads reach the sockets through jobs queued on `context_`.
class IdeTestServer {
public:
    using Script = std::function<void(IdeTestPeer& peer, const std::string& frame)>;

    struct Handshake {
        std::string path;
        std::set<std::string> headers;  // names of the request headers, lower-case
    };

    // Blocks until `run` reports through `ready`, which is why a reference to this local may go to
    // the thread. A non-empty answer is the failure text.
    explicit IdeTestServer(Script script) : script_(std::move(script)) {
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        std::string failure = started.get();
        if (!failure.empty()) {
            // A constructor that throws gets no destructor call, and destroying a `std::thread`
            // that is still joinable ends the program, so the join comes first.
            thread_.join();
            throw std::runtime_error("test server: " + failure);
        }
    }

    ~IdeTestServer() {
        release();  // a test that failed while holding the server must not hang here
        // Quitting as a queued job makes it run inside the loop. A direct call could come after
        // `ready` was set but before `g_main_loop_run`, and would then be lost.
        on_server([this] { g_main_loop_quit(loop_.get()); });
        thread_.join();
    }

    IdeTestServer(const IdeTestServer&) = delete;
    IdeTestServer& operator=(const IdeTestServer&) = delete;

    // Needs no lock: `run` writes the port before it answers `ready`, the constructor waits for
    // that answer, and the value does not change afterwards.
    std::uint16_t port() const { return port_; }

    // Returns a copy taken under the lock, so a test can walk through it while the server thread
    // goes on appending.
    std::vector<std::string> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Handshake> handshakes() const {
        std::lock_guard lock(mutex_);
        return handshakes_;
    }
    int opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Counts "closed" signals only. Connections still open at shutdown are not added, because
    // `run` disconnects the handlers first.
    int closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Runs `work` on the server thread and waits until it has run.
    void on_server(std::function<void()> work) {
        // The promise lives on the caller's stack and the job holds a plain pointer to it, valid
        // because the caller waits below. Calling this from the server thread, a script included,
        // would wait for itself forever; while the server is held it waits for `release`.
        std::promise<void> done;
        auto finished = done.get_future();
        auto* job = new std::pair<std::function<void()>, std::promise<void>*>(std::move(work), &done);
        GSourcePtr source(g_idle_source_new());
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                auto* j = static_cast<std::pair<std::function<void()>, std::promise<void>*>*>(data);
                j->first();
                j->second->set_value();
                delete j;
                return G_SOURCE_REMOVE;
            },
            job, nullptr);
        g_source_attach(source.get(), context_.get());
        finished.get();
    }

    // Sends `text` on one connection (counted from 0 in the order they opened), from the test's thread.
    void send_on(std::size_t connection, const std::string& text) {
        // Closed connections stay in `sockets_`, so the numbers do not shift: with 0 closed, 1 is
        // still the second one opened. An unknown number sends nothing.
        on_server([this, connection, text] {
            if (connection < sockets_.size()) IdeTestPeer(sockets_[connection].get()).send(text);
        });
    }
    // Sends `text` on the newest connection.
    void send_latest(const std::string& text) {
        on_server([this, text] {
            if (!sockets_.empty()) IdeTestPeer(sockets_.back().get()).send(text);
        });
    }

    // Stops the server thread until release(): handshakes and frames wait in the socket buffers.
    void hold() {
        {
            // Must be set before the job is queued, or the callback could find it false and not
            // stop at all.
            std::lock_guard lock(mutex_);
            held_ = true;
        }
        std::promise<void> entered;
        auto in_hold = entered.get_future();
        GSourcePtr source(g_idle_source_new());
        auto* job = new std::pair<IdeTestServer*, std::promise<void>*>(this, &entered);
        g_source_set_callback(
            source.get(),
            [](gpointer data) -> gboolean {
                auto* j = static_cast<std::pair<IdeTestServer*, std::promise<void>*>*>(data);
                IdeTestServer* self = j->first;
                // Answered before the wait, so `hold` can return while this callback keeps the
                // loop's thread. If `release` comes in between, the predicate below sees the
                // cleared flag and the wait ends at once.
                j->second->set_value();
                delete j;
                std::unique_lock lock(self->mutex_);
                // The wait gives up `mutex_`, so the getters and `release` still work while the
                // server is held.
                self->hold_cv_.wait(lock, [self] { return !self->held_; });
                return G_SOURCE_REMOVE;
            },
            job, nullptr);
        g_source_attach(source.get(), context_.get());
        in_hold.get();
    }
    void release() {
        {
            // Clearing the flag under the mutex keeps the waiter from missing the notification
            // between its check and its sleep. Without a hold this changes nothing, so the
            // destructor can call it every time.
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        hold_cv_.notify_all();
    }

private:
    void run(std::promise<std::string>& ready) {
        // Has to precede the creation of the server: libsoup attaches its sources to the thread's
        // default context, and only `context_` is run by `loop_`.
        g_main_context_push_thread_default(context_.get());
        {
            server_.reset(soup_server_new(nullptr, nullptr));
            // The null path, origin and protocols accept a WebSocket handshake on any path without
            // restriction.
            soup_server_add_websocket_handler(server_.get(), nullptr, nullptr, nullptr, &IdeTestServer::on_socket, this,
                                              nullptr);
            GError* raw = nullptr;
            if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw)) {
                GErrorPtr error(raw);
                server_.reset();
                g_main_context_pop_thread_default(context_.get());
                ready.set_value(error ? error->message : "listen failed");
                return;
            }
            GSList* uris = soup_server_get_uris(server_.get());
            port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        }
        // From here on `ready` must not be touched, since the constructor may return and destroy
        // it.
        ready.set_value("");
        g_main_loop_run(loop_.get());
        // Handlers go before the references, so that closing during shutdown cannot call back into
        // this object.
        for (auto& socket : sockets_) g_signal_handlers_disconnect_by_data(socket.get(), this);
        sockets_.clear();
        soup_server_disconnect(server_.get());
        server_.reset();
        // Dispatches what the disconnect left ready in the context, without blocking for more.
        while (g_main_context_iteration(context_.get(), FALSE)) {}
        g_main_context_pop_thread_default(context_.get());
    }

    static void on_socket(SoupServer*, SoupServerMessage* message, const char* path, SoupWebsocketConnection* socket,
                          gpointer data) {
        auto* self = static_cast<IdeTestServer*>(data);
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        Handshake handshake{path ? path : "", {}};
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char*, gpointer names) {
                std::string lower(name);
                // Header names are case-insensitive, so "Origin" and "origin" become one entry.
                for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
                static_cast<std::set<std::string>*>(names)->insert(lower);
            },
            &handshake.headers);
        {
            // Recorded before the socket is stored, yet a test that has seen `opened()` reach 1
            // can call `send_on(0)`: its job runs on this same thread, after this handler has
            // finished.
            std::lock_guard lock(self->mutex_);
            self->handshakes_.push_back(std::move(handshake));
            ++self->opened_;
        }
        // Zero lifts libsoup's limit on incoming messages, so large frames arrive instead of
        // closing the connection.
        soup_websocket_connection_set_max_incoming_payload_size(socket, 0);
        g_signal_connect(socket, "message", G_CALLBACK(&IdeTestServer::on_message), self);
        g_signal_connect(socket, "closed", G_CALLBACK(&IdeTestServer::on_closed), self);
        // The signal only lends the socket; the extra reference keeps the connection alive after
        // this handler returns.
        self->sockets_.emplace_back(static_cast<SoupWebsocketConnection*>(g_object_ref(socket)));
    }

    static void on_message(SoupWebsocketConnection* socket, gint type, GBytes* message, gpointer data) {
        // Binary frames are dropped here: they are not recorded and the script does not see them.
        if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
        auto* self = static_cast<IdeTestServer*>(data);
        gsize size = 0;
        // GLib may return a null pointer for an empty message, which then becomes an empty frame.
        const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        std::string frame(bytes ? bytes : "", size);
        {
            std::lock_guard lock(self->mutex_);
            self->frames_.push_back(frame);
        }
        IdeTestPeer peer(socket);
        // The frame is recorded first, so a client that has received the answer finds it in
        // `frames()`. The mutex is free by now, so the script may call the getters.
        if (self->script_) self->script_(peer, frame);
    }

    static void on_closed(SoupWebsocketConnection*, gpointer data) {
        auto* self = static_cast<IdeTestServer*>(data);
        std::lock_guard lock(self->mutex_);
        ++self->closed_;
    }

    Script script_;
    // Declared before `loop_`, which is built from it; members are initialised in the order of
    // declaration.
    GMainContextPtr context_{g_main_context_new()};
    GMainLoopPtr loop_{g_main_loop_new(context_.get(), FALSE)};
    GObjectPtr<SoupServer> server_;
    std::vector<GObjectPtr<SoupWebsocketConnection>> sockets_;  // server thread only
    std::uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable hold_cv_;
    bool held_ = false;
    std::vector<std::string> frames_;
    std::vector<Handshake> handshakes_;
    int opened_ = 0;
    int closed_ = 0;
};

}  // namespace velmora::testing
