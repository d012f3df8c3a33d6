// The MCP server list the daemon is told about: `mcpServers` of ~/.claude.json, read through the
// same number-keeping reader as the list/add/remove commands, sent whole as "set-mcp-servers" on
// every "ready" and after every change.
#include "bridge/mcp_sync.hpp"

#include "bridge/mcp_config.hpp"
#include "bridge/request_lines.hpp"

namespace velmora::bridge {

Result<Json> read_mcp_servers() {
    auto tree = read_mcp_servers_tree();
    if (!tree) return Err{tree.error()};
    return tree->to_json();
}

Status send_mcp_servers(ClaudeState& state) {
    auto servers = read_mcp_servers();
    if (!servers) return Err{servers.error()};
    const Json& value = servers.value();
    if (value.is_object() && !value.empty()) {
        std::string names;
        for (auto it = value.begin(); it != value.end(); ++it) names += (names.empty() ? "" : ", ") + it.key();
        state.log("🔌 MCP-Hub: " + std::to_string(value.size()) + " Server gefunden: " + names);
        auto sent = send_bridge_object(state, "set-mcp-servers", Json{{"servers", value}});
        if (!sent) return Err{sent.error()};
        return ok_status();
    }
    state.log("ℹ️ Keine MCP-Server in ~/.claude.json konfiguriert");
    return ok_status();
}

}  // namespace velmora::bridge
