// The bridge's inner steps, visible to its tests: script search, pid file, socket connection,
// line readers, the daemon-event handler and the MCP list sent on "ready".
#pragma once

#include "core/os_error.hpp"

#include "bridge/claude_state.hpp"
#include "bridge/protocol.hpp"
#include "core/app_context.hpp"
#include "core/result.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// The four places the script is looked for, in order: scripts/ under the parent of the executable's
// directory, under the executable's directory, ../scripts under the build-time source directory, and
// scripts/ under the working directory (the bare relative path when that is unknown).
std::vector<std::filesystem::path> script_candidates(const std::filesystem::path& exe_dir,
                                                     const std::filesystem::path& source_dir,
                                                     const std::optional<std::filesystem::path>& cwd);
// The first existing candidate, or "claude-bridge.js nicht gefunden. Gesucht in: ["a", "b", ...]".
Result<std::filesystem::path> first_existing_script(const std::vector<std::filesystem::path>& candidates);
// The configured script (when it exists), or the first existing candidate, or the German "nicht
// gefunden" text.
Result<std::filesystem::path> find_bridge_script(const BridgeConfig& config);

// The pid in the pid file when it names a live process we may signal.
std::optional<std::uint32_t> read_bridge_pid(const BridgeConfig& config);
// True only when the pid file is a regular file of ours and the process is ours and runs the bridge
// script: the condition for ever sending it SIGTERM (a stale pid may belong to anything).
bool is_own_bridge_daemon(const BridgeConfig& config, std::uint32_t pid);

// Connects to the socket, checks the peer's uid, stores the connection and starts its reader.
Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid);

// One incoming line: decoded and handled, or printed as unparsable.
void process_bridge_line(AppContext& app, ClaudeState& state, std::string_view line);
// Turns one decoded daemon message into UI events, session accounting, checkpoints and agents.
void handle_bridge_message(AppContext& app, ClaudeState& state, const BridgeMessage& msg);

// The `mcpServers` value of ~/.claude.json (an empty object when there is none), or an error text.
Result<Json> read_mcp_servers();
// Sends the list as "set-mcp-servers" when it has entries; prints the no-servers line otherwise.
Status send_mcp_servers(ClaudeState& state);

// `{"connected","mode","daemon_pid","socket_path"}`.
OrderedJson get_bridge_status(ClaudeState& state);
// Clears the connection and signals our own live daemon; the reply text.
std::string stop_bridge_daemon(ClaudeState& state);

}  // namespace velmora::bridge
