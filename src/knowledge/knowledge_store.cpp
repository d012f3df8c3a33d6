// Knowledge entries: environment settings, row conversion and the entry operations.
#include "knowledge/knowledge_store.hpp"

#include "core/args.hpp"

#include <iostream>
#include <limits>

namespace velmora::knowledge {

namespace {

// Reads the connection settings from the environment, converts knowledge records to and from JSON,
// and runs the SQL against the knowledge table. Apart from the connection test, which opens its
// own connection, each operation hands a lambda to with_knowledge_connection, which opens, runs
// and closes. Result rows travel as typed values through the value_* readers into records, and the
// first value that does not fit ends the operation with an error. Reads go by column position, so
// the select lists and the reading code must change together. Operations share no state; what they
// need comes in with the config.
OrderedJson opt_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

mysql::Settings knowledge_settings_from_env(const EnvLookup& env) {
    auto text = [&](const char* name) { return valid_utf8_or_none(env(name)); };
    mysql::Settings s;
    // The host has no working default: an unset variable gives an empty text, which
    // Connection::open refuses through unusable_settings before it touches the network.
    s.host = text("CLAUDE_MYSQL_HOST").value_or("");
    s.user = text("CLAUDE_MYSQL_USER").value_or("claude");
    // The password stays optional, so unset and empty remain distinct: open passes a null pointer
    // for the first and an empty string for the second.
    s.password = text("CLAUDE_MYSQL_PASS");
    s.database = text("CLAUDE_MYSQL_DB").value_or("claude");
    s.port = 3306;
    return s;
}

mysql::Settings knowledge_settings_from_env() { return knowledge_settings_from_env(process_env_value); }

KnowledgeConfig knowledge_config_from_env() {
    KnowledgeConfig cfg;
    cfg.settings = knowledge_settings_from_env();
    // Connection::open turns the first bound into the connect timeout and the second into both the
    // read and the write timeout of the socket.
    cfg.bounds.connect = kStatementBound;
    cfg.bounds.statement = kStatementBound;
    return cfg;
}

// Absent optional fields are written as null instead of being left out, so a reader finds the same
// eleven keys for every entry.
void to_json(OrderedJson& j, const KnowledgeEntry& e) {
    j = OrderedJson::object();
    j["id"] = e.id;
    j["category"] = e.category;
    j["title"] = e.title;
    j["content"] = e.content;
    j["tags"] = opt_json(e.tags);
    j["priority"] = e.priority;
    j["status"] = e.status;
    j["related_ids"] = opt_json(e.related_ids);
    j["source"] = opt_json(e.source);
    j["created_at"] = e.created_at;
    j["updated_at"] = e.updated_at;
}

void to_json(OrderedJson& j, const KnowledgeSearchHit& h) {
    j = OrderedJson::object();
    // The entry is nested under its own key, not flattened, so the relevance cannot collide with
    // an entry field.
    j["entry"] = h.entry;
    j["relevance"] = h.relevance;
}

void to_json(OrderedJson& j, const KnowledgeCategoryCount& c) {
    j = OrderedJson::object();
    j["name"] = c.name;
    j["count"] = c.count;
}

// Category, title and content are read as required, the rest as optional. An absent priority stays
// empty here; save_knowledge puts in the default. There is no status field to read, because a new
// entry is stored as active.
NewKnowledge NewKnowledge::from_json(const Json& j) {
    FieldReader r(j, "struct NewKnowledge");
    NewKnowledge n;
    n.category = r.req<std::string>("category");
    n.title = r.req<std::string>("title");
    n.content = r.req<std::string>("content");
    n.tags = r.opt<std::string>("tags");
    n.priority = r.opt<std::int32_t>("priority");
    n.source = r.opt<std::string>("source");
    return n;
}

// Strict on purpose of the column kinds: nothing is converted, so a DECIMAL column, which
// fetch_all delivers as text, gives the "keine Ganzzahl" error even when it holds 5. NULL has its
// own message, to tell a missing value from a wrong type.
Result<std::int64_t> value_int(const mysql::Value& v, const char* column) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (std::holds_alternative<std::monostate>(v)) return Err{std::string("Spalte `") + column + "` ist NULL"};
    return Err{std::string("Spalte `") + column + "` ist keine Ganzzahl"};
}

// Date and time columns pass here too, since fetch_all has already formatted them as text.
Result<std::string> value_text(const mysql::Value& v, const char* column) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (std::holds_alternative<std::monostate>(v)) return Err{std::string("Spalte `") + column + "` ist NULL"};
    return Err{std::string("Spalte `") + column + "` ist kein Text"};
}

