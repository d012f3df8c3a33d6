// Sticky context rows: listing, structuring by key prefix, rendering, and the row commands.
#include "context/sticky_context.hpp"

#include "context/row_read.hpp"
#include "core/json_depth.hpp"
#include "core/time_format.hpp"
#include "db/context_schema.hpp"

#include <iostream>
#include <limits>

namespace velmora::context {

namespace {

// Searching backwards from position 0 can only match at the start, so a long string without the
// prefix is not scanned.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Required text member: present and a string.
std::optional<std::string> req_string(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Optional text member: missing or null is none; another type fails the record (false).
bool opt_string(const Json& obj, const char* key, std::optional<std::string>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Row values are page text: nesting past the page limit is no record (and is never copied, since
// copies of JSON values recurse).
Json parse_object(const std::string& text) {
    // The false argument turns parse exceptions off. Malformed text yields a discarded value,
    // which is not an object and so leaves through the next check.
    Json v = Json::parse(text, nullptr, false);
    if (!v.is_object() || exceeds_json_depth(v)) return Json();
    return v;
}

// Writes null for an empty optional instead of leaving the member out, so readers of the JSON find
// the same keys in each record.
template <class T>
void put_opt(OrderedJson& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
    else j[key] = nullptr;
}

}  // namespace

void to_json(OrderedJson& j, const StickyEntry& e) { j = OrderedJson::array({e.key, e.value, e.priority}); }

// Gives nothing for malformed text, a non-object, a missing name or host, or an optional member of
// the wrong type. {"name":"db","host":"h"} is accepted, but adding "db_or_path":5 rejects the
// whole record. Empty strings pass, and unknown members are ignored.
std::optional<CredentialHint> CredentialHint::parse(const std::string& text) {
    const Json v = parse_object(text);
    // parse_object reports its failures as a JSON null, so this one test covers bad syntax, wrong
    // shape and excess depth.
    if (!v.is_object()) return std::nullopt;
    CredentialHint c;
    auto name = req_string(v, "name");
    auto host = req_string(v, "host");
    if (!name || !host) return std::nullopt;
    c.name = *name;
    c.host = *host;
    if (!opt_string(v, "db_or_path", c.db_or_path) || !opt_string(v, "inject_pattern", c.inject_pattern))
        return std::nullopt;
    return c;
}

void to_json(OrderedJson& j, const CredentialHint& c) {
    j = OrderedJson::object();
    j["name"] = c.name;
    j["host"] = c.host;
    put_opt(j, "db_or_path", c.db_or_path);
    put_opt(j, "inject_pattern", c.inject_pattern);
}

// Follows the same rules as CredentialHint::parse, with id and name required. A missing phase or
// directory stays empty here; the fallback wording is chosen only when the block is rendered.
std::optional<ProjectInfo> ProjectInfo::parse(const std::string& text) {
    const Json v = parse_object(text);
    if (!v.is_object()) return std::nullopt;
    ProjectInfo p;
    auto id = req_string(v, "id");
    auto name = req_string(v, "name");
    if (!id || !name) return std::nullopt;
    p.id = *id;
    p.name = *name;
    if (!opt_string(v, "current_phase", p.current_phase) || !opt_string(v, "working_dir", p.working_dir))
        return std::nullopt;
    return p;
}

void to_json(OrderedJson& j, const ProjectInfo& p) {
    j = OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    put_opt(j, "current_phase", p.current_phase);
    put_opt(j, "working_dir", p.working_dir);
}

// The four members are present whatever the rows held: absent single values become null, and empty
// lists become empty arrays.
void to_json(OrderedJson& j, const StickyContext& c) {
    j = OrderedJson::object();
    put_opt(j, "user_info", c.user_info);
    j["active_credentials"] = c.active_credentials;
    if (c.current_project) j["current_project"] = *c.current_project;
    else j["current_project"] = nullptr;
    j["critical_rules"] = c.critical_rules;
}

Result<std::vector<StickyEntry>> list_sticky_rows(sqlite::Connection& conn) {
    // The ascending order matters beyond display: structure_sticky_rows lets later rows replace
    // earlier ones, so changing it can change which project is current.
    auto stmt = conn.prepare("SELECT key, value, priority FROM sticky_context ORDER BY priority ASC");
    if (!stmt) return Err{stmt.error()};
    std::vector<StickyEntry> rows;
    for (;;) {
        // A step has three outcomes: an error, true for a row that can be read, and false at the
        // end of the result. The error must be tested before the inner value is looked at.
        auto more = stmt->step();
        if (!more) return Err{more.error()};
        if (!*more) break;
        auto key = read_text(*stmt, 0);
        if (!key) return Err{key.error()};
        auto value = read_text(*stmt, 1);
        if (!value) return Err{value.error()};
        // The column is read as 64 bits but limited to the 32-bit range, so the cast below cannot
        // change the number.
        auto priority =
            read_int(*stmt, 2, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        if (!priority) return Err{priority.error()};
        rows.push_back({std::move(*key), std::move(*value), static_cast<std::int32_t>(*priority)});
    }
    return rows;
}

// Sorts rows by key, in the order given. Credentials and rules accumulate, while user_info and the
// project keep the last usable value. With valid "project:a" at priority 1 and "project:b" at
// priority 5, b wins; if b does not parse, a stays. Rows that fail to parse or match no key form
// are skipped without an error.
StickyContext structure_sticky_rows(const std::vector<StickyEntry>& rows) {
    StickyContext ctx;
    for (const auto& row : rows) {
        if (row.key == "user_info") {
            ctx.user_info = row.value;
        } else if (starts_with(row.key, "cred:")) {
            if (auto c = CredentialHint::parse(row.value)) ctx.active_credentials.push_back(std::move(*c));
        } else if (starts_with(row.key, "project:")) {
            if (auto p = ProjectInfo::parse(row.value)) ctx.current_project = std::move(*p);
        } else if (starts_with(row.key, "rule:")) {
            ctx.critical_rules.push_back(row.value);
        }
    }
    return ctx;
}

// Collects the lines first and wraps them afterwards, so a context with nothing to show yields no
// empty tags. List headings appear only with at least one entry. A credential "db" on "h" with
// path "main" becomes "- db: h / main"; its inject_pattern is not rendered.
std::string render_critical_context(const StickyContext& ctx) {
    std::vector<std::string> lines;
    if (ctx.user_info) lines.push_back("**User:** " + *ctx.user_info);
    if (const auto& p = ctx.current_project) {
        lines.push_back("**Projekt:** " + p->name + " (Phase: " + p->current_phase.value_or("unbekannt") + ")");
        if (p->working_dir) lines.push_back("**Arbeitsverzeichnis:** " + *p->working_dir);
    }
    if (!ctx.active_credentials.empty()) {
        lines.emplace_back("**Verfügbare Zugänge (NICHT nachfragen!):**");
        for (const auto& c : ctx.active_credentials) {
            std::string line = "- " + c.name + ": " + c.host;
            if (c.db_or_path) line += " / " + *c.db_or_path;
            lines.push_back(std::move(line));
        }
    }
    if (!ctx.critical_rules.empty()) {
        lines.emplace_back("**Kritische Regeln:**");
        for (const auto& r : ctx.critical_rules) lines.push_back("- " + r);
    }
    // This must come before the opening tag is written, since callers are told to expect an empty
    // string when nothing renders.
    if (lines.empty()) return {};
    std::string out = "<critical-context>\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines only; the closing tag brings its own, so no blank line appears
        // before it.
        if (i) out += '\n';
        out += lines[i];
    }
    out += "\n</critical-context>";
    return out;
}

Result<std::vector<StickyEntry>> list_sticky_context(Database& db) {
    // The lock result lives until the function returns, which covers both the schema call and the
    // read, as list_sticky_rows requires.
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    ensure_context_schema(conn->get());
    return list_sticky_rows(conn->get());
}

// Writes the whole row, so leaving out the priority stores 2 even if the key had another priority
// before. The value is not checked against its key prefix: a "cred:" value that does not parse is
// stored, shows up in the plain listing and is dropped from the structured view.
Status set_sticky_context(Database& db, const std::string& key, const std::string& value,
                          std::optional<std::int32_t> priority) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    ensure_context_schema(conn->get());
    const std::string updated_at = now_local_rfc3339();
    auto stmt = conn->get().prepare(
        "INSERT OR REPLACE INTO sticky_context (key, value, priority, updated_at)\nVALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, key).bind(2, value).bind(3, static_cast<std::int64_t>(priority.value_or(2))).bind(4, updated_at);
    if (auto st = stmt->run(); !st) return st;
    // Printed only once the statement has run, so a failed write leaves no success line.
    std::cout << "📌 Sticky Context gesetzt: " << key << std::endl;
    return ok_status();
}

// Matches the exact key, not a prefix. Deleting a key that does not exist is no SQL error, so it
// also prints the line and returns success.
Status remove_sticky_context(Database& db, const std::string& key) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn->get().prepare("DELETE FROM sticky_context WHERE key = ?1");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, key);
    if (auto st = stmt->run(); !st) return st;
    std::cout << "🗑️ Sticky Context entfernt: " << key << std::endl;
    return ok_status();
}

// Takes no lock itself: list_sticky_context acquires and releases it, and the structuring then
// works on the copied rows. Call it without holding the lock.
Result<StickyContext> get_sticky_context(Database& db) {
    auto rows = list_sticky_context(db);
    if (!rows) return Err{rows.error()};
    return structure_sticky_rows(*rows);
}

}  // namespace velmora::context
