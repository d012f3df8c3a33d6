// Which turn this program instance started. A daemon keeps playing a turn when the program that
// asked for it is gone; its late events then reach the next program on the same daemon and must not
// be written into the session that program restored.
#pragma once

#include "bridge/claude_state.hpp"

#include <string_view>

namespace velmora::bridge {

// True for the events that carry a turn's content (text, tool calls, file edits, the result and
// the agent session): those are applied only inside a turn of this instance.
bool is_turn_content_event(std::string_view event);

// Called for every daemon event before it is handled: "agent-started" opens a turn when the
// daemon was started by this instance (a joined daemon may still play an older turn; there only
// this instance's "message" line opens one), "all-stopped" closes it. False for a content event while no turn of
// this instance runs; the caller then drops it after printing so.
bool admit_daemon_event(ClaudeState& state, std::string_view event);

}  // namespace velmora::bridge