// NULL is a valid outcome here and becomes an empty optional inside a successful result. It has to
// be caught before value_text, which treats NULL as an error.
Result<std::optional<std::string>> value_opt_text(const mysql::Value& v, const char* column) {
    if (std::holds_alternative<std::monostate>(v)) return std::optional<std::string>{};
    auto t = value_text(v, column);
    if (!t) return Err{t.error()};
    return std::optional<std::string>(std::move(t.value()));
}

// Whole numbers are accepted as well and widened, so an integer 3 reads as 3.0; integers beyond
// 2^53 may lose their last digits.
Result<double> value_real(const mysql::Value& v, const char* column) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (std::holds_alternative<std::monostate>(v)) return Err{std::string("Spalte `") + column + "` ist NULL"};
    return Err{std::string("Spalte `") + column + "` ist keine Zahl"};
}

Result<KnowledgeEntry> knowledge_entry_from_row(const mysql::Row& row) {
    // Guards the fixed indexes 0 to 10 below. Longer rows are let through, because the search
    // appends the relevance as a twelfth column.
    if (row.size() < 11) return Err{"Zeile hat zu wenige Spalten"};
    KnowledgeEntry e;
// Reads one column with the given reader and returns from the whole function on the first error.
// The indexes must follow the order of kEntryColumns: swapping two text columns there would raise
// no error and silently fill the wrong fields.
#define VELMORA_READ(field, fn, idx, name) \
    {                                      \
        auto r = fn(row[idx], name);       \
        if (!r) return Err{r.error()};     \
        e.field = std::move(r.value());    \
    }
    VELMORA_READ(id, value_int, 0, "id")
    VELMORA_READ(category, value_text, 1, "category")
    VELMORA_READ(title, value_text, 2, "title")
    VELMORA_READ(content, value_text, 3, "content")
    VELMORA_READ(tags, value_opt_text, 4, "tags") {
        auto p = value_int(row[5], "priority");
        if (!p) return Err{p.error()};
        // The range is checked while the value is still 64 bits wide. 2147483648 is reported as an
        // error here, whereas the cast alone would turn it into a different number.
        if (p.value() < std::numeric_limits<std::int32_t>::min() ||
            p.value() > std::numeric_limits<std::int32_t>::max())
            return Err{"Spalte `priority` liegt außerhalb von i32"};
        e.priority = static_cast<std::int32_t>(p.value());
    }
    VELMORA_READ(status, value_text, 6, "status")
    VELMORA_READ(related_ids, value_opt_text, 7, "related_ids")
    VELMORA_READ(source, value_opt_text, 8, "source")
    VELMORA_READ(created_at, value_text, 9, "created_at")
    VELMORA_READ(updated_at, value_text, 10, "updated_at")
#undef VELMORA_READ
    return e;
}

// Each operator character is replaced one for one, so the length stays the same: "c++" becomes "c"
// and two blanks. Bytes of multi-byte UTF-8 characters are all above the ASCII range and are never
// touched. A query made only of operators ends up as blanks.
std::string plain_search_words(std::string_view query) {
    std::string out(query);
    for (char& c : out)
        if (std::string_view("+-<>()~*\"@").find(c) != std::string_view::npos) c = ' ';
    return out;
}

mysql::Param limit_param(std::uint64_t limit) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Without the clamp, 2^63 would turn into a negative number, which LIMIT does not accept; it
    // becomes 9223372036854775807 instead. A limit of 0 stays 0 and yields no rows.
    return static_cast<std::int64_t>(limit > max ? max : limit);
}

