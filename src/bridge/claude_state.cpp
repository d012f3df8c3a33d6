// ClaudeState: connection bookkeeping, agent list helpers and the bridge paths in use.
#include "bridge/claude_state.hpp"

#include "core/automation.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <stdexcept>

namespace velmora::bridge {

void to_json(OrderedJson& j, const AgentInfo& a) {
    j = OrderedJson::object();
    j["id"] = a.id;
    j["agent_type"] = a.agent_type;
    j["status"] = a.status;
    j["task"] = a.task;
    j["tool_calls"] = a.tool_calls;
}

namespace {
std::mutex g_stdout_mutex;
}

BridgeConfig::BridgeConfig() : expected_peer_uid(::getuid()) {
    log = [](const std::string& line) {
        // One write per line, so lines of other threads never land inside it.
        std::lock_guard lock(g_stdout_mutex);
        std::cout << (line + "\n") << std::flush;
    };
}

BridgeConfig BridgeConfig::from_environment() {
    BridgeConfig c;
    if (auto v = test_override("VELMORA_TEST_BRIDGE_SOCKET")) c.socket_path = *v;
    if (auto v = test_override("VELMORA_TEST_BRIDGE_PID")) c.pid_file = *v;
    if (auto v = test_override("VELMORA_TEST_BRIDGE_SCRIPT")) c.script = *v;
    return c;
}

void ClaudeState::log(const std::string& line) const {
    if (config_.log) config_.log(line);
}

std::string_view connection_mode(const BridgeConnection& c) {
    switch (c.index()) {
        case 1: return "uds";
        case 2: return "stdio";
        default: return "disconnected";
    }
}

bool is_connected(const BridgeConnection& c) { return c.index() != 0; }

std::uint64_t store_connection(ClaudeStateData& s, BridgeConnection next) {
    if (auto* old = std::get_if<UdsConnection>(&s.connection)) {
        // The old reader holds its own descriptor; shutting the socket down ends its read at once,
        // and the retired mark tells it to end without reconnecting.
        if (old->stream) ::shutdown(old->stream.get(), SHUT_RDWR);
        s.retired.insert(old->generation);
    }
    std::uint64_t gen = 0;
    if (auto* uds = std::get_if<UdsConnection>(&next)) {
        gen = ++s.last_generation;
        uds->generation = gen;
    }
    s.connection = std::move(next);
    return gen;
}

void remove_agent(std::vector<AgentInfo>& agents, std::string_view id) {
    std::erase_if(agents, [&](const AgentInfo& a) { return a.id == id; });
}

std::shared_ptr<ClaudeState> claude_state(AppContext& app) {
    auto s = app.services.find<ClaudeState>();
    if (!s) throw std::logic_error("ClaudeState ist nicht registriert");
    return s;
}

}  // namespace velmora::bridge
