// Request lines to the daemon: one whole line per request, written under the ClaudeState lock from
// incrementing the counter to the newline, so ids reach the daemon in order and never interleave.
#include "bridge/request_lines.hpp"

#include "bridge/protocol.hpp"
#include "core/os_error.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace velmora::bridge {

namespace {

// Writes every byte. A vanished reader gives EPIPE, never a SIGPIPE that would end the program:
// sockets use MSG_NOSIGNAL; for pipes the signal is blocked on this thread and a pending one is
// consumed before the mask is restored.
Status write_all(int fd, bool is_socket, std::string_view data) {
    sigset_t pipe_set, old_set;
    if (!is_socket) {
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    }
    int err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = is_socket ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)
                              : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!is_socket) {
        if (err == EPIPE) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {}
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
    if (err) return Err{os_error_text(err)};
    return ok_status();
}

// The line is written in one piece with its newline so a daemon never sees half a request.
Status write_bridge_line(const BridgeConnection& connection, std::string line) {
    line += '\n';
    if (const auto* uds = std::get_if<UdsConnection>(&connection)) return write_all(uds->stream.get(), true, line);
    if (const auto* stdio = std::get_if<StdioConnection>(&connection))
        return write_all(stdio->stdin_pipe.get(), false, line);
    return Err{"Bridge nicht verbunden"};
}

}  // namespace

Result<std::string> send_bridge_object(ClaudeState& state, std::string_view command, Json fields) {
    auto guard = state.lock();
    if (!guard) return Err{guard.error()};
    ClaudeStateData& s = guard.value().get();
    std::string id = "req-" + std::to_string(++s.request_counter);
    if (!fields.is_object()) fields = Json::object();
    fields["command"] = std::string(command);
    fields["id"] = id;
    auto written = write_bridge_line(s.connection, encode_request(fields));
    if (!written) return Err{written.error()};
    // A chat message starts a turn of this instance: its events are applied from now on.
    if (command == "message") s.turn_open = true;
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
