// Turn ownership: opening, closing and the test applied to every daemon event.
#include "bridge/turn_ownership.hpp"

#include <array>

namespace velmora::bridge {

bool is_turn_content_event(std::string_view event) {
    static constexpr std::array<std::string_view, 7> kContent = {
        "text", "result", "tool-start", "tool-end", "checkpoint-before", "checkpoint-after", "session-reset"};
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
        if (event == "agent-started") s.turn_open = true;
        else if (event == "all-stopped") s.turn_open = false;
        else if (is_turn_content_event(event)) admitted = s.turn_open;
    }
    if (!admitted)
        state.log("⚠️ Event eines nicht von diesem Programm gestarteten Turns verworfen: " + std::string(event));
    return admitted;
}

}  // namespace velmora::bridge
