// ~/.claude.json: reading it, the rewrite policy (re-read on change, mode kept, symlink followed)
// on the core atomic replace, and the MCP server list operations.
#include "bridge/mcp_config.hpp"

#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>

namespace velmora::bridge {

namespace fs = std::filesystem;

// Reads and rewrites ~/.claude.json as a number-keeping tree and turns its mcpServers member into
// server records. Add and remove both go through edit_config, which holds one lock while it reads,
// parses, lets a callback change the tree and replaces the file. If the file changed before the
// rename, that cycle runs a second time on the new contents. Listing only reads and takes no
// rewrite lock. Failures carry the stage they happened in, from which the commands choose their
// German text.
void to_json(OrderedJson& j, const McpServerInfo& s) {
    OrderedJson e = OrderedJson::object();
    for (const auto& [k, v] : s.env) e[k] = v;
    j = OrderedJson{{"name", s.name}, {"type", s.type}, {"command", s.command}, {"args", s.args}, {"env", e}};
}

// ---- the file -------------------------------------------------------------------------------------

namespace {

// Guards only the hooks. edit_config takes it briefly while holding the rewrite lock, so code
// holding this one must not start a rewrite.
std::mutex g_hooks_mutex;
ConfigWriteHooks g_hooks;

ConfigWriteHooks current_hooks() {
    // Returns a copy, so a rewrite keeps one set of hooks to its end even if they are replaced
    // meanwhile.
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

// Our own read-modify-write cycles never overlap; the agent's writes are caught by the re-check
// before the rename.
std::mutex g_rewrite_mutex;

std::optional<fs::path> home_config_path() {
    auto home = process_env_utf8("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / ".claude.json";
}

// The file we actually rewrite: a symlinked dotfile is followed to its real place, so the rename
// replaces the target and the link stays.
fs::path real_config_path(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself; status would follow it and never report a symlink.
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    // weakly_canonical accepts a target that does not exist yet, so a dangling link can still lead
    // to a newly created file. If resolving fails, the path is used as given.
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path : real;
}

// exists tells a missing file from an empty one, since text is empty in both cases. The mode
// applies when none could be read.
struct FileText {
    bool exists = false;
    std::string text;
    mode_t mode = 0600;
};

// The file's bytes, or nothing when it does not exist; an error is errno's text.
Result<FileText> read_text(const fs::path& path) {
    FileText f;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing file is a normal result here, with exists still false; each caller decides
        // whether that is an error.
        if (errno == ENOENT) return f;
        return Err{os_error_text(errno)};
    }
    struct stat st {};
    // Taken from the open descriptor, so mode and bytes belong to the same file. The mask drops
    // the file type bits: 0100644 becomes 0644.
    if (::fstat(fd.get(), &st) == 0) f.mode = st.st_mode & 07777;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{os_error_text(errno)};
        if (n == 0) break;
        f.text.append(buf, static_cast<std::size_t>(n));
    }
    f.exists = true;
    if (!unicode::is_valid_utf8(f.text)) return Err{"stream did not contain valid UTF-8"};
    return f;
}

// Writes `text` over `target` atomically with `mode`; the hooks' seams and the re-check come last
// before the rename. Answers "changed" when the file changed since it was read.
Status replace_file(const fs::path& target, const std::string& text, mode_t mode, const ConfigWriteHooks& hooks,
                    const std::function<bool()>& still_unchanged) {
    AtomicWriteOptions options;
    options.mode = mode;
    options.write = hooks.write;
    // The hook runs before the check, so a change it makes to the file is noticed by the check.
    options.before_rename = [&] {
        if (hooks.before_rename) hooks.before_rename();
        return still_unchanged();
    };
    auto failed = replace_file_atomically(target.string(), text, options);
    if (!failed) return ok_status();
    // edit_config compares against this exact word to tell a retry from a real write error, so
    // both places must change together.
    if (failed->stage == AtomicWriteFailure::Stage::Abandoned) return Err{"changed"};
    return Err{os_error_text(failed->error)};
}

enum class Stage { Missing, Read, Parse, Edit, Write };
struct EditError {
    Stage stage;
    std::string text;
};

// One read-modify-write of the file under the process-wide lock. `edit` changes the parsed root (or
// answers an error text: nothing is written). When the file changed on disk between our read and
// the rename, the whole cycle runs once more on the new contents.
std::optional<EditError> edit_config(const fs::path& path, bool must_exist,
                                     const std::function<std::optional<std::string>(JsonNode&, bool exists)>& edit) {
    std::lock_guard lock(g_rewrite_mutex);
    // Resolved once, so the read, the re-check and the rename all work on the same path.
    const fs::path target = real_config_path(path);
    const ConfigWriteHooks hooks = current_hooks();
    // Attempt 0 may end as "changed"; attempt 1 skips the comparison, so a file that keeps
    // changing cannot hold the loop.
    for (int attempt = 0;; ++attempt) {
        auto read = read_text(target);
        if (!read) return EditError{Stage::Read, read.error()};
        const FileText& before = read.value();
        if (!before.exists && must_exist) return EditError{Stage::Missing, ""};
        // A missing file is edited as an empty object. The tree is built anew in each pass, so no
        // edit from the first pass carries over.
        JsonNode root = JsonNode::object();
        if (before.exists) {
            auto parsed = parse_json_tree(before.text);
            if (auto* e = std::get_if<std::string>(&parsed)) return EditError{Stage::Parse, *e};
            root = std::move(std::get<JsonNode>(parsed));
        }
        // The callback can run twice, so it must not use up what it captured.
        if (auto e = edit(root, before.exists)) return EditError{Stage::Edit, *e};
        auto unchanged = [&] {
            if (attempt > 0) return true;  // the edit was redone once; this write goes through
            auto now = read_text(target);
            // Compares existence and full bytes, so creation or deletion counts as a change too. A
            // failed re-read also counts as changed and leads to the second pass.
            return now.ok() && now->exists == before.exists && now->text == before.text;
        };
        auto written =
            replace_file(target, write_json_tree(root), before.exists ? before.mode : 0600, hooks, unchanged);
        if (written) return std::nullopt;
        if (written.error() == "changed") continue;
        return EditError{Stage::Write, written.error()};
    }
}

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

void set_config_write_hooks(ConfigWriteHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

Result<JsonNode> read_mcp_servers_tree() {
    auto path = home_config_path();
    if (!path) return Err{"HOME nicht gesetzt"};
    auto read = read_text(real_config_path(*path));
    if (!read) return Err{"~/.claude.json lesen fehlgeschlagen: " + read.error()};
    if (!read->exists) return JsonNode::object();
    auto parsed = parse_json_tree(read->text);
    if (auto* e = std::get_if<std::string>(&parsed)) return Err{"~/.claude.json parsen fehlgeschlagen: " + *e};
    JsonNode& root = std::get<JsonNode>(parsed);
    if (root.is_object()) {
        // Moving out is fine because the parsed tree is local and ends here. The value may be of
        // any kind, so callers check it.
        if (JsonNode* servers = root.find("mcpServers")) return std::move(*servers);
    }
    return JsonNode::object();
}

Result<std::vector<McpServerInfo>> list_mcp_servers() {
    auto servers = read_mcp_servers_tree();
    if (!servers) return Err{servers.error()};
    std::vector<McpServerInfo> out;
    if (!servers->is_object()) return out;
    for (const auto& [name, entry] : servers->members) {
        // These defaults stay when a field is missing or has the wrong kind. An entry that is just
        // the number 5 is still listed, as stdio with an empty command.
        McpServerInfo info{name, "stdio", "", {}, {}};
        if (entry.is_object()) {
            if (auto* t = entry.find("type"); t && t->kind == JsonNode::Kind::String) info.type = t->text;
            if (auto* c = entry.find("command"); c && c->kind == JsonNode::Kind::String) info.command = c->text;
            // Items that are not strings are skipped: ["-p", 8080] gives only "-p".
            if (auto* a = entry.find("args"); a && a->kind == JsonNode::Kind::Array)
                for (const auto& item : a->items)
                    if (item.kind == JsonNode::Kind::String) info.args.push_back(item.text);
            if (auto* e = entry.find("env"); e && e->is_object())
                for (const auto& [k, v] : e->members)
                    if (v.kind == JsonNode::Kind::String) info.env[k] = v.text;
        }
        out.push_back(std::move(info));
    }
    return out;
}

Result<std::string> add_mcp_server_to_file(const std::string& name, const std::string& command,
                                           const std::vector<std::string>& args,
                                           const std::map<std::string, std::string>& env) {
    auto path = home_config_path();
    if (!path) return Err{"HOME nicht gesetzt"};
    JsonNode entry = JsonNode::object();
    entry.set("type", JsonNode::string("stdio"));
    entry.set("command", JsonNode::string(command));
    JsonNode arg_list;
    // A new node is Null; setting the kind makes an empty argument list come out as [] and not
    // null.
    arg_list.kind = JsonNode::Kind::Array;
    for (const auto& a : args) arg_list.items.push_back(JsonNode::string(a));
    entry.set("args", std::move(arg_list));
    JsonNode env_obj = JsonNode::object();
    for (const auto& [k, v] : env) env_obj.set(k, JsonNode::string(v));
    entry.set("env", std::move(env_obj));

    auto failed = edit_config(*path, false, [&](JsonNode& root, bool) -> std::optional<std::string> {
        if (!root.is_object()) return std::string("Config ist kein Objekt");
        JsonNode* servers = root.find("mcpServers");
        if (!servers) {
            root.set("mcpServers", JsonNode::object());
            // set() returns nothing, so the new member is looked up again to get a pointer into
            // the tree.
            servers = root.find("mcpServers");
        } else if (servers->kind == JsonNode::Kind::Null) {
            *servers = JsonNode::object();
        } else if (!servers->is_object()) {
            return std::string("mcpServers in ~/.claude.json ist kein Objekt");
        }
        // Copied, not moved, because a second pass needs the entry again. An existing server of
        // that name is replaced whole, including fields this program does not write.
        servers->set(name, entry);
        return std::nullopt;
    });
    if (failed) {
        switch (failed->stage) {
            case Stage::Missing:  // not reached: a missing file is created
            case Stage::Read: return Err{"Lesen fehlgeschlagen: " + failed->text};
            case Stage::Parse: return Err{"Parsen fehlgeschlagen: " + failed->text};
            case Stage::Edit: return Err{failed->text};
            case Stage::Write: return Err{"Schreiben fehlgeschlagen: " + failed->text};
        }
    }
    say("✅ MCP-Server '" + name + "' hinzugefügt");
    return "MCP-Server '" + name + "' hinzugefügt";
}

Result<std::string> remove_mcp_server_from_file(const std::string& name) {
    auto path = home_config_path();
    if (!path) return Err{"HOME nicht gesetzt"};
    const std::string not_found = "MCP-Server '" + name + "' nicht gefunden";
    auto failed = edit_config(*path, true, [&](JsonNode& root, bool) -> std::optional<std::string> {
        JsonNode* servers = root.is_object() ? root.find("mcpServers") : nullptr;
        // The order matters: erase runs only on an existing object. Its false result means no such
        // name, and the error stops the cycle before anything is written.
        if (!servers || !servers->is_object() || !servers->erase(name)) return not_found;
        return std::nullopt;
    });
    if (failed) {
        switch (failed->stage) {
            // Reached because this call passes must_exist as true, so removing never creates the
            // file.
            case Stage::Missing: return Err{"~/.claude.json nicht vorhanden"};
            case Stage::Read: return Err{"Lesen fehlgeschlagen: " + failed->text};
            case Stage::Parse: return Err{"Parsen fehlgeschlagen: " + failed->text};
            case Stage::Edit: return Err{failed->text};
            case Stage::Write: return Err{"Schreiben fehlgeschlagen: " + failed->text};
        }
    }
    say("🗑️ MCP-Server '" + name + "' entfernt");
    return "MCP-Server '" + name + "' entfernt";
}

}  // namespace velmora::bridge
