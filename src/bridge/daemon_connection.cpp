// Socket connections to the daemon and the reader threads: every line read goes to the daemon-event
// handler; a lost socket is reconnected up to three times unless someone else connected meanwhile.
#include "bridge/daemon_connection.hpp"

#include "bridge/daemon_events.hpp"
#include "core/line_reader.hpp"
#include "core/os_error.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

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

void stderr_forwarder(std::shared_ptr<ClaudeState> state, UniqueFd fd, std::string prefix) {
    read_utf8_lines(fd.get(), StreamKind::pipe, [&](std::string_view line) { state->log(prefix + std::string(line)); });
}

void stdout_reader(AppContext* app, std::shared_ptr<ClaudeState> state, UniqueFd fd) {
    read_utf8_lines(fd.get(), StreamKind::pipe,
                    [&](std::string_view line) { process_bridge_line(*app, *state, line); });
    fd.reset();
    state->log("⚠️ Bridge stdout geschlossen");
}

void emit_null(AppContext& app, std::string_view name) {
    if (app.events) app.events->emit(name);
}

// How a new socket connection is stored: replacing whatever is stored (a join or a start), or only
// while none is stored (a reconnect, which must never replace a connection made meanwhile).
enum class StorePolicy { replace, only_when_none };
enum class Stored { yes, kept_existing };

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy);

bool connection_stored(ClaudeState& state) {
    auto guard = state.lock();
    return guard && is_connected(guard.value()->connection);
}

void bridge_socket_reader(AppContext* app, std::shared_ptr<ClaudeState> state, std::optional<std::uint32_t> pid,
                          UniqueFd fd, std::uint64_t generation) {
    read_utf8_lines(fd.get(), StreamKind::socket,
                    [&](std::string_view line) { process_bridge_line(*app, *state, line); });
    fd.reset();

    // A reader whose connection was replaced ends quietly; otherwise (its connection is still the
    // stored one, or the connection was cleared) it clears the connection and tries to reconnect.
    {
        auto guard = state->lock();
        if (!guard) return;
        ClaudeStateData& s = guard.value().get();
        if (s.retired.erase(generation)) return;
        const auto* uds = std::get_if<UdsConnection>(&s.connection);
        bool own = uds && uds->generation == generation;
        if (!own && is_connected(s.connection)) return;
        s.connection = std::monostate{};
    }
    state->log("⚠️ UDS-Verbindung getrennt — versuche Reconnect...");

    // Someone else may connect meanwhile (the next chat message starts or joins a daemon): then
    // this loop ends without a word, and its own new socket is never stored over that connection.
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
            return;
        }
        state->log("⚠️ UDS Reconnect fehlgeschlagen: " + connected.error());
    }
    if (connection_stored(*state)) return;
    state->log("❌ UDS Reconnect endgültig fehlgeschlagen");
    emit_null(*app, "bridge-disconnected");
}

Result<Stored> connect_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                              std::optional<std::uint32_t> daemon_pid, StorePolicy policy) {
    const auto& cfg = state->config();
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(errno)};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (cfg.socket_path.size() >= sizeof(addr.sun_path))
        return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(ENAMETOOLONG)};
    std::memcpy(addr.sun_path, cfg.socket_path.c_str(), cfg.socket_path.size() + 1);
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(errno)};

    // Chat text, memory and MCP secrets go over this socket: only a peer of our own user qualifies.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != cfg.expected_peer_uid)
        return Err{"UDS-Verbindung fehlgeschlagen: " + os_error_text(EPERM)};

    UniqueFd reader_fd(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader_fd) return Err{"UDS-Stream klonen fehlgeschlagen: " + os_error_text(errno)};

    std::uint64_t generation;
    {
        // The test and the store are one step: a connection stored meanwhile is kept, and the new
        // socket closes unused.
        auto guard = state->lock();
        if (!guard) return Err{guard.error()};
        if (policy == StorePolicy::only_when_none && is_connected(guard.value()->connection))
            return Stored::kept_existing;
        UdsConnection c;
        c.daemon_pid = daemon_pid;
        c.stream = std::move(sock);
        generation = store_connection(guard.value().get(), std::move(c));
    }
    start_detached(*state, bridge_socket_reader, &app, state, daemon_pid, std::move(reader_fd), generation);
    state->log("✅ UDS-Verbindung hergestellt");
    return Stored::yes;
}

}  // namespace

Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid) {
    auto connected = connect_socket(app, state, daemon_pid, StorePolicy::replace);
    if (!connected) return Err{connected.error()};
    return ok_status();
}

void start_stderr_forwarder(const std::shared_ptr<ClaudeState>& state, UniqueFd fd, const char* prefix) {
    start_detached(*state, stderr_forwarder, state, std::move(fd), std::string(prefix));
}

void start_stdout_reader(AppContext& app, const std::shared_ptr<ClaudeState>& state, UniqueFd fd) {
    start_detached(*state, stdout_reader, &app, state, std::move(fd));
}

}  // namespace velmora::bridge
