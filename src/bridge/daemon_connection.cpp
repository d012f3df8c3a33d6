// Socket connections to the daemon and the reader threads: a new socket is stored only once its
// peer proved to be our daemon and announced "ready"; every line read then goes to the daemon-event
// handler; a lost socket is reconnected up to three times unless someone else connected meanwhile.
#include "bridge/daemon_connection.hpp"

#include "bridge/daemon_events.hpp"
#include "bridge/daemon_process.hpp"
#include "bridge/protocol.hpp"
#include "bridge/request_lines.hpp"
#include "core/line_reader.hpp"
#include "core/os_error.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace velmora::bridge {

namespace fs = std::filesystem;

namespace {

// Starts a detached thread; when the system cannot create one, the failure is printed and the
// stream it would have served is closed with the callable's arguments.
template <class F, class... A>
bool start_detached(ClaudeState& state, F&& f, A&&... args) {
    try {
        std::thread(std::forward<F>(f), std::forward<A>(args)...).detach();
        return true;
    } catch (const std::system_error& e) {
        state.log(std::string("⚠️ Bridge-Thread konnte nicht gestartet werden: ") + e.what());
        return false;
    }
}

void emit_null(AppContext& app, std::string_view name) {
    if (app.events) app.events->emit(name);
}

// The stored connection is gone (already cleared by the caller, who took `turn_was_open` with
// it): a turn it carried can never finish, and every window ends it.
void report_connection_lost(AppContext& app, ClaudeState& state, bool turn_was_open) {
    if (turn_was_open) state.log("⚠️ Turn abgebrochen: Verbindung zum Bridge-Daemon verloren");
    emit_null(app, "bridge-connection-lost");
}

void stderr_forwarder(std::shared_ptr<ClaudeState> state, UniqueFd fd, std::string prefix) {
    read_utf8_lines(fd.get(), StreamKind::pipe, [&](std::string_view line) { state->log(prefix + std::string(line)); });
}

void stdout_reader(AppContext* app, std::shared_ptr<ClaudeState> state, UniqueFd fd, pid_t child) {
    read_utf8_lines(fd.get(), StreamKind::pipe,
                    [&](std::string_view line) { process_bridge_line(*app, *state, line); });
    fd.reset();
    state->log("⚠️ Bridge stdout geschlossen");
    // The child is gone (or can no longer answer): its connection must not stay stored, or every
    // later send would fail with a broken pipe instead of starting a daemon again.
    bool turn_was_open = false;
    {
        auto guard = state->lock();
        if (!guard) return;
        ClaudeStateData& s = guard.value().get();
        const auto* stdio = std::get_if<StdioConnection>(&s.connection);
        bool own = stdio && stdio->child == child;
        if (!own && is_connected(s.connection)) return;
        s.connection = std::monostate{};
        turn_was_open = std::exchange(s.turn_open, false);
    }
    report_connection_lost(*app, *state, turn_was_open);
}

// How a new socket connection is stored: replacing whatever is stored (a join or a start), or only
// while none is stored (a reconnect, which must never replace a connection made meanwhile).
enum class StorePolicy { replace, only_when_none };
enum class Stored { yes, kept_existing };

// Between connecting and the daemon's "ready": the connecting thread waits on it, the new reader
// completes it when the first "ready" arrives (storing the connection) or when its stream ends.
struct Handshake {
    enum class Outcome { pending, stored, kept_existing, ended, abandoned };
    std::mutex m;
    std::condition_variable cv;
    Outcome outcome = Outcome::pending;
    StorePolicy policy = StorePolicy::replace;
    std::optional<std::uint32_t> daemon_pid;
    bool started_here = false;
    UniqueFd stream;  // moves into the stored connection

    void finish(Outcome o) {
        outcome = o;
        cv.notify_all();
    }
};

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy,
                              std::optional<ConnectError>* failure = nullptr);

bool connection_stored(ClaudeState& state) {
    auto guard = state.lock();
    return guard && is_connected(guard.value()->connection);
}

bool is_ready_line(std::string_view line) {
    auto parsed = parse_bridge_message(line);
    const auto* msg = std::get_if<BridgeMessage>(&parsed);
    return msg && msg->type == "event" && msg->event == "ready" && msg->payload;
}

