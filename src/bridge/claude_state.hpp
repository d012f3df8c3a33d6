// ClaudeState: the one link to the bridge daemon (none, a Unix socket with the daemon's pid, or a
// stdio child), the request counter behind the "req-N" ids and the agents the daemon reported.
// One Guarded object per process; the bridge paths it uses are fixed when it is built.
#pragma once

#include "core/unique_fd.hpp"

#include "core/app_context.hpp"
#include "core/json.hpp"
#include "core/poison_lock.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::bridge {

// Socket connection to a running daemon. The reader thread owns a duplicate of the descriptor.
struct UdsConnection {
    std::optional<std::uint32_t> daemon_pid;
    UniqueFd stream;
    std::uint64_t generation = 0;  // tells a replaced connection's reader to end quietly
    // The daemon was started by this program for this connection: no turn on it can predate this
    // program. A joined daemon, or one reached again after a loss, may still play an older turn.
    bool started_here = false;
};

// Fallback child spoken to over its stdin; its stdout/stderr belong to the reader threads.
struct StdioConnection {
    pid_t child = -1;
    UniqueFd stdin_pipe;
};

using BridgeConnection = std::variant<std::monostate, UdsConnection, StdioConnection>;

// One running agent as reported by the daemon.
struct AgentInfo {
    std::string id;
    std::string agent_type;
    std::string status = "active";
    std::string task;
    std::uint32_t tool_calls = 0;
};
void to_json(OrderedJson& j, const AgentInfo& a);

// Where the bridge lives. The defaults are the real program's; tests and automation runs redirect them.
struct BridgeConfig {
    std::string socket_path = "/tmp/claude-bridge.sock";
    std::string pid_file = "/tmp/claude-bridge.pid";
    std::optional<std::string> script;  // skips the candidate search when set
    std::string node = "node";
    uid_t expected_peer_uid;  // a socket peer of another user is refused
    // Waits; tests shorten them (the real values: 100 ms socket poll, 500 ms grace, 1 s reconnect unit).
    std::chrono::milliseconds socket_poll{100};
    std::chrono::milliseconds stale_grace{500};
    std::chrono::milliseconds reconnect_unit{1000};
    // How long a new socket connection may take to announce "ready" before it counts as failed.
    std::chrono::milliseconds ready_wait{3000};
    // How long a request line may make no progress (a daemon that stops reading) before its send
    // fails and the connection is dropped.
    std::chrono::milliseconds write_stall{10000};
    // Receives every progress line (default: standard output, one flushed line each).
    std::function<void(const std::string&)> log;

    BridgeConfig();
    // The real program's paths, redirected by VELMORA_TEST_BRIDGE_* only in automation mode.
    static BridgeConfig from_environment();
};

struct ClaudeStateData {
    std::vector<AgentInfo> agents;
    BridgeConnection connection;
    std::uint64_t request_counter = 0;
    std::uint64_t last_generation = 0;
    std::set<std::uint64_t> retired;  // generations replaced by a newer connection
    // A turn this program instance started (its "message" line, or the turn's "agent-started" from a
    // daemon it started itself) and that has not ended; events of any other turn are not applied.
    bool turn_open = false;
};

class ClaudeState : public Guarded<ClaudeStateData> {
public:
    explicit ClaudeState(BridgeConfig config = BridgeConfig::from_environment()) : config_(std::move(config)) {}

    const BridgeConfig& config() const { return config_; }
    void log(const std::string& line) const;

    // Serialises daemon starts (never held together with the state lock).
    std::mutex& start_mutex() { return start_mutex_; }
    // Serialises request lines from taking their id to their last byte, so ids reach the daemon in
    // order and lines never interleave. Taken before the state lock, which a write never holds.
    std::mutex& write_mutex() { return write_mutex_; }

private:
    BridgeConfig config_;
    std::mutex start_mutex_;
    std::mutex write_mutex_;
};

// "disconnected", "uds" or "stdio".
std::string_view connection_mode(const BridgeConnection& c);
bool is_connected(const BridgeConnection& c);

// Stores `next`, replacing what is stored; a replaced socket is shut down so its reader ends quietly.
// Returns the generation given to a socket connection. Call with the state lock held.
std::uint64_t store_connection(ClaudeStateData& s, BridgeConnection next);

// Removes every agent with this id, keeping the order of the others.
void remove_agent(std::vector<AgentInfo>& agents, std::string_view id);
inline const char* default_agent_type() { return "Main"; }

// The registered ClaudeState (a missing registration is a programming error and throws).
std::shared_ptr<ClaudeState> claude_state(AppContext& app);

}  // namespace velmora::bridge