namespace {

// Takes the outcome of a query directly, so callers can wrap the call and a failed statement
// passes straight through. A single unreadable row discards the whole list; callers never get a
// partial one.
Result<std::vector<KnowledgeEntry>> entries_of(Result<std::vector<mysql::Row>>&& rows) {
    if (!rows) return Err{rows.error()};
    std::vector<KnowledgeEntry> out;
    out.reserve(rows->size());
    for (const auto& row : rows.value()) {
        auto e = knowledge_entry_from_row(row);
        if (!e) return Err{e.error()};
        out.push_back(std::move(e.value()));
    }
    return out;
}

}  // namespace

Result<std::string> test_knowledge_connection(const KnowledgeConfig& cfg) {
    // The lambda gathers every failure into one result, so the log line and the success text below
    // are reached only with a real count. It opens the connection itself to put a prefix before
    // connection errors.
    auto r = [&]() -> Result<std::int64_t> {
        auto conn = mysql::Connection::open(cfg.settings, cfg.bounds);
        if (!conn) return Err{"Verbindungsfehler: " + conn.error()};
        auto rows = conn->query("SELECT COUNT(*) FROM knowledge");
        // Closing before looking at the rows is fine because query has already copied them into
        // values of their own.
        conn->close();
        if (!rows) return Err{rows.error()};
        if (rows->empty() || rows->front().empty()) return std::int64_t{0};
        return value_int(rows->front().front(), "COUNT(*)");
    }();
    if (!r) return Err{r.error()};
    std::cout << "✅ Wissensbasis verbunden: " << r.value() << " Einträge" << std::endl;
    return "Verbunden! " + std::to_string(r.value()) + " Einträge in der Wissensbasis";
}

Result<std::vector<KnowledgeEntry>> get_recent_knowledge(const KnowledgeConfig& cfg,
                                                         const std::optional<std::string>& category,
                                                         std::uint64_t limit) {
    return with_knowledge_connection<std::vector<KnowledgeEntry>>(cfg, [&](mysql::Connection& c) {
        std::string sql = std::string(kEntryColumns) + " FROM knowledge ";
        std::vector<mysql::Param> params;
        // The parameters must be added in the order of the question marks. With a category the
        // list is category, limit; without one it is just the limit. Each SQL fragment ends in a
        // blank so that the next can follow.
        if (category) {
            sql += "WHERE status = 'active' AND category = ? ";
            params.emplace_back(*category);
        } else {
            sql += "WHERE status = 'active' ";
        }
        // Among entries of equal priority the most recently updated comes first.
        sql += "ORDER BY priority ASC, updated_at DESC LIMIT ?";
        params.push_back(limit_param(limit));
        return entries_of(c.query(sql, params));
    });
}

Result<std::vector<KnowledgeCategoryCount>> get_knowledge_categories(const KnowledgeConfig& cfg) {
    return with_knowledge_connection<std::vector<KnowledgeCategoryCount>>(
        cfg, [&](mysql::Connection& c) -> Result<std::vector<KnowledgeCategoryCount>> {
            // Only active entries are counted, so a category without any is missing from the list
            // instead of showing 0. The largest category comes first.
            auto rows = c.query(
                "SELECT category, COUNT(*) as count FROM knowledge WHERE status = 'active' "
                "GROUP BY category ORDER BY count DESC");
            if (!rows) return Err{rows.error()};
            std::vector<KnowledgeCategoryCount> out;
            for (const auto& row : rows.value()) {
                if (row.size() < 2) return Err{"Zeile hat zu wenige Spalten"};
                auto name = value_text(row[0], "category");
                if (!name) return Err{name.error()};
                auto count = value_int(row[1], "count");
                if (!count) return Err{count.error()};
                out.push_back({std::move(name.value()), count.value()});
            }
            return out;
        });
}

