// Turn ownership: opening, closing and the test applied to every daemon event.
#include "bridge/turn_ownership.hpp"

#include <array>
#include <variant>

namespace velmora::bridge {

bool is_turn_content_event(std::string_view event) {
    // "checkpoint-before" is not among them: the copy of a file before an edit is kept whoever
    // started the turn, or that edit could never be undone.
    static constexpr std::array<std::string_view, 6> kContent = {"text",     "result",           "tool-start",
                                                                 "tool-end", "checkpoint-after", "session-reset"};
    for (auto name : kContent)
        if (event == name) return true;
    return false;
}

bool admit_daemon_event(ClaudeState& state, std::string_view event) {
    bool admitted = true;
    {
        auto guard = state.lock();
        if (!guard) return true;
        ClaudeStateData& s = guard.value().get();
        if (event == "agent-started") {
            // Only a daemon this program started has no older turn to finish: on a joined one (after
            // a crash, or a reconnect) the turn opens with this program's own chat message alone.
            const auto* uds = std::get_if<UdsConnection>(&s.connection);
            if (std::holds_alternative<StdioConnection>(s.connection) || (uds && uds->started_here)) s.turn_open = true;
        } else if (event == "all-stopped") s.turn_open = false;
        else if (is_turn_content_event(event)) admitted = s.turn_open;
    }
    if (!admitted)
        state.log("⚠️ Event eines nicht von diesem Programm gestarteten Turns verworfen: " + std::string(event));
    return admitted;
}

}  // namespace velmora::bridge
