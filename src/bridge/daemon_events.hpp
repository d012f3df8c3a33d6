// Daemon lines to UI events: decoding each incoming line and turning it into UI events, session
// accounting, file checkpoints and the agent list.
#pragma once

#include "bridge/claude_state.hpp"
#include "bridge/protocol.hpp"
#include "core/app_context.hpp"

#include <string_view>

namespace velmora::bridge {

// One incoming line: decoded and handled, or printed as unparsable.
void process_bridge_line(AppContext& app, ClaudeState& state, std::string_view line);
// Turns one decoded daemon message into UI events, session accounting, checkpoints and agents.
void handle_bridge_message(AppContext& app, ClaudeState& state, const BridgeMessage& msg);

}  // namespace velmora::bridge