Result<std::optional<KnowledgeEntry>> get_knowledge(const KnowledgeConfig& cfg, std::int64_t id) {
    return with_knowledge_connection<std::optional<KnowledgeEntry>>(
        cfg, [&](mysql::Connection& c) -> Result<std::optional<KnowledgeEntry>> {
            // There is no status filter here, unlike in the listings: an entry that is no longer
            // active can still be read by its id.
            auto rows = entries_of(c.query(std::string(kEntryColumns) + " FROM knowledge WHERE id = ?", {id}));
            if (!rows) return Err{rows.error()};
            // An unknown id is a success with an empty optional; an error means that the
            // connection, the statement or the row conversion failed.
            if (rows->empty()) return std::optional<KnowledgeEntry>{};
            return std::optional<KnowledgeEntry>(std::move(rows->front()));
        });
}

Result<std::vector<KnowledgeSearchHit>> search_knowledge(const KnowledgeConfig& cfg, const std::string& query,
                                                         const std::optional<std::string>& category,
                                                         std::uint64_t limit) {
    auto hits = with_knowledge_connection<std::vector<KnowledgeSearchHit>>(
        cfg, [&](mysql::Connection& c) -> Result<std::vector<KnowledgeSearchHit>> {
            // The MATCH expression stands twice because WHERE cannot use the alias relevance from
            // the select list. Each copy has its own question mark.
            std::string sql = std::string(kEntryColumns) +
                              ", MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance "
                              "FROM knowledge WHERE MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) ";
            const std::string words = plain_search_words(query);
            // The words are bound once for the select list and once for WHERE; the category, if
            // given, and then the limit follow in that order.
            std::vector<mysql::Param> params{words, words};
            if (category) {
                sql += "AND category = ? ";
                params.emplace_back(*category);
            }
            // Priority outranks relevance: an entry of priority 1 with relevance 0.2 comes before
            // one of priority 2 with relevance 5.
            sql += "AND status = 'active' ORDER BY priority ASC, relevance DESC LIMIT ?";
            params.push_back(limit_param(limit));
            auto rows = c.query(sql, params);
            if (!rows) return Err{rows.error()};
            std::vector<KnowledgeSearchHit> out;
            for (const auto& row : rows.value()) {
                auto e = knowledge_entry_from_row(row);
                if (!e) return Err{e.error()};
                // The entry conversion has vouched only for eleven columns, so index 11 needs its
                // own check.
                if (row.size() < 12) return Err{"Zeile hat zu wenige Spalten"};
                auto rel = value_real(row[11], "relevance");
                if (!rel) return Err{rel.error()};
                out.push_back({std::move(e.value()), rel.value()});
            }
            return out;
        });
    // Logs the query as typed, not the stripped words, and only after success.
    if (hits) std::cout << "🔍 Wissensbasis-Suche '" << query << "': " << hits->size() << " Treffer" << std::endl;
    return hits;
}

Result<std::int64_t> save_knowledge(const KnowledgeConfig& cfg, const NewKnowledge& entry) {
    auto id = with_knowledge_connection<std::int64_t>(cfg, [&](mysql::Connection& c) -> Result<std::int64_t> {
        // Missing tags or source are bound as SQL NULL, and a missing priority is stored as 2.
        // Both timestamps come from the server's clock and are equal, since NOW() is constant
        // within one statement.
        auto ins = c.execute(
            "INSERT INTO knowledge (category, title, content, tags, priority, status, source, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, 'active', ?, NOW(), NOW())",
            {entry.category, entry.title, entry.content, entry.tags ? mysql::Param(*entry.tags) : mysql::Param(nullptr),
             static_cast<std::int64_t>(entry.priority.value_or(2)),
             entry.source ? mysql::Param(*entry.source) : mysql::Param(nullptr)});
        if (!ins) return Err{ins.error()};
        // The id has to be read inside the body, because the connection that holds it ends with
        // with_knowledge_connection.
        auto last = c.last_insert_id();
        if (!last) return Err{"Keine Insert-ID"};
        return static_cast<std::int64_t>(*last);
    });
    if (id) std::cout << "💾 Wissen gespeichert: " << entry.title << " (ID: " << id.value() << ")" << std::endl;
    return id;
}

}  // namespace velmora::knowledge