// The peer announced "ready": store its connection (unless the handshake was given up, or a
// reconnect finds a connection made meanwhile). Returns the stored connection's generation.
std::optional<std::uint64_t> complete_handshake(ClaudeState& state, Handshake& hs) {
    std::lock_guard hold(hs.m);
    if (hs.outcome != Handshake::Outcome::pending) return std::nullopt;
    auto guard = state.lock();
    if (!guard) {
        hs.finish(Handshake::Outcome::ended);
        return std::nullopt;
    }
    if (hs.policy == StorePolicy::only_when_none && is_connected(guard.value()->connection)) {
        hs.finish(Handshake::Outcome::kept_existing);
        return std::nullopt;
    }
    UdsConnection c;
    c.daemon_pid = hs.daemon_pid;
    c.started_here = hs.started_here;
    c.stream = std::move(hs.stream);
    std::uint64_t generation = store_connection(guard.value().get(), std::move(c));
    state.log("✅ UDS-Verbindung hergestellt");
    hs.finish(Handshake::Outcome::stored);
    return generation;
}

void bridge_socket_reader(AppContext* app, std::shared_ptr<ClaudeState> state, std::shared_ptr<Handshake> hs,
                          UniqueFd fd) {
    std::optional<std::uint64_t> generation;
    bool refused = false;
    read_utf8_lines(fd.get(), StreamKind::socket, [&](std::string_view line) {
        if (refused) return;
        if (!generation) {
            // Nothing a peer says before its "ready" reaches the handler.
            if (!is_ready_line(line)) return;
            generation = complete_handshake(*state, *hs);
            if (!generation) {
                refused = true;
                ::shutdown(fd.get(), SHUT_RDWR);
                return;
            }
        }
        process_bridge_line(*app, *state, line);
    });
    fd.reset();
    if (!generation) {
        std::lock_guard hold(hs->m);
        if (hs->outcome == Handshake::Outcome::pending) hs->finish(Handshake::Outcome::ended);
        return;
    }

    // A reader whose connection was replaced ends quietly; otherwise (its connection is still the
    // stored one, or the connection was cleared) it clears the connection and tries to reconnect.
    bool turn_was_open = false;
    {
        auto guard = state->lock();
        if (!guard) return;
        ClaudeStateData& s = guard.value().get();
        if (s.retired.erase(*generation)) return;
        const auto* uds = std::get_if<UdsConnection>(&s.connection);
        bool own = uds && uds->generation == *generation;
        if (!own && is_connected(s.connection)) return;
        s.connection = std::monostate{};
        turn_was_open = std::exchange(s.turn_open, false);
    }
    state->log("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");
    report_connection_lost(*app, *state, turn_was_open);

    // Someone else may connect meanwhile (the next chat message starts or joins a daemon): then
    // this loop ends without a word, and its own new socket is never stored over that connection.
    const auto pid = hs->daemon_pid;
    const auto& cfg = state->config();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::this_thread::sleep_for(cfg.reconnect_unit * attempt);
        if (connection_stored(*state)) return;
        std::error_code ec;
        if (!fs::exists(cfg.socket_path, ec)) continue;
        state->log("🔄 UDS Reconnect Versuch " + std::to_string(attempt) + "/3...");
        auto connected = connect_socket(*app, state, pid, StorePolicy::only_when_none);
        if (connected && *connected == Stored::kept_existing) return;
        if (connected) {
            state->log("✅ UDS Reconnect erfolgreich");
            emit_null(*app, "bridge-ready");
            // Every window ended the turn when the connection was lost; the daemon learns it too,
            // or its agent would go on editing files with no one to show or undo it.
            if (turn_was_open) {
                auto stopped = send_bridge_request(*app, "stop", "");
                if (stopped) state->log("⏹️ Abgebrochener Turn beim Daemon gestoppt");
                else state->log("⚠️ Abgebrochenen Turn stoppen fehlgeschlagen: " + stopped.error());
            }
            return;
        }
        state->log("⚠️ UDS Reconnect fehlgeschlagen: " + connected.error());
    }
    if (connection_stored(*state)) return;
    state->log("❌ UDS Reconnect endgültig fehlgeschlagen");
    emit_null(*app, "bridge-disconnected");
}

