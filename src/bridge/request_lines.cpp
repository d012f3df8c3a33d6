// Request lines to the daemon: one whole line per request, written under the ClaudeState write
// mutex from taking the id to the newline, so ids reach the daemon in order and never interleave.
// The state lock is held only to take the id and a descriptor of the connection, never while
// writing: a daemon that stops reading cannot keep status and stop waiting.
#include "bridge/request_lines.hpp"

#include "bridge/protocol.hpp"
#include "core/fd_write.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace velmora::bridge {

namespace {

// The connection a line goes to: a descriptor of its own (the stored one may be replaced or
// closed meanwhile) and what identifies the stored connection afterwards.
struct LineTarget {
    UniqueFd fd;
    bool socket = false;
    std::uint64_t generation = 0;
    pid_t child = -1;
};

std::optional<LineTarget> line_target(const BridgeConnection& connection) {
    LineTarget t;
    int fd = -1;
    if (const auto* uds = std::get_if<UdsConnection>(&connection)) {
        fd = uds->stream.get();
        t.socket = true;
        t.generation = uds->generation;
    }
    if (const auto* stdio = std::get_if<StdioConnection>(&connection)) {
        fd = stdio->stdin_pipe.get();
        t.child = stdio->child;
    }
    if (fd < 0) return std::nullopt;
    t.fd = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!t.fd) return std::nullopt;
    // Only this program writes to the child's stdin: non-blocking there changes no reader.
    if (!t.socket) ::fcntl(t.fd.get(), F_SETFL, ::fcntl(t.fd.get(), F_GETFL) | O_NONBLOCK);
    return t;
}

bool is_target(const BridgeConnection& connection, const LineTarget& t) {
    if (const auto* uds = std::get_if<UdsConnection>(&connection)) return t.socket && uds->generation == t.generation;
    if (const auto* stdio = std::get_if<StdioConnection>(&connection)) return !t.socket && stdio->child == t.child;
    return false;
}

// Writes all of `data` without ever blocking in a write: 0, the errno of a failed write (EPIPE
// without a SIGPIPE), or ETIMEDOUT when `stall` passed without one byte taken.
int write_with_stall_limit(const LineTarget& t, std::string_view data, std::chrono::milliseconds stall) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (t.socket) {
            ssize_t n = ::send(t.fd.get(), data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        } else {
            const std::size_t before = done;
            if (int err = write_available_without_sigpipe(t.fd.get(), data, done)) return err;
            if (done == data.size()) break;
            if (done != before) continue;
        }
        pollfd p{t.fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, static_cast<int>(stall.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
    }
    return 0;
}

// A daemon that took nothing for the whole stall limit is dropped: a socket is shut down (its
// reader then reports the loss and reconnects), a stdio child is ended (its stdout reader reports).
void drop_stalled(ClaudeState& state, const LineTarget& t) {
    auto guard = state.lock();
    if (!guard) return;
    ClaudeStateData& s = guard.value().get();
    if (!is_target(s.connection, t)) return;
    if (t.socket) {
        ::shutdown(t.fd.get(), SHUT_RDWR);
        return;
    }
    ::kill(t.child, SIGTERM);
    s.connection = std::monostate{};
}

}  // namespace

Result<std::string> send_bridge_object(ClaudeState& state, std::string_view command, Json fields) {
    std::lock_guard writing(state.write_mutex());
    std::string id;
    std::optional<LineTarget> target;
    {
        auto guard = state.lock();
        if (!guard) return Err{guard.error()};
        ClaudeStateData& s = guard.value().get();
        id = "req-" + std::to_string(++s.request_counter);
        target = line_target(s.connection);
        if (!target) return Err{"Bridge nicht verbunden"};
        // A chat message starts a turn of this instance: its events are applied from now on (the
        // daemon may answer before the write returns).
        if (command == "message") s.turn_open = true;
    }
    if (!fields.is_object()) fields = Json::object();
    fields["command"] = std::string(command);
    fields["id"] = id;
    std::string line = encode_request(fields);
    line += '\n';
    const auto stall = state.config().write_stall;
    if (int err = write_with_stall_limit(*target, line, stall)) {
        if (command == "message") {
            auto guard = state.lock();
            if (guard && is_target(guard.value()->connection, *target)) guard.value()->turn_open = false;
        }
        if (err != ETIMEDOUT) return Err{os_error_text(err)};
        drop_stalled(state, *target);
        const std::string waited = stall.count() % 1000 == 0 ? std::to_string(stall.count() / 1000) + " s"
                                                             : std::to_string(stall.count()) + " ms";
        const std::string text =
            "Bridge-Daemon nimmt seit " + waited + " nichts an — Anfrage nicht gesendet, Verbindung getrennt";
        state.log("⚠️ " + text);
        return Err{text};
    }
    return id;
}

Result<std::string> send_bridge_object(AppContext& app, std::string_view command, Json fields) {
    return send_bridge_object(*claude_state(app), command, std::move(fields));
}

Result<std::string> send_bridge_request(AppContext& app, std::string_view command, std::string_view text,
                                        const std::optional<std::string>& context,
                                        const std::optional<std::string>& resume_session_id) {
    Json fields = Json::object();
    if (command == "message") {
        fields["message"] = std::string(text);
        if (context && !context->empty()) fields["context"] = *context;
        if (resume_session_id && !resume_session_id->empty()) fields["resumeSessionId"] = *resume_session_id;
    } else if (command == "set-mode") {
        fields["mode"] = std::string(text);
    } else if (command == "set-model") {
        fields["model"] = std::string(text);
    } else if (command == "set-context") {
        fields["context"] = std::string(text);
    } else {
        fields["message"] = std::string(text);
    }
    return send_bridge_object(*claude_state(app), command, std::move(fields));
}

bool bridge_connected(AppContext& app) {
    auto state = claude_state(app);
    auto guard = state->lock();
    return guard && is_connected(guard.value()->connection);
}

}  // namespace velmora::bridge
