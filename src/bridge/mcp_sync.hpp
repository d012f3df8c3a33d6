// Keeping the daemon's MCP server list in step with ~/.claude.json.
#pragma once

#include "bridge/claude_state.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace velmora::bridge {

// The `mcpServers` value of ~/.claude.json (an empty object when there is none), or an error text.
Result<Json> read_mcp_servers();
// Sends the list as "set-mcp-servers" when it has entries; prints the no-servers line otherwise.
Status send_mcp_servers(ClaudeState& state);

}  // namespace velmora::bridge
