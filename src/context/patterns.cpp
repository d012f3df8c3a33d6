// Learned patterns: argument and row forms, saving, and the case-insensitive trigger match.
#include "context/patterns.hpp"

#include "context/row_read.hpp"
#include "core/args.hpp"
#include "core/unicode.hpp"

#include <iostream>
#include <limits>

namespace velmora::context {

// Converts learned patterns between JSON and rows of the patterns table, and looks up the one that
// fits an error message. `save_pattern` writes a whole pattern as one row; `detect_issue` reads
// all rows back under the database lock, then returns the first whose trigger text occurs in the
// message, ignoring case. The query sets no order, so which of several fitting patterns wins
// depends on the order in which the database delivers them.
Pattern Pattern::from_json(const Json& v) {
    FieldReader r(v, "struct Pattern");
    Pattern p;
    p.id = r.req<std::string>("id");
    p.name = r.req<std::string>("name");
    p.description = r.req<std::string>("description");
    // The JSON member is called "trigger", while the field and the column are `trigger_text`;
    // `to_json` uses the same short name.
    p.trigger_text = r.req<std::string>("trigger");
    p.old_approach = r.req<std::string>("old_approach");
    p.new_approach = r.req<std::string>("new_approach");
    p.reason = r.req<std::string>("reason");
    p.occurrence_count = r.req<std::uint32_t>("occurrence_count");
    p.auto_corrected = r.req<bool>("auto_corrected");
    p.created_at = r.req<std::string>("created_at");
    p.updated_at = r.req<std::string>("updated_at");
    return p;
}

void to_json(OrderedJson& j, const Pattern& p) {
    j = OrderedJson::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["description"] = p.description;
    j["trigger"] = p.trigger_text;
    j["old_approach"] = p.old_approach;
    j["new_approach"] = p.new_approach;
    j["reason"] = p.reason;
    j["occurrence_count"] = p.occurrence_count;
    j["auto_corrected"] = p.auto_corrected;
    j["created_at"] = p.created_at;
    j["updated_at"] = p.updated_at;
}

// On a unique-key conflict the old row is replaced as a whole, so `occurrence_count` and
// `created_at` come from `p`; nothing is added up or preserved here.
Status save_pattern(Database& db, const Pattern& p) {
    std::cout << "📝 Speichere Vorgehensweise: " << p.name << std::endl;
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn->get().prepare(
        "INSERT OR REPLACE INTO patterns (id, name, description, trigger_text, old_approach, new_approach, reason, "
        "occurrence_count, auto_corrected, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, p.id)
        .bind(2, p.name)
        .bind(3, p.description)
        .bind(4, p.trigger_text)
        .bind(5, p.old_approach)
        .bind(6, p.new_approach)
        .bind(7, p.reason)
        .bind(8, static_cast<std::int64_t>(p.occurrence_count))
        .bind(9, p.auto_corrected ? 1 : 0)
        .bind(10, p.created_at)
        .bind(11, p.updated_at);
    return stmt->run();
}

Result<std::optional<Pattern>> detect_issue(Database& db, const std::string& error_message, const std::string&) {
    // Only the logged preview is shortened, at a character boundary; the match below uses the full
    // message.
    std::cout << "🔍 Prüfe auf bekannte Probleme: " << unicode::truncate_bytes_floor(error_message, kIssuePreviewBytes)
              << std::endl;
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    auto stmt = conn->get().prepare(
        "SELECT id, name, description, trigger_text, old_approach, new_approach, reason, occurrence_count, "
        "auto_corrected, created_at, updated_at FROM patterns");
    if (!stmt) return Err{stmt.error()};

    // `has_trigger` keeps a NULL trigger apart from an empty one, since both leave `trigger_text`
    // empty.
    struct Row {
        Pattern pattern;
        bool has_trigger;
    };
    // All rows are read before any is compared, so an unreadable row fails the call even when an
    // earlier one would have matched.
    std::vector<Row> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return Err{more.error()};
        if (!*more) break;
        Row row{{}, true};
        Pattern& p = row.pattern;
        // Columns the schema lets be NULL (never written so by this program) read as empty text; a
        // NULL trigger must not turn into the empty trigger that matches everything.
        std::string* optional_columns[] = {nullptr,         nullptr,         &p.description, &p.trigger_text,
                                           &p.old_approach, &p.new_approach, &p.reason};
        auto id = read_text(*stmt, 0);
        if (!id) return Err{id.error()};
        p.id = std::move(*id);
        auto name = read_text(*stmt, 1);
        if (!name) return Err{name.error()};
        p.name = std::move(*name);
        // The pointer array is indexed by column number; its first two slots are null because id
        // and name are read separately above, so the loop must start at 2. The pointers refer into
        // `row`, which is why it is moved into `rows` only after the loop.
        for (int col = 2; col <= 6; ++col) {
            auto t = read_opt_text(*stmt, col);
            if (!t) return Err{t.error()};
            // The outer level is the read result, the inner one is empty for NULL; in that case
            // the field keeps its empty default.
            if (*t) *optional_columns[col] = std::move(**t);
            else if (col == 3) row.has_trigger = false;
        }
        // The upper bound is the largest 32-bit unsigned value, so the cast below loses nothing.
        auto count = read_int(*stmt, 7, 0, std::numeric_limits<std::uint32_t>::max());
        if (!count) return Err{count.error()};
        p.occurrence_count = static_cast<std::uint32_t>(*count);
        auto corrected =
            read_int(*stmt, 8, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        if (!corrected) return Err{corrected.error()};
        p.auto_corrected = *corrected != 0;
        auto created = read_text(*stmt, 9);
        if (!created) return Err{created.error()};
        p.created_at = std::move(*created);
        auto updated = read_text(*stmt, 10);
        if (!updated) return Err{updated.error()};
        p.updated_at = std::move(*updated);
        rows.push_back(std::move(row));
    }

    // The message is lowered once, each trigger as it is compared. Trigger "Timeout" fits
    // "Connection TIMEOUT after 30s", since "timeout" is found at offset 11 of the lowered
    // message.
    const std::string message = unicode::to_lower_full(error_message);
    for (auto& row : rows) {
        if (!row.has_trigger) continue;
        // This is a plain substring test without word boundaries: the trigger "port" also fits a
        // message containing "report".
        if (message.find(unicode::to_lower_full(row.pattern.trigger_text)) != std::string::npos)
            return std::optional<Pattern>(std::move(row.pattern));
    }
    // No match is a successful result holding an empty optional, distinct from the database errors
    // returned above.
    return std::optional<Pattern>();
}

}  // namespace velmora::context