// Only our own daemon may receive chat text, memory and MCP secrets: a peer of our user whose pid
// is the daemon we started or joined, or the live daemon of ours named in the pid file.
std::optional<std::string> foreign_peer(const BridgeConfig& cfg, const ucred& cred,
                                        std::optional<std::uint32_t> expected_pid) {
    const std::string who = " (PID " + std::to_string(cred.pid) + ", Benutzer " + std::to_string(cred.uid) + ")";
    if (cred.uid != cfg.expected_peer_uid)
        return "Socket " + cfg.socket_path + " gehört einem anderen Benutzer" + who + " — nichts gesendet";
    const auto peer = static_cast<std::uint32_t>(cred.pid);
    if (expected_pid && peer == *expected_pid) return std::nullopt;
    if (auto named = read_bridge_pid(cfg); named && *named == peer && is_own_bridge_daemon(cfg, peer))
        return std::nullopt;
    return "Socket " + cfg.socket_path + " gehört zu einem anderen Programm" + who +
           ", nicht zum Bridge-Daemon — nichts gesendet";
}

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy,
                              std::optional<ConnectError>* failure) {
    auto fail = [&](ConnectFailure kind, std::string text) -> Result<Stored> {
        if (failure) *failure = ConnectError{kind, text};
        return Err{std::move(text)};
    };
    const auto& cfg = state->config();
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return fail(ConnectFailure::unreachable, "UDS-Verbindung fehlgeschlagen: " + os_error_text(errno));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (cfg.socket_path.size() >= sizeof(addr.sun_path))
        return fail(ConnectFailure::unreachable, "UDS-Verbindung fehlgeschlagen: " + os_error_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, cfg.socket_path.c_str(), cfg.socket_path.size() + 1);
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(ConnectFailure::unreachable, "UDS-Verbindung fehlgeschlagen: " + os_error_text(errno));

    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return fail(ConnectFailure::foreign, "UDS-Verbindung fehlgeschlagen: " + os_error_text(errno));
    if (auto refused = foreign_peer(cfg, cred, daemon_pid)) return fail(ConnectFailure::foreign, *refused);

    UniqueFd reader_fd(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader_fd)
        return fail(ConnectFailure::unreachable, "UDS-Stream klonen fehlgeschlagen: " + os_error_text(errno));

    auto hs = std::make_shared<Handshake>();
    hs->policy = policy;
    hs->daemon_pid = static_cast<std::uint32_t>(cred.pid);  // the daemon actually connected
    // The daemon just started for this connection (not one joined or reached again after a loss).
    hs->started_here = policy == StorePolicy::replace && daemon_pid && *daemon_pid == *hs->daemon_pid;
    hs->stream = std::move(sock);
    if (!start_detached(*state, bridge_socket_reader, &app, state, hs, std::move(reader_fd)))
        return fail(ConnectFailure::unreachable, "UDS-Verbindung fehlgeschlagen: kein Lese-Thread");

    std::unique_lock hold(hs->m);
    hs->cv.wait_for(hold, cfg.ready_wait, [&] { return hs->outcome != Handshake::Outcome::pending; });
    switch (hs->outcome) {
        case Handshake::Outcome::stored: return Stored::yes;
        case Handshake::Outcome::kept_existing: return Stored::kept_existing;
        case Handshake::Outcome::pending:
            // Given up: the reader ends with the socket and never stores it.
            hs->outcome = Handshake::Outcome::abandoned;
            ::shutdown(hs->stream.get(), SHUT_RDWR);
            break;
        default: break;
    }
    return fail(ConnectFailure::not_ready, "Bridge-Daemon (PID " + std::to_string(cred.pid) +
                                               ") hat sich nicht bereit gemeldet — nichts gesendet");
}

}  // namespace

std::optional<ConnectError> connect_daemon_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                                                  std::optional<std::uint32_t> daemon_pid) {
    std::optional<ConnectError> failure;
    (void)connect_socket(app, state, daemon_pid, StorePolicy::replace, &failure);
    return failure;
}

Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid) {
    if (auto failure = connect_daemon_socket(app, state, daemon_pid)) return Err{failure->text};
    return ok_status();
}

void start_stderr_forwarder(const std::shared_ptr<ClaudeState>& state, UniqueFd fd, const char* prefix) {
    start_detached(*state, stderr_forwarder, state, std::move(fd), std::string(prefix));
}

void start_stdout_reader(AppContext& app, const std::shared_ptr<ClaudeState>& state, UniqueFd fd, pid_t child) {
    start_detached(*state, stdout_reader, &app, state, std::move(fd), child);
}

}  // namespace velmora::bridge
