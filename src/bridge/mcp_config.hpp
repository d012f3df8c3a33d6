// The agent's user file ~/.claude.json as this program edits it: read into the number-keeping tree
// (bridge/json_tree.hpp), so "1.10" and a 20-digit integer survive a rewrite, and the MCP server list
// operations on it (read, list, add, remove). The file belongs to the
// agent and holds its accounts and project state, so every rewrite is atomic: a temp file beside it,
// fsync, rename over it, never an empty or half-written file.
#pragma once

#include "bridge/json_tree.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::bridge {

struct McpServerInfo {
    std::string name;
    std::string type;
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};
void to_json(OrderedJson& j, const McpServerInfo& s);

// Seams of the rewrite, for tests: the writer of the temp file's bytes (returns 0 or an errno) and
// a call just before the rename.
struct ConfigWriteHooks {
    std::function<int(int fd, std::string_view data)> write;
    std::function<void()> before_rename;
};
void set_config_write_hooks(ConfigWriteHooks hooks);

// `mcpServers` of ~/.claude.json (an empty object without a file or member), or the German error.
Result<JsonNode> read_mcp_servers_tree();
Result<std::vector<McpServerInfo>> list_mcp_servers();
// Add/replace or remove one entry and rewrite the file; the success texts of the commands. The
// daemon is told by the caller.
Result<std::string> add_mcp_server_to_file(const std::string& name, const std::string& command,
                                           const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& env);
Result<std::string> remove_mcp_server_from_file(const std::string& name);

}  // namespace velmora::bridge
