// Request lines to the daemon: writing one on the stored connection, and asking whether one exists.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

// Writes one request line {"command", "id", ...} under the ClaudeState write mutex (the state lock
// is held only to take the id) and returns its id
// ("req-N"). `text` fills `mode` (set-mode), `model` (set-model), `context` (set-context) and
// `message` for every other kind; `context` and `resume_session_id` are used for "message" only and
// left out when empty. No connection: "Bridge nicht verbunden" (the id is used up). A line that
// makes no progress for the configured stall limit fails in German and drops the connection.
Result<std::string> send_bridge_request(AppContext& app, std::string_view command, std::string_view text,
                                        const std::optional<std::string>& context = std::nullopt,
                                        const std::optional<std::string>& resume_session_id = std::nullopt);

// Same steps for a request whose fields the caller composes: `fields` (an object) gets "command" and
// "id" added and is written with its keys in ascending byte order.
Result<std::string> send_bridge_object(ClaudeState& state, std::string_view command, Json fields);
Result<std::string> send_bridge_object(AppContext& app, std::string_view command, Json fields);

// True unless the connection is none (tested under the lock, released at once).
bool bridge_connected(AppContext& app);

}  // namespace velmora::bridge
