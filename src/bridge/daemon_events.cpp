// Daemon events to UI events: each decoded line is printed where it matters, turned into a UI event
// for every window, and kept in step with the session statistics, the file checkpoints and the
// agent list. Never holds the Database and ClaudeState locks together.
#include "bridge/daemon_events.hpp"

#include "bridge/file_snapshot.hpp"
#include "bridge/mcp_sync.hpp"
#include "bridge/request_lines.hpp"
#include "bridge/turn_ownership.hpp"
#include "core/debug_notation.hpp"
#include "core/line_reader.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "db/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <sstream>
#include <variant>

namespace velmora::bridge {

namespace {

constexpr std::size_t kResponsePreview = 120;

void emit(AppContext& app, std::string_view name, const Json& payload) {
    if (app.events) app.events->emit(name, payload);
}
void emit_null(AppContext& app, std::string_view name) {
    if (app.events) app.events->emit(name);
}

std::optional<std::string> text_at(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The diff view shows at most this much of each side of a change; a bigger change reaches the page
// as its sizes only, never as a text the view would not show.
constexpr std::size_t kDiffViewBytes = std::size_t{512} * 1024;

// A file's text after a change, for the review and the checkpoint. Only a regular file is read and
// opening never blocks: a FIFO or device named by the agent (or a path with a NUL byte) is unreadable
// instead of stopping the reader or filling memory. Unreadable or not UTF-8: empty. Larger than a
// checkpoint keeps: not read, only its size.
struct ContentAfter {
    std::string text;
    std::size_t size = 0;
    bool kept = true;
};

ContentAfter read_content_after(const std::string& path) {
    ContentAfter out;
    RegularFileOpen file = open_regular_file(path);
    if (!file) return out;
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return out;
    if (static_cast<std::size_t>(st.st_size) > kCheckpointMaxBytes) {
        out.size = static_cast<std::size_t>(st.st_size);
        out.kept = false;
        return out;
    }
    std::string text;
    char buf[65536];
    while (text.size() <= kCheckpointMaxBytes) {
        ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return out;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (text.size() > kCheckpointMaxBytes) {  // grew while read
        out.size = text.size();
        out.kept = false;
        return out;
    }
    if (!unicode::is_valid_utf8(text)) return out;
    out.size = text.size();
    out.text = std::move(text);
    return out;
}

// A tool call as the page gets it: a text in its input longer than the diff view shows (the whole
// new content of a written file) is left out, and `inputOmitted` names it with its size in bytes.
Json bounded_tool_start(const Json& payload) {
    auto input = payload.find("input");
    if (input == payload.end() || !input->is_object()) return payload;
    Json omitted = Json::object();
    for (const auto& [key, value] : input->items())
        if (value.is_string() && value.get_ref<const std::string&>().size() > kDiffViewBytes)
            omitted[key] = value.get_ref<const std::string&>().size();
    if (omitted.empty()) return payload;
    Json bounded = payload;
    for (const auto& [key, size] : omitted.items()) bounded["input"][key] = std::string();
    bounded["inputOmitted"] = std::move(omitted);
    return bounded;
}

// A path as printed: a NUL byte shown as "\0" rather than written to the output.
std::string printable_path(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

std::optional<std::int64_t> as_i64(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::shared_ptr<Database> database(AppContext& app) { return app.services.find<Database>(); }

// The active session id when the setting exists (possibly empty); nullopt when missing or unreadable.
std::optional<std::string> active_session_setting(sqlite::Connection& conn) {
    auto v = store::get_setting(conn, "active_session_id");
    if (!v || !v.value()) return std::nullopt;
    return *v.value();
}

void on_ready(AppContext& app, ClaudeState& state) {
    state.log("✅ Claude Bridge bereit");
    emit_null(app, "bridge-ready");
    std::optional<std::string> mode;
    std::optional<std::string> model;
    if (auto db = database(app)) {
        auto stored = [&](const char* key) -> std::optional<std::string> {
            auto v = store::with_lock(*db, [key](sqlite::Connection& conn) { return store::get_setting(conn, key); });
            if (v && v.value()) return *v.value();
            return std::nullopt;
        };
        mode = stored("agent_mode");
        model = stored("claude_model");
    }
    if (mode && *mode != "solo") {
        state.log("🔄 Restore Agent-Modus: " + *mode);
        (void)send_bridge_object(state, "set-mode", Json{{"mode", *mode}});
    }
    // A new daemon starts with its own default model; the user's stored choice goes to it like the mode,
    // or the settings would show a model the agent does not run.
    if (model) {
        state.log("🔄 Restore Modell: " + *model);
        (void)send_bridge_object(state, "set-model", Json{{"model", *model}});
    }
    auto sent = send_mcp_servers(state);
    if (!sent) state.log("⚠️ MCP-Configs senden fehlgeschlagen: " + sent.error());
}

// Runs `edit` on the active session (the `active_session_id` setting) and stores it back; does
// nothing when there is no database, no active session or no such row.
template <class Edit>
void update_active_session(AppContext& app, Edit&& edit) {
    auto db = database(app);
    if (!db) return;
    (void)store::with_lock(*db, [&](sqlite::Connection& conn) -> Status {
        auto active = active_session_setting(conn);
        if (!active || active->empty()) return ok_status();
        auto loaded = store::get_session(conn, *active);
        if (!loaded || !loaded.value()) return ok_status();
        Session s = *loaded.value();
        edit(s);
        return store::update_session(conn, s);
    });
}

void on_result(AppContext& app, const Json& payload) {
    if (auto claude_session = text_at(payload, "session_id")) {
        update_active_session(app, [&](Session& s) {
            if (!s.claude_session_id) s.claude_session_id = *claude_session;
            s.message_count += 1;
            if (auto c = payload.find("cost"); c != payload.end() && c->is_number()) s.cost_usd += c->get<double>();
            if (auto t = payload.find("tokens"); t != payload.end() && t->is_object()) {
                if (auto in = t->find("input"); in != t->end())
                    if (auto n = as_i64(*in)) s.token_input += *n;
                if (auto out = t->find("output"); out != t->end())
                    if (auto n = as_i64(*out)) s.token_output += *n;
            }
        });
    }
    emit(app, "claude-result", payload);
}

void on_session_reset(AppContext& app, ClaudeState& state, const Json& payload) {
    std::optional<std::string> cleared;
    bool stored = false;
    update_active_session(app, [&](Session& s) {
        cleared = std::move(s.claude_session_id);
        s.claude_session_id.reset();
        stored = true;
    });
    if (stored) state.log("🧹 Stale claude_session_id geloescht: " + quoted_debug_optional(cleared));
    emit(app, "session-reset", payload);
}

// Tells the log and the page that a change begins without a way back, and why.
void report_no_checkpoint(AppContext& app, ClaudeState& state, const std::string& tool_id, const std::string& file_path,
                          const std::string& reason) {
    state.log("⚠️ Checkpoint übersprungen: " + printable_path(file_path) + " " + reason +
              " – die Änderung kann nicht rückgängig gemacht werden");
    emit(app, "checkpoint-unavailable",
         Json{{"toolId", tool_id}, {"filePath", file_path}, {"reason", store::cannot_undo_text({file_path, reason})}});
}

// When the line being handled came in at the earliest: from the reader that read it, else now.
timespec announcement_time() {
    if (auto arrived = line_arrived_after()) return *arrived;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void on_checkpoint_before(AppContext& app, ClaudeState& state, const Json& payload) {
    auto file_path = text_at(payload, "filePath");
    if (file_path) {
        std::string tool_id = text_at(payload, "toolId").value_or("");
        std::string tool = text_at(payload, "tool").value_or("");
        // A missing file is a new file: its checkpoint is empty. A file that gives no complete text
        // of its own (not text, too big, unreadable, changing while read, or already changed by the
        // tool, which does not wait for this read) gets no checkpoint, since rejecting the change
        // would write back something else than it held; a gap records why.
        std::optional<std::string> content;
        std::optional<std::string> reason;
        auto read = read_file_snapshot(*file_path, announcement_time());
        if (auto* s = std::get_if<std::string>(&read)) content = std::move(*s);
        else if (const auto& failed = std::get<SnapshotFailure>(read); failed.kind == SnapshotFailure::Kind::missing)
            content = std::string();
        else reason = failed.reason;

        if (auto db = database(app)) {
            (void)store::with_lock(*db, [&](sqlite::Connection& conn) -> Status {
                auto active = active_session_setting(conn);
                if (!active) return ok_status();
                if (!content) return store::record_checkpoint_gap(conn, tool_id, *file_path, *reason);
                if (auto st = store::create_checkpoint(conn, tool_id, *active, tool, *file_path, *content); !st) {
                    reason = "hat keinen Checkpoint, er konnte nicht gespeichert werden (" + st.error() + ")";
                    return st;
                }
                state.log("📸 Checkpoint: " + *file_path + " (" + std::to_string(content->size()) + " Bytes)");
                return ok_status();
            });
        }
        if (reason) report_no_checkpoint(app, state, tool_id, *file_path, *reason);
    }
    emit(app, "checkpoint-before", payload);
}

void on_checkpoint_after(AppContext& app, ClaudeState& state, const Json& payload) {
    auto file_path = text_at(payload, "filePath");
    if (!file_path) return;
    std::string tool_id = text_at(payload, "toolId").value_or("");
    ContentAfter after = read_content_after(*file_path);
    auto db = database(app);
    if (!db) return;
    (void)store::with_lock(*db, [&](sqlite::Connection& conn) -> Status {
        auto cp = store::get_checkpoint(conn, tool_id);
        if (!cp || !cp.value()) return ok_status();
        const std::string& before = cp.value()->content_before;
        const bool shown = after.kept && before.size() <= kDiffViewBytes && after.size <= kDiffViewBytes;
        Json change = Json::object();
        change["contentAfter"] = shown ? after.text : std::string();
        change["contentBefore"] = shown ? before : std::string();
        change["filePath"] = *file_path;
        auto tool = payload.find("tool");
        change["tool"] = tool != payload.end() ? *tool : Json(nullptr);
        change["toolId"] = tool_id;
        if (!shown) {
            change["tooLarge"] = true;
            change["sizeBefore"] = before.size();
            change["sizeAfter"] = after.size;
        }
        emit(app, "file-change", change);
        state.log("📝 Datei-Aenderung: " + *file_path);
        if (!after.kept) return store::complete_checkpoint_without_content(conn, tool_id);
        return store::complete_checkpoint(conn, tool_id, after.text);
    });
}

// A bounded rendering: the daemon may echo secrets, so only the start of the value is printed.
std::string render_result(const std::optional<Json>& result) {
    if (!result) return "None";
    std::string text = dump_json(*result);
    if (text.size() <= kResponsePreview) return text;
    return std::string(unicode::truncate_bytes_floor(text, kResponsePreview)) + "… (" + std::to_string(text.size()) +
           " Bytes)";
}

}  // namespace

void handle_bridge_message(AppContext& app, ClaudeState& state, const BridgeMessage& msg) {
    if (msg.type == "response") {
        if (msg.id) state.log("📬 Response für " + *msg.id + ": " + render_result(msg.result));
        return;
    }
    if (msg.type != "event" || !msg.event || !msg.payload) return;
    const std::string& name = *msg.event;
    const Json& payload = *msg.payload;
    if (!admit_daemon_event(state, name)) return;

    if (name == "text") {
        emit(app, "claude-text", payload);
    } else if (name == "ready") {
        on_ready(app, state);
    } else if (name == "result") {
        on_result(app, payload);
    } else if (name == "tool-start") {
        auto e = tool_event_from_value(payload);
        if (!e) return;
        state.log("🔧 Tool Start: " + e->id + " - " + quoted_debug_optional(e->tool));
        emit(app, "tool-start", bounded_tool_start(payload));
    } else if (name == "tool-end") {
        auto e = tool_event_from_value(payload);
        if (!e) return;
        state.log("✅ Tool Ende: " + e->id + " - " + (e->success == false ? "FEHLER" : "OK"));
        emit(app, "tool-end", payload);
    } else if (name == "all-stopped") {
        state.log("⏹️ Alle Agents gestoppt");
        emit_null(app, "all-stopped");
        auto guard = state.lock();
        if (guard) guard.value()->agents.clear();
    } else if (name == "agent-started" || name == "subagent-start") {
        auto e = agent_event_from_value(payload);
        if (!e) return;
        state.log("🤖 Agent gestartet: " + e->id);
        emit(app, "agent-started", payload);
        AgentInfo info;
        info.id = e->id;
        info.agent_type = e->type.value_or(default_agent_type());
        info.task = e->task.value_or("");
        auto guard = state.lock();
        if (guard) guard.value()->agents.push_back(std::move(info));
    } else if (name == "agent-stopped" || name == "subagent-stop") {
        auto e = agent_event_from_value(payload);
        if (!e) return;
        state.log("⏹️ Agent gestoppt: " + e->id);
        emit(app, "agent-stopped", payload);
        auto guard = state.lock();
        if (guard) remove_agent(guard.value()->agents, e->id);
    } else if (name == "session-reset") {
        on_session_reset(app, state, payload);
    } else if (name == "checkpoint-before") {
        on_checkpoint_before(app, state, payload);
    } else if (name == "checkpoint-after") {
        on_checkpoint_after(app, state, payload);
    } else {
        emit(app, name, payload);
    }
}

void process_bridge_line(AppContext& app, ClaudeState& state, std::string_view line) {
    auto parsed = parse_bridge_message(line);
    if (auto* err = std::get_if<std::string>(&parsed)) {
        state.log("⚠️ Bridge-Nachricht nicht parsbar: " + *err + " — " +
                  std::string(unicode::truncate_bytes_floor(line, 100)));
        return;
    }
    // Runs on a detached reader thread: nothing may escape it, or the program would end.
    try {
        handle_bridge_message(app, state, std::get<BridgeMessage>(parsed));
    } catch (const std::exception& e) {
        state.log(std::string("⚠️ Bridge-Event nicht verarbeitet: ") + e.what());
    }
}

}  // namespace velmora::bridge
