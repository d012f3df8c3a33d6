// ~/.claude.json: the number-keeping tree, its pretty writer, the atomic rewrite and the MCP server
// list operations on it.
#include "bridge/mcp_config.hpp"

#include "bridge/protocol.hpp"
#include "core/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace velmora::bridge {

namespace fs = std::filesystem;

// ---- the tree -------------------------------------------------------------------------------------

namespace {

auto member_lower_bound(std::vector<std::pair<std::string, JsonNode>>& m, std::string_view key) {
    return std::lower_bound(m.begin(), m.end(), key,
                            [](const auto& p, std::string_view k) { return std::string_view(p.first) < k; });
}

}  // namespace

JsonNode* JsonNode::find(std::string_view key) {
    auto it = member_lower_bound(members, key);
    return it != members.end() && it->first == key ? &it->second : nullptr;
}

const JsonNode* JsonNode::find(std::string_view key) const { return const_cast<JsonNode*>(this)->find(key); }

void JsonNode::set(const std::string& key, JsonNode value) {
    auto it = member_lower_bound(members, key);
    if (it != members.end() && it->first == key)
        it->second = std::move(value);
    else
        members.emplace(it, key, std::move(value));
}

bool JsonNode::erase(std::string_view key) {
    auto it = member_lower_bound(members, key);
    if (it == members.end() || it->first != key) return false;
    members.erase(it);
    return true;
}

Json JsonNode::to_json() const {
    switch (kind) {
        case Kind::Null: return nullptr;
        case Kind::Boolean: return boolean;
        case Kind::Number: return Json::parse(text);
        case Kind::String: return text;
        case Kind::Array: {
            Json a = Json::array();
            for (const auto& i : items) a.push_back(i.to_json());
            return a;
        }
        case Kind::Object: {
            Json o = Json::object();
            for (const auto& [k, v] : members) o[k] = v.to_json();
            return o;
        }
    }
    return nullptr;
}

namespace {

// Builds the tree from text the strict document reader has already accepted, so it only has to
// find token bounds; strings are decoded by the stock parser from their exact token.
class TreeBuilder {
public:
    explicit TreeBuilder(std::string_view t) : t_(t) {}

    JsonNode value() {
        ws();
        JsonNode n;
        char c = t_[p_];
        if (c == '{') {
            n.kind = JsonNode::Kind::Object;
            ++p_;
            ws();
            if (t_[p_] == '}') { ++p_; return n; }
            for (;;) {
                ws();
                std::string key = string_token();
                ws();
                ++p_;  // ':'
                n.set(key, value());
                ws();
                if (t_[p_++] == '}') return n;
            }
        }
        if (c == '[') {
            n.kind = JsonNode::Kind::Array;
            ++p_;
            ws();
            if (t_[p_] == ']') { ++p_; return n; }
            for (;;) {
                n.items.push_back(value());
                ws();
                if (t_[p_++] == ']') return n;
            }
        }
        if (c == '"') {
            n.kind = JsonNode::Kind::String;
            n.text = string_token();
            return n;
        }
        if (t_.substr(p_, 4) == "true") { p_ += 4; n.kind = JsonNode::Kind::Boolean; n.boolean = true; return n; }
        if (t_.substr(p_, 5) == "false") { p_ += 5; n.kind = JsonNode::Kind::Boolean; return n; }
        if (t_.substr(p_, 4) == "null") { p_ += 4; return n; }
        std::size_t start = p_;
        while (p_ < t_.size() && std::string_view("+-0123456789.eE").find(t_[p_]) != std::string_view::npos) ++p_;
        n.kind = JsonNode::Kind::Number;
        n.text = std::string(t_.substr(start, p_ - start));
        return n;
    }

private:
    void ws() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    std::string string_token() {
        std::size_t start = p_++;
        while (t_[p_] != '"') p_ += t_[p_] == '\\' ? 2 : 1;
        ++p_;
        return Json::parse(t_.substr(start, p_ - start)).get<std::string>();
    }

