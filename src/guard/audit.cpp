// Audit log rows; see audit.hpp.
#include "guard/audit.hpp"

#include "core/time_format.hpp"
#include "db/database.hpp"
#include "core/uuid.hpp"

#include <array>
#include <iostream>
#include <limits>

namespace velmora {

namespace {

// Turns audit changes into rows of `audit_log` and back, using two lookup tables that tie each
// enum value to its texts. On the way in, add_audit_entry decodes the category and action
// strictly, so an unknown word is refused before the database is locked. On the way out,
// get_audit_log decodes the stored texts leniently, so an unfamiliar word still yields an entry.
// The to_json overloads then shape entries and counts for the reply. No state is kept here between
// calls; each database operation takes the Database lock for itself and holds it until it returns.
struct CategoryInfo {
    AuditCategory value;
    std::string_view input;
    std::string_view stored;
    std::string_view name;
};

// Rows must stand in the order of the AuditCategory enumerators, because the name and stored
// lookups index by the enum's number: Hook is 2 and must find the third row. GuardRail is the one
// row whose input spelling ("guard_rail") differs from its stored one ("guardrail").
constexpr std::array<CategoryInfo, 7> kCategories = {{
    {AuditCategory::GuardRail, "guard_rail", "guardrail", "GuardRail"},
    {AuditCategory::Pattern, "pattern", "pattern", "Pattern"},
    {AuditCategory::Hook, "hook", "hook", "Hook"},
    {AuditCategory::Skill, "skill", "skill", "Skill"},
    {AuditCategory::Setting, "setting", "setting", "Setting"},
    {AuditCategory::MCP, "mcp", "mcp", "MCP"},
    {AuditCategory::Memory, "memory", "memory", "Memory"},
}};

// One text serves as both command argument and column value here, so there is no separate input
// field as in the category table.
struct ActionInfo {
    AuditAction value;
    std::string_view stored;
    std::string_view name;
};

// Indexed by the enum's number as well, so a new action needs its row at the same position as its
// enumerator.
constexpr std::array<ActionInfo, 5> kActions = {{
    {AuditAction::Create, "create", "Create"},
    {AuditAction::Update, "update", "Update"},
    {AuditAction::Delete, "delete", "Delete"},
    {AuditAction::Enable, "enable", "Enable"},
    {AuditAction::Disable, "disable", "Disable"},
}};

OrderedJson optional_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
OrderedJson optional_value(const std::optional<Json>& v) {
    // Json and OrderedJson are separate types, so the value crosses over as text: dumped from one
    // and parsed into the other. An absent value becomes JSON null, which keeps the key present in
    // the reply.
    return v ? OrderedJson::parse(dump_json(*v)) : OrderedJson(nullptr);
}

// A stored JSON text read back: NULL or text that is not JSON both give no value.
std::optional<Json> parse_stored_json(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value instead of a throw, so
    // one damaged text costs only that field and not the whole log query.
    Json v = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// Runs a query whose first column is a single number. A null param means the SQL has no
// placeholder to bind; a query that yields no row counts as 0, while a failed prepare or step is
// passed on as an error.
Result<std::int64_t> count(sqlite::Connection& conn, const char* sql, const std::string* param = nullptr) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return Err{stmt.error()};
    if (param) stmt->bind(1, *param);
    auto row = stmt->step();
    if (!row) return Err{row.error()};
    return *row ? stmt->int64(0) : 0;
}

}  // namespace

std::string_view audit_category_name(AuditCategory c) { return kCategories[static_cast<std::size_t>(c)].name; }
std::string_view audit_category_stored(AuditCategory c) { return kCategories[static_cast<std::size_t>(c)].stored; }
std::string_view audit_action_name(AuditAction a) { return kActions[static_cast<std::size_t>(a)].name; }
std::string_view audit_action_stored(AuditAction a) { return kActions[static_cast<std::size_t>(a)].stored; }

// Compares with the input spelling, so "guard_rail" is accepted and the stored form "guardrail" is
// not.
std::optional<AuditCategory> parse_audit_category_input(std::string_view text) {
    for (const auto& c : kCategories)
        if (c.input == text) return c.value;
    return std::nullopt;
}

std::optional<AuditAction> parse_audit_action_input(std::string_view text) {
    for (const auto& a : kActions)
        if (a.stored == text) return a.value;
    return std::nullopt;
}

AuditCategory read_stored_category(std::string_view text) {
    // The table search below knows only the stored spelling "guardrail". Without this line a row
    // holding "guard_rail" would fall through to Setting.
    if (text == "guard_rail") return AuditCategory::GuardRail;
    for (const auto& c : kCategories)
        if (c.stored == text) return c.value;
    return AuditCategory::Setting;
}

AuditAction read_stored_action(std::string_view text) {
    for (const auto& a : kActions)
        if (a.stored == text) return a.value;
    return AuditAction::Update;
}

void to_json(OrderedJson& j, const AuditEntry& e) {
    j = OrderedJson::object();
    j["id"] = e.id;
    j["timestamp"] = e.timestamp;
    // Replies carry the display name, so a row stored as "guardrail" goes out as "GuardRail".
    j["category"] = audit_category_name(e.category);
    j["action"] = audit_action_name(e.action);
    j["item_id"] = e.item_id;
    j["item_name"] = e.item_name;
    j["old_value"] = optional_value(e.old_value);
    j["new_value"] = optional_value(e.new_value);
    j["reason"] = optional_text(e.reason);
    j["auto_corrected"] = e.auto_corrected;
    j["session_id"] = optional_text(e.session_id);
}

void to_json(OrderedJson& j, const AuditStats& s) {
    j = OrderedJson::object();
    j["total"] = s.total;
    j["auto_corrected"] = s.auto_corrected;
    j["today"] = s.today;
}

// Writes one row and echoes it to the console once the insert has succeeded. The id and timestamp
// are made here, not taken from the caller.
Status add_audit_entry(Database& db, const NewAuditEntry& in) {
    auto category = parse_audit_category_input(in.category);  // the category is decoded first
    if (!category) return Err{"Unbekannte Kategorie: " + in.category};
    auto action = parse_audit_action_input(in.action);
    if (!action) return Err{"Unbekannte Aktion: " + in.action};

    const std::string id = new_uuid_v4();
    const std::string timestamp = now_local_rfc3339();
    std::optional<std::string> old_text, new_text;
    // An explicit JSON null is treated like an absent value: both leave the text empty and store
    // SQL NULL, so they cannot be told apart when read back. A value such as false or 0 is not
    // null and is stored as its JSON text.
    if (in.old_value && !in.old_value->is_null()) old_text = dump_json(*in.old_value);
    if (in.new_value && !in.new_value->is_null()) new_text = dump_json(*in.new_value);

    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn.value()->prepare(
        "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name, old_value, new_value, reason, "
        "auto_corrected, session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return Err{stmt.error()};
    // The bind numbers follow the column list of the INSERT, so a new column needs a change in
    // both. The flag is written as 1 or 0, and get_audit_stats counts the rows equal to 1.
    // session_id is bound to NULL for every row written here.
    stmt->bind(1, id)
        .bind(2, timestamp)
        .bind(3, audit_category_stored(*category))
        .bind(4, audit_action_stored(*action))
        .bind(5, in.item_id)
        .bind(6, in.item_name)
        .bind(7, old_text)
        .bind(8, new_text)
        .bind(9, in.reason)
        .bind(10, in.auto_corrected ? 1 : 0)
        .bind(11, nullptr);
    if (auto r = stmt->run(); !r) return Err{r.error()};
    std::cout << "📋 Audit: " << audit_action_name(*action) << " " << audit_category_name(*category) << " - "
              << in.item_name << std::endl;
    return ok_status();
}

Result<std::vector<AuditEntry>> get_audit_log(Database& db, std::optional<std::uint64_t> limit) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn.value()->prepare(
        "SELECT id, timestamp, category, action, item_id, item_name, old_value, new_value, reason, auto_corrected, "
        "session_id FROM audit_log ORDER BY timestamp DESC LIMIT ?1");
    if (!stmt) return Err{stmt.error()};
    const std::uint64_t n = limit.value_or(50);
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // SQLite reads a negative LIMIT as no limit at all. Without the clamp, the largest unsigned
    // value would turn into -1 and return the whole table; with it, the bound value stays at or
    // above 0, and a limit of 0 gives an empty list.
    stmt->bind(1, static_cast<std::int64_t>(n > max ? max : n));

    std::vector<AuditEntry> entries;
    for (;;) {
        auto more = stmt->step();
        // A failure on any row ends the call with an error, and the entries gathered so far are
        // dropped.
        if (!more) return Err{more.error()};
        if (!*more) break;
        sqlite::Row row(*stmt);
        AuditEntry e;
        e.id = row.text(0);
        e.timestamp = row.text(1);
        e.category = read_stored_category(row.text(2));
        e.action = read_stored_action(row.text(3));
        e.item_id = row.text(4);
        e.item_name = row.text(5);
        e.old_value = parse_stored_json(row.opt_text(6));
        e.new_value = parse_stored_json(row.opt_text(7));
        e.reason = row.opt_text(8);
        std::int64_t flag = row.int64(9);
        e.session_id = row.opt_text(10);
        // Checked once after all columns have been read, and before the flag is interpreted or the
        // entry is kept.
        if (!row.ok()) return Err{*row.error()};
        // The flag must fit a 32-bit integer: 3000000000 fails the whole call, whereas any
        // non-zero value inside the range reads as true.
        if (flag < std::numeric_limits<std::int32_t>::min() || flag > std::numeric_limits<std::int32_t>::max())
            return Err{"Integer " + std::to_string(flag) + " out of range at index 9"};
        e.auto_corrected = flag != 0;
        entries.push_back(std::move(e));
    }
    return entries;
}

Result<AuditStats> get_audit_stats(Database& db) {
    // The stored time stamps begin with the local date, so the day prefix of the shared formatter's
    // local form counts today's rows.
    const std::string today = now_local_rfc3339().substr(0, 10);
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    // This reference is used under the lock held by conn, which stays in scope until the function
    // returns, so the three counts run under one lock.
    sqlite::Connection& c = conn.value().get();
    AuditStats s;
    auto total = count(c, "SELECT COUNT(*) FROM audit_log");
    if (!total) return Err{total.error()};
    auto autos = count(c, "SELECT COUNT(*) FROM audit_log WHERE auto_corrected = 1");
    if (!autos) return Err{autos.error()};
    // The first ten characters are the date, so a day of "2031-04-09" becomes the pattern
    // "2031-04-09%" and matches every time on that day.
    auto day = count(c, "SELECT COUNT(*) FROM audit_log WHERE timestamp LIKE ?1 || '%'", &today);
    if (!day) return Err{day.error()};
    s.total = *total;
    s.auto_corrected = *autos;
    s.today = *day;
    return s;
}

}  // namespace velmora
