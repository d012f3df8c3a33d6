// The agent's user file ~/.claude.json as this program edits it: a JSON tree that keeps every number
// exactly as written (so "1.10" and a 20-digit integer survive a rewrite), the pretty writer with
// sorted keys, and the MCP server list operations (read, list, add, remove). The file belongs to the
// agent and holds its accounts and project state, so every rewrite is atomic: a temp file beside it,
// fsync, rename over it, never an empty or half-written file.
#pragma once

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

// One JSON value. Numbers keep their source text; object members stay sorted by key in ascending
// byte order (a repeated key keeps its last value).
struct JsonNode {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a number's text as written, or a string's decoded value
    std::vector<JsonNode> items;
    std::vector<std::pair<std::string, JsonNode>> members;

    static JsonNode object() { JsonNode n; n.kind = Kind::Object; return n; }
    static JsonNode string(std::string s) { JsonNode n; n.kind = Kind::String; n.text = std::move(s); return n; }

    bool is_object() const { return kind == Kind::Object; }
    JsonNode* find(std::string_view key);
    const JsonNode* find(std::string_view key) const;
    // Inserts or replaces the member, keeping the key order.
    void set(const std::string& key, JsonNode value);
    bool erase(std::string_view key);

    // The same value as the program's generic JSON type (numbers as that parser reads their text).
    Json to_json() const;
};

// The document, or the parser's message (the same reader and texts as every other JSON file).
std::variant<JsonNode, std::string> parse_json_tree(std::string_view text);

// Pretty form: two blanks per level, "key": value, {} and [] when empty, UTF-8 kept, no final newline.
std::string write_json_tree(const JsonNode& root);

struct McpServerInfo {
    std::string name;
    std::string type;
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;

    OrderedJson to_json() const;
};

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
