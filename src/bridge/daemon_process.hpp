// The bridge daemon as a process: where its script is, its pid file, joining or starting it (the
// entry point every sender goes through), its status and stopping it.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/json.hpp"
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

// Resets the hint topic, then joins or starts the daemon unless a connection exists. Blocks the
// calling worker thread while a start runs (about 2.5 s at most). Error: a German text.
Status ensure_bridge(AppContext& app);

// Start-up task: ensure_bridge with its success or failure line; never fails.
void bridge_warm_start(AppContext& app);

// `{"connected","mode","daemon_pid","socket_path"}`.
OrderedJson get_bridge_status(ClaudeState& state);
// Clears the connection and signals our own live daemon; the reply text.
std::string stop_bridge_daemon(ClaudeState& state);

}  // namespace velmora::bridge
