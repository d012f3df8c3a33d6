// Memory entries: argument and row forms, the store operations and the summary.
#include "context/memory_store.hpp"

#include "context/row_read.hpp"
#include "core/args.hpp"

#include <iostream>
#include <limits>

namespace velmora::context {

namespace {

// Turns memory entries between three forms: JSON arguments, rows of the memory table and JSON
// replies. Reads share one row reader, `list_memory_entries`, which runs on a connection whose
// lock the caller holds; `list_all_memory_entries` takes that lock, and the flag filters and the
// summary work on the vector it returns. Category names link the forms: `category_name` writes
// them, and two lookups over this array read them back, strict for arguments and lenient for
// stored text. A category absent from the array would be refused as an argument and read back from
// the table as Pattern.
constexpr MemoryCategory kCategories[] = {MemoryCategory::Critical,   MemoryCategory::Pattern,
                                          MemoryCategory::Preference, MemoryCategory::GuardRail,
                                          MemoryCategory::Hook,       MemoryCategory::Skill};

// The comparison is exact, so "critical" is refused where "Critical" is accepted. An unknown name
// raises an error quoting it and listing the accepted names in array order.
MemoryCategory category_from_argument(const Json& v) {
    if (!v.is_string()) throw_invalid_type(v, "a category name");
    const std::string text = v.get<std::string>();
    for (auto c : kCategories)
        if (category_name(c) == text) return c;
    std::string expected;
    for (auto c : kCategories) expected += (expected.empty() ? "`" : ", `") + std::string(category_name(c)) + "`";
    throw ShapeError("unknown variant `" + text + "`, expected one of " + expected);
}

bool argument_flag(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw ShapeError(std::string("missing field `") + key + "`");
    return parse_value<bool>(*it);
}

// `flag` is a pointer to a bool member, so one loop serves both sticky and auto-load. The
// selection happens after the whole table is read: a row that cannot be read fails the call even
// if its flag is off. Table order is kept.
Result<std::vector<MemoryEntry>> filtered(Database& db, bool MemoryEntry::*flag) {
    auto all = list_all_memory_entries(db);
    if (!all) return Err{all.error()};
    std::vector<MemoryEntry> out;
    for (auto& e : *all)
        if (e.*flag) out.push_back(std::move(e));
    return out;
}

}  // namespace

// These strings are also the stored form in the category column. Changing one would make rows
// saved under the old name read back as Pattern.
std::string_view category_name(MemoryCategory c) {
    switch (c) {
        case MemoryCategory::Critical: return "Critical";
        case MemoryCategory::Pattern: return "Pattern";
        case MemoryCategory::Preference: return "Preference";
        case MemoryCategory::GuardRail: return "GuardRail";
        case MemoryCategory::Hook: return "Hook";
        case MemoryCategory::Skill: return "Skill";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it matches the
    // fallback used for stored text.
    return "Pattern";
}

MemoryCategory category_from_stored(std::string_view text) {
    for (auto c : kCategories)
        if (category_name(c) == text) return c;
    return MemoryCategory::Pattern;
}

MemoryEntry MemoryEntry::from_json(const Json& v) {
    FieldReader r(v, "struct MemoryEntry");
    MemoryEntry e;
    e.id = r.req<std::string>("id");
    auto cat = v.find("category");
    // A null category counts as missing, unlike `value` below, where null is a legitimate entry.
    if (cat == v.end() || cat->is_null()) throw ShapeError("missing field `category`");
    e.category = category_from_argument(*cat);
    e.key = r.req<std::string>("key");
    auto value = v.find("value");
    // Only presence is tested, so an explicit null passes and is kept as JSON null.
    if (value == v.end()) throw ShapeError("missing field `value`");
    e.value = *value;
    e.sticky = argument_flag(v, "sticky");
    e.auto_load = argument_flag(v, "auto_load");
    e.last_used = r.opt<std::string>("last_used");
    e.use_count = r.req<std::uint32_t>("use_count");
    return e;
}

void to_json(OrderedJson& j, const MemoryEntry& e) {
    j = OrderedJson::object();
    j["id"] = e.id;
    j["category"] = category_name(e.category);
    j["key"] = e.key;
    // Going through text converts the value to the ordered JSON type, with its members in the same
    // order as in the stored text.
    j["value"] = OrderedJson::parse(compact_value_text(e.value));
    j["sticky"] = e.sticky;
    j["auto_load"] = e.auto_load;
    if (e.last_used) j["last_used"] = *e.last_used;
    else j["last_used"] = nullptr;
    j["use_count"] = e.use_count;
}

std::string compact_value_text(const Json& value) { return dump_json(value); }

void to_json(OrderedJson& j, const MemorySummary& s) {
    j = OrderedJson::object();
    j["total"] = s.total;
    j["sticky"] = s.sticky;
    OrderedJson by = OrderedJson::object();
    // Names come out alphabetically because the source is a `std::map`; a category without entries
    // has no member here.
    for (const auto& [name, n] : s.by_category) by[name] = n;
    j["by_category"] = by;
}

// Columns are read by position, so the SELECT list and the indexes 0 to 7 must change together.
// Any failure returns at once and drops the rows gathered so far.
Result<std::vector<MemoryEntry>> list_memory_entries(sqlite::Connection& conn) {
    auto stmt = conn.prepare("SELECT id, category, key, value, sticky, auto_load, last_used, use_count FROM memory");
    if (!stmt) return Err{stmt.error()};
    constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
    constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
    std::vector<MemoryEntry> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return Err{more.error()};
        if (!*more) break;
        auto id = read_text(*stmt, 0);
        if (!id) return Err{id.error()};
        auto category = read_text(*stmt, 1);
        if (!category) return Err{category.error()};
        auto key = read_text(*stmt, 2);
        if (!key) return Err{key.error()};
        auto value = read_text(*stmt, 3);
        if (!value) return Err{value.error()};
        auto sticky = read_int(*stmt, 4, i32min, i32max);
        if (!sticky) return Err{sticky.error()};
        auto auto_load = read_int(*stmt, 5, i32min, i32max);
        if (!auto_load) return Err{auto_load.error()};
        auto last_used = read_opt_text(*stmt, 6);
        if (!last_used) return Err{last_used.error()};
        // The bounds 0 to 4294967295 are those of the target field, which keeps the narrowing cast
        // below lossless.
        auto use_count = read_int(*stmt, 7, 0, std::numeric_limits<std::uint32_t>::max());
        if (!use_count) return Err{use_count.error()};

        MemoryEntry e;
        e.id = std::move(*id);
        e.category = category_from_stored(*category);
        e.key = std::move(*key);
        // Text that is not exactly one JSON value comes back as a JSON string holding it.
        e.value = Json::parse(*value, nullptr, false);
        // For example, the text `hello` is not JSON and becomes the string "hello", while `42`
        // parses as a number. Saving the first again writes it with its quotes.
        if (e.value.is_discarded()) e.value = Json(std::move(*value));
        // Nonzero means set, so a stored 2 reads as true and is written back as 1 on the next
        // save.
        e.sticky = *sticky != 0;
        e.auto_load = *auto_load != 0;
        e.last_used = std::move(*last_used);
        e.use_count = static_cast<std::uint32_t>(*use_count);
        out.push_back(std::move(e));
    }
    return out;
}

// REPLACE removes a row that conflicts on a unique key and inserts a new one, so `use_count` and
// `last_used` are taken from `e` and not carried over from the old row.
Status save_memory_entry(Database& db, const MemoryEntry& e) {
    std::cout << "🧠 Speichere Memory: " << e.key << " (sticky=" << (e.sticky ? "true" : "false")
              << ", auto_load=" << (e.auto_load ? "true" : "false") << ")" << std::endl;
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn->get().prepare(
        "INSERT OR REPLACE INTO memory (id, category, key, value, sticky, auto_load, last_used, use_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, e.id)
        .bind(2, category_name(e.category))
        .bind(3, e.key)
        .bind(4, compact_value_text(e.value))
        .bind(5, e.sticky ? 1 : 0)
        .bind(6, e.auto_load ? 1 : 0)
        .bind(7, e.last_used)
        .bind(8, static_cast<std::int64_t>(e.use_count));
    return stmt->run();
}

// The reply does not tell whether a row existed: SQLite treats a DELETE that matches nothing as a
// success.
Status delete_memory_entry(Database& db, const std::string& id) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn->get().prepare("DELETE FROM memory WHERE id = ?1");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, id);
    return stmt->run();
}