    std::string_view t_;
    std::size_t p_ = 0;
};

void write_node(const JsonNode& n, std::string& out, int depth) {
    auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
    switch (n.kind) {
        case JsonNode::Kind::Null: out += "null"; return;
        case JsonNode::Kind::Boolean: out += n.boolean ? "true" : "false"; return;
        case JsonNode::Kind::Number: out += n.text; return;
        case JsonNode::Kind::String: out += dump_json(Json(n.text)); return;
        case JsonNode::Kind::Array:
            if (n.items.empty()) { out += "[]"; return; }
            out += "[\n";
            for (std::size_t i = 0; i < n.items.size(); ++i) {
                indent(depth + 1);
                write_node(n.items[i], out, depth + 1);
                out += i + 1 < n.items.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += ']';
            return;
        case JsonNode::Kind::Object:
            if (n.members.empty()) { out += "{}"; return; }
            out += "{\n";
            for (std::size_t i = 0; i < n.members.size(); ++i) {
                indent(depth + 1);
                out += dump_json(Json(n.members[i].first));
                out += ": ";
                write_node(n.members[i].second, out, depth + 1);
                out += i + 1 < n.members.size() ? ",\n" : "\n";
            }
            indent(depth);
            out += '}';
            return;
    }
}

}  // namespace

std::variant<JsonNode, std::string> parse_json_tree(std::string_view text) {
    auto checked = parse_json_document(text);
    if (auto* err = std::get_if<std::string>(&checked)) return *err;
    try {
        return TreeBuilder(text).value();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::string write_json_tree(const JsonNode& root) {
    std::string out;
    write_node(root, out, 0);
    return out;
}

OrderedJson McpServerInfo::to_json() const {
    OrderedJson e = OrderedJson::object();
    for (const auto& [k, v] : env) e[k] = v;
    return OrderedJson{{"name", name}, {"type", type}, {"command", command}, {"args", args}, {"env", e}};
}

// ---- the file -------------------------------------------------------------------------------------

namespace {

std::mutex g_hooks_mutex;
ConfigWriteHooks g_hooks;

ConfigWriteHooks current_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

// Our own read-modify-write cycles never overlap; the agent's writes are caught by the re-check
// before the rename.
std::mutex g_rewrite_mutex;

std::optional<fs::path> home_config_path() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return std::nullopt;
    return fs::path(home) / ".claude.json";
}

// The file we actually rewrite: a symlinked dotfile is followed to its real place, so the rename
// replaces the target and the link stays.
fs::path real_config_path(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path : real;
}

struct FileText {
    bool exists = false;
    std::string text;
    mode_t mode = 0600;
};

// The file's bytes, or nothing when it does not exist; an error is errno's text.
Result<FileText> read_text(const fs::path& path) {
    FileText f;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return f;
        return Err{os_error_text(errno)};
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) f.mode = st.st_mode & 07777;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return Err{os_error_text(e)};
        }
        if (n == 0) break;
        f.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    f.exists = true;
    if (!is_valid_utf8(f.text)) return Err{"stream did not contain valid UTF-8"};
    return f;
}

int write_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes `text` to a temp file beside `target` with `mode`, syncs it and renames it over the
// target. Until the rename the old file is untouched; a failure removes the temp file.
Status replace_file(const fs::path& target, const std::string& text, mode_t mode, const ConfigWriteHooks& hooks,
                    const std::function<bool()>& still_unchanged) {
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Err{os_error_text(errno)};
    auto fail = [&](int err) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return Err{os_error_text(err)};
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    int err = hooks.write ? hooks.write(fd, text) : write_all_fd(fd, text);
    if (err) return fail(err);
    if (::fsync(fd) != 0) return fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    if (hooks.before_rename) hooks.before_rename();
    if (!still_unchanged()) {
        ::unlink(tmpl.c_str());
        return Err{"changed"};
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(errno);
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ok_status();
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
    const fs::path target = real_config_path(path);
    const ConfigWriteHooks hooks = current_hooks();
    for (int attempt = 0;; ++attempt) {
        auto read = read_text(target);
        if (!read) return EditError{Stage::Read, read.error()};
        const FileText& before = read.value();
        if (!before.exists && must_exist) return EditError{Stage::Missing, ""};
        JsonNode root = JsonNode::object();
        if (before.exists) {
            auto parsed = parse_json_tree(before.text);
            if (auto* e = std::get_if<std::string>(&parsed)) return EditError{Stage::Parse, *e};
            root = std::move(std::get<JsonNode>(parsed));
        }
        if (auto e = edit(root, before.exists)) return EditError{Stage::Edit, *e};
        auto unchanged = [&] {
            if (attempt > 0) return true;  // the edit was redone once; this write goes through
            auto now = read_text(target);
            return now.ok() && now->exists == before.exists && now->text == before.text;
        };
        auto written = replace_file(target, write_json_tree(root), before.exists ? before.mode : 0600, hooks, unchanged);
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
        McpServerInfo info{name, "stdio", "", {}, {}};
        if (entry.is_object()) {
            if (auto* t = entry.find("type"); t && t->kind == JsonNode::Kind::String) info.type = t->text;
            if (auto* c = entry.find("command"); c && c->kind == JsonNode::Kind::String) info.command = c->text;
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
            servers = root.find("mcpServers");
        } else if (servers->kind == JsonNode::Kind::Null) {
            *servers = JsonNode::object();
        } else if (!servers->is_object()) {
            return std::string("mcpServers in ~/.claude.json ist kein Objekt");
        }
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
        if (!servers || !servers->is_object() || !servers->erase(name)) return not_found;
        return std::nullopt;
    });
    if (failed) {
        switch (failed->stage) {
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
