// The link to a running daemon: the Unix-socket connection (peer check, the wait for the daemon's
// "ready", storing it, its reader thread with the reconnect after a loss) and the reader threads of
// a child spoken to over pipes.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/app_context.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmora::bridge {

// Why a socket connection was not made: nothing accepts on the path (or the descriptor could not
// be cloned), the peer is not our daemon (another user, or a process that is neither the daemon we
// started nor the one in the pid file), or the peer never announced "ready".
enum class ConnectFailure { unreachable, foreign, not_ready };
struct ConnectError {
    ConnectFailure kind;
    std::string text;
};

// Connects to the socket and checks the peer; only after the peer announced "ready" is the
// connection stored (so no request is ever written to an unchecked or silent peer) and its reader
// handles the lines. The stored daemon pid is the peer's own pid; a peer whose pid is `daemon_pid`
// counts as the daemon started for this connection (see UdsConnection::started_here).
std::optional<ConnectError> connect_daemon_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                                                  std::optional<std::uint32_t> daemon_pid);
// The same with the error as text.
Status connect_bridge_socket(AppContext& app, const std::shared_ptr<ClaudeState>& state,
                             std::optional<std::uint32_t> daemon_pid);

// A thread printing each line of `fd` (a child's stderr) behind `prefix` until the stream ends.
void start_stderr_forwarder(const std::shared_ptr<ClaudeState>& state, UniqueFd fd, const char* prefix);

// A thread handling each line of `fd` (the stdio child's stdout) as a daemon line until the stream
// ends; then that child's connection, when still stored, counts as lost.
void start_stdout_reader(AppContext& app, const std::shared_ptr<ClaudeState>& state, UniqueFd fd, pid_t child);

}  // namespace velmora::bridge