// The lock is held until all rows are copied out, so callers work on the result without it.
Result<std::vector<MemoryEntry>> list_all_memory_entries(Database& db) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    return list_memory_entries(conn->get());
}

Result<std::vector<MemoryEntry>> get_autoload_memory(Database& db) {
    auto entries = filtered(db, &MemoryEntry::auto_load);
    if (entries) std::cout << "🧠 " << entries->size() << " Auto-Load Einträge für Session-Start" << std::endl;
    return entries;
}

Result<std::vector<MemoryEntry>> get_sticky_memory_entries(Database& db) { return filtered(db, &MemoryEntry::sticky); }

// Three entries, two Critical of which one is sticky and one Hook, give total 3, sticky 1 and
// by_category Critical 2, Hook 1. A row with an unknown stored category counts under Pattern.
Result<MemorySummary> load_memory(Database& db) {
    std::cout << "🧠 Lade Gedächtnis-System..." << std::endl;
    auto entries = list_all_memory_entries(db);
    if (!entries) return Err{entries.error()};
    MemorySummary s;
    for (const auto& e : *entries) {
        ++s.total;
        ++s.by_category[std::string(category_name(e.category))];
        if (e.sticky) ++s.sticky;
    }
    std::cout << "🧠 " << s.total << " Einträge geladen (" << s.sticky << " sticky)" << std::endl;
    return s;
}

}  // namespace velmora::context
