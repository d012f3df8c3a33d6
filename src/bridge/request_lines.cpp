// Request lines to the daemon: one whole line per request, written under the ClaudeState lock from
// incrementing the counter to the newline, so ids reach the daemon in order and never interleave.
#include "bridge/request_lines.hpp"

#include "bridge/protocol.hpp"
#include "core/fd_write.hpp"
#include "core/os_error.hpp"

namespace velmora::bridge {

namespace {

// The line is written in one piece with its newline so a daemon never sees half a request.
Status write_bridge_line(const BridgeConnection& connection, std::string line) {
    line += '\n';
    int fd = -1;
    if (const auto* uds = std::get_if<UdsConnection>(&connection)) fd = uds->stream.get();
    if (const auto* stdio = std::get_if<StdioConnection>(&connection)) fd = stdio->stdin_pipe.get();
    if (fd < 0) return Err{"Bridge nicht verbunden"};
    // A vanished daemon answers EPIPE, which is reported; it never ends the program.
    if (int err = write_all_without_sigpipe(fd, line)) return Err{os_error_text(err)};
    return ok_status();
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
