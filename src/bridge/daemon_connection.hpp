// The link to a running daemon: the Unix-socket connection (peer check, storing it, its reader
// thread with the reconnect after a loss) and the reader threads of a child spoken to over pipes.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora::bridge {

// Connects to the socket, checks the peer's uid, stores the connection and starts its reader.
Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid);

// A thread printing each line of `fd` (a child's stderr) behind `prefix` until the stream ends.
void start_stderr_forwarder(const std::shared_ptr<ClaudeState>& state, UniqueFd fd, const char* prefix);

// A thread handling each line of `fd` (a child's stdout) as a daemon line until the stream ends.
void start_stdout_reader(AppContext& app, const std::shared_ptr<ClaudeState>& state, UniqueFd fd);

}  // namespace velmora::bridge
