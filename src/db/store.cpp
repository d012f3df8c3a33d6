// Store operations: one prepared statement sequence per call, rows mapped with the store's type
// rules, SQLite's error texts passed on unchanged.
#include "db/store.hpp"

#include "core/time_format.hpp"
#include "core/utf8.hpp"
#include "db/json_writer.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace velmora::store {

namespace {

// Holds the SQL for settings, sessions, messages, checkpoints, projects and monitor events, as
// functions over a connection the caller has already secured. The usual path is prepare, bind by
// number, then run() for writes, or collect() or first() for reads, which map each row with a
// *_from_row function and fail on a column of the wrong type. These mappers read by position, so a
// SELECT list and its mapper must change together. The two macros return early with the error;
// VTRY_PREPARE expands to several statements and declares a variable, so it needs a braced scope.
// Message readers share one order, timestamp then id, on which paging and compaction depend.
#define VTRY_PREPARE(var, conn, sql)                                    \
    auto var##_prepared = (conn).prepare(sql);                          \
    if (!var##_prepared) return std::move(var##_prepared).take_error(); \
    auto& var = *var##_prepared  // NOLINT(bugprone-macro-parentheses): var is the name it declares

// The do/while makes the macro a single statement, and the local copy evaluates expr only once.
#define VTRY_STATUS(expr)                                       \
    do {                                                        \
        auto vtry_st_ = (expr);                                 \
        if (!vtry_st_) return std::move(vtry_st_).take_error(); \
    } while (0)

// Every row mapped, or the first step / mapping error.
template <class T, class Map>
Result<std::vector<T>> collect(sqlite::Statement& st, Map map) {
    std::vector<T> out;
    for (;;) {
        auto more = st.step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        // A fresh Row for each step keeps an error tied to the row it came from.
        sqlite::Row row(st);
        T value = map(row);
        // The value is checked before it is stored. One bad row fails the whole call, and rows
        // gathered so far are dropped, so callers never get a partial list.
        if (!row.ok()) return Err{*row.error()};
        out.push_back(std::move(value));
    }
    return out;
}

// The first row mapped, absent when there is none.
template <class T, class Map>
Result<std::optional<T>> first(sqlite::Statement& st, Map map) {
    // Only one step is taken, so further rows are neither read nor reported. The statement stays
    // open until its scope ends, which is why several callers give it a block of its own.
    auto more = st.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return std::optional<T>{};
    sqlite::Row row(st);
    T value = map(row);
    if (!row.ok()) return Err{*row.error()};
    return std::optional<T>(std::move(value));
}

// One integer of a single-value statement.
Result<std::int64_t> single_int(sqlite::Connection& conn, const char* sql) {
    VTRY_PREPARE(st, conn, sql);
    auto v = first<std::int64_t>(st, [](sqlite::Row& r) { return r.int64(0); });
    if (!v) return std::move(v).take_error();
    if (!v->has_value()) return Err{"Query returned no rows"};
    return **v;
}

// The indexes follow kSessionColumns. A mismatched column does not stop the mapping: it yields a
// default and leaves an error in r, which collect() and first() check afterwards.
Session session_from_row(sqlite::Row& r) {
    Session s;
    s.id = r.text(0);
    s.claude_session_id = r.opt_text(1);
    s.title = r.text(2);
    s.working_dir = r.opt_text(3);
    s.message_count = r.int64(4);
    s.token_input = r.int64(5);
    s.token_output = r.int64(6);
    s.cost_usd = r.real(7);
    s.status = r.text(8);
    s.created_at = r.text(9);
    s.updated_at = r.text(10);
    s.last_message = r.opt_text(11);
    return s;
}

ChatMessage chat_message_from_row(sqlite::Row& r) {
    // Braced initializers are evaluated from left to right, so the first error belongs to the
    // leftmost bad column. The order has to match both the SELECT list and the fields of
    // ChatMessage.
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5), r.text(6)};
}

Checkpoint checkpoint_from_row(sqlite::Row& r) {
    // content_after alone is optional, since a checkpoint has none until it is completed, or when
    // it was completed without content.
    return {r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5), r.text(6), r.text(7)};
}

Project project_from_row(sqlite::Row& r) {
    return {r.text(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.text(5), r.text(6), r.int64(7)};
}

MonitorEvent monitor_event_from_row(sqlite::Row& r) {
    return {r.text(0),     r.text(1),     r.text(2),      r.text(3),    r.opt_text(4),
            r.opt_text(5), r.opt_text(6), r.opt_int64(7), r.opt_text(8)};
}

// Shared by get_session and list_sessions, which append their own WHERE and ORDER BY.
// session_from_row depends on this column order.
constexpr const char* kSessionColumns =
    "SELECT id, claude_session_id, title, working_dir, message_count, token_input, token_output, cost_usd, "
    "status, created_at, updated_at, last_message FROM sessions";

constexpr const char* kMonitorColumns =
    "SELECT id, timestamp, event_type, summary, details, agent_id, session_id, duration_ms, error "
    "FROM monitor_events";

// Ids per DELETE of a compaction: far below SQLite's host-parameter limit.
constexpr std::size_t kDeleteChunk = 500;

}  // namespace

// ---- Settings ----

Result<std::optional<std::string>> get_setting(sqlite::Connection& conn, const std::string& key) {
    // A missing key gives an empty optional, while a stored empty value gives a present "". A
    // value that is not text is an error.
    VTRY_PREPARE(st, conn, "SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    return first<std::string>(st, [](sqlite::Row& r) { return r.text(0); });
}

Status set_setting(sqlite::Connection& conn, const std::string& key, const std::string& value) {
    const std::string now = now_local_rfc3339();
    // Replaces the row of an existing key. No transaction is opened here, so the write joins one
    // the caller already holds, as in create_session.
    VTRY_PREPARE(st, conn, "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)");
    st.bind(1, key).bind(2, value).bind(3, now);
    return st.run();
}

Result<std::vector<std::pair<std::string, std::string>>> list_settings(sqlite::Connection& conn) {
    VTRY_PREPARE(st, conn, "SELECT key, value FROM settings");
    return collect<std::pair<std::string, std::string>>(
        st, [](sqlite::Row& r) { return std::pair<std::string, std::string>(r.text(0), r.text(1)); });
}

// ---- Sessions ----

Result<std::optional<Session>> get_session(sqlite::Connection& conn, const std::string& id) {
    VTRY_PREPARE(st, conn, std::string(kSessionColumns) + " WHERE id = ?1");
    st.bind(1, id);
    return first<Session>(st, session_from_row);
}

// working_dir and created_at are not written, so they stay as they were at creation. The
// updated_at inside s is ignored in favour of the current time. An id without a row changes
// nothing and still returns success.
Status update_session(sqlite::Connection& conn, const Session& s) {
    const std::string now = now_local_rfc3339();
    VTRY_PREPARE(st, conn,
                 "UPDATE sessions SET claude_session_id = ?2, title = ?3, message_count = ?4, token_input = ?5, "
                 "token_output = ?6, cost_usd = ?7, status = ?8, updated_at = ?9, last_message = ?10 WHERE id = ?1");
    // The numbers refer to ?1 to ?10, not to the order in the SQL text: the id is ?1 although it
    // stands last.
    st.bind(1, s.id)
        .bind(2, s.claude_session_id)
        .bind(3, s.title)
        .bind(4, s.message_count)
        .bind(5, s.token_input)
        .bind(6, s.token_output)
        .bind(7, s.cost_usd)
        .bind(8, s.status)
        .bind(9, now)
        .bind(10, s.last_message);
    return st.run();
}

// A plain INSERT, unlike save_message: a conflict with an existing row is an error and overwrites
// nothing. Both timestamps are taken from s.
Status insert_session(sqlite::Connection& conn, const Session& s) {
    VTRY_PREPARE(st, conn,
                 "INSERT INTO sessions (id, claude_session_id, title, working_dir, message_count, token_input, "
                 "token_output, cost_usd, status, created_at, updated_at, last_message) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    st.bind(1, s.id)
        .bind(2, s.claude_session_id)
        .bind(3, s.title)
        .bind(4, s.working_dir)
        .bind(5, s.message_count)
        .bind(6, s.token_input)
        .bind(7, s.token_output)
        .bind(8, s.cost_usd)
        .bind(9, s.status)
        .bind(10, s.created_at)
        .bind(11, s.updated_at)
        .bind(12, s.last_message);
    return st.run();
}

// SQLite reads a negative LIMIT as no limit, and 0 gives an empty list.
Result<std::vector<Session>> list_sessions(sqlite::Connection& conn, const std::optional<std::string>& working_dir,
                                           std::int64_t limit) {
    if (working_dir) {
        // Two separate statements are used because an absent directory means no filter, whereas
        // comparing working_dir with NULL would match no row.
        VTRY_PREPARE(st, conn,
                     std::string(kSessionColumns) + " WHERE working_dir = ?1 ORDER BY updated_at DESC LIMIT ?2");
        st.bind(1, *working_dir).bind(2, limit);
        return collect<Session>(st, session_from_row);
    }
    VTRY_PREPARE(st, conn, std::string(kSessionColumns) + " ORDER BY updated_at DESC LIMIT ?1");
    st.bind(1, limit);
    return collect<Session>(st, session_from_row);
}

Status delete_session(sqlite::Connection& conn, const std::string& id) {
    // Messages and session go together: if either delete fails, the return triggers the rollback
    // and both remain. The caller must not have a transaction open, because BEGIN cannot nest.
    sqlite::Transaction tx(conn);
    VTRY_STATUS(tx.begun());
    // clear_messages opens no transaction of its own and can therefore run inside this one.
    VTRY_STATUS(clear_messages(conn, id));
    {
        VTRY_PREPARE(st, conn, "DELETE FROM sessions WHERE id = ?1");
        st.bind(1, id);
        VTRY_STATUS(st.run());
    }
    return tx.commit();
}

// Touches only the counters and updated_at, so title, status and last_message written elsewhere
// are left alone.
Status update_session_stats(sqlite::Connection& conn, const std::string& id, std::int64_t token_input,
                            std::int64_t token_output, double cost_usd, std::int32_t message_count) {
    const std::string now = now_utc_rfc3339();
    VTRY_PREPARE(st, conn,
                 "UPDATE sessions SET token_input = ?1, token_output = ?2, cost_usd = ?3, message_count = ?4, "
                 "updated_at = ?5 WHERE id = ?6");
    st.bind(1, token_input).bind(2, token_output).bind(3, cost_usd).bind(4, message_count).bind(5, now).bind(6, id);
    return st.run();
}

// ---- Chat messages ----

Status save_message(sqlite::Connection& conn, const ChatMessage& m) {
    // Saving an id again replaces the whole earlier message, so model or agent_id passed as absent
    // become NULL even if they were set before.
    VTRY_PREPARE(st, conn,
                 "INSERT OR REPLACE INTO messages (id, session_id, role, content, model, agent_id, timestamp)\n"
                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    st.bind(1, m.id)
        .bind(2, m.session_id)
        .bind(3, m.role)
        .bind(4, m.content)
        .bind(5, m.model)
        .bind(6, m.agent_id)
        .bind(7, m.timestamp);
    return st.run();
}

Result<std::vector<ChatMessage>> load_messages(sqlite::Connection& conn, const std::string& session_id) {
    // The id breaks ties between equal timestamps. Without it such messages could change places
    // between two queries, and pages or a compaction could repeat or skip one.
    VTRY_PREPARE(st, conn,
                 "SELECT id, session_id, role, content, model, agent_id, timestamp\n"
                 "             FROM messages WHERE session_id = ?1 ORDER BY timestamp ASC, id ASC");
    st.bind(1, session_id);
    return collect<ChatMessage>(st, chat_message_from_row);
}

namespace {

// The largest buffer a guess from the first row may reserve; past it the real total is summed.
constexpr std::uint64_t kTrustedGuessBytes = std::uint64_t{64} << 20;

// Appends the current row of a SELECT of the seven message columns as one JSON object, with the
// same rules as chat_message_from_row: text columns must hold text, model/agent_id may be NULL.
Status append_message_row_json(sqlite::Statement& st, std::string& out) {
    // All seven types are checked before anything is appended, so a bad row adds no partial object
    // to out. The required columns come first and are reported first.
    for (int col : {0, 1, 2, 3, 6})
        if (st.column_type(col) != SQLITE_TEXT) return Err{st.column_type_error(col)};
    for (int col : {4, 5})
        if (st.column_type(col) != SQLITE_TEXT && st.column_type(col) != SQLITE_NULL)
            return Err{st.column_type_error(col)};
    // The views point into SQLite's memory and hold only until the next step, so they are written
    // out at once. A NULL reads as an empty view here, hence the separate type test that passes
    // nullptr for it.
    const std::string_view model = st.text_view(4), agent = st.text_view(5);
    append_chat_message_json(out, st.text_view(0), st.text_view(1), st.text_view(2), st.text_view(3),
                             st.column_type(4) == SQLITE_NULL ? nullptr : &model,
                             st.column_type(5) == SQLITE_NULL ? nullptr : &agent, st.text_view(6));
    return ok_status();
}

// The reply's size from the rows' real bytes: every text plus the keys and quotes of each object.
Result<std::uint64_t> messages_json_bytes(sqlite::Connection& conn, const std::string& session_id) {
    // LENGTH of a text counts characters, so the casts to BLOB make it count bytes. Each row adds
    // 100 bytes on top of its texts, and a NULL model or agent_id counts as 4. SUM over no rows is
    // NULL, which COALESCE turns into 0.
    VTRY_PREPARE(sum, conn,
                 "SELECT COUNT(*) * 100 + COALESCE(SUM(LENGTH(CAST(id AS BLOB)) + LENGTH(CAST(session_id AS BLOB))"
                 " + LENGTH(CAST(role AS BLOB)) + LENGTH(CAST(content AS BLOB))"
                 " + IFNULL(LENGTH(CAST(model AS BLOB)), 4) + IFNULL(LENGTH(CAST(agent_id AS BLOB)), 4)"
                 " + LENGTH(CAST(timestamp AS BLOB))), 0)\n"
                 "             FROM messages WHERE session_id = ?1");
    sum.bind(1, session_id);
    auto bytes = first<std::int64_t>(sum, [](sqlite::Row& r) { return r.int64(0); });
    if (!bytes) return std::move(bytes).take_error();
    // Clamped at 0 before the cast, since a negative number would become a huge unsigned one.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(bytes->value_or(0), 0));
}

}  // namespace

Result<std::string> load_messages_json(sqlite::Connection& conn, const std::string& session_id) {
    // The buffer is reserved once, so a reply of tens of MB is not copied over and over while it
    // grows: the first row's size times the row count, with a quarter more for escapes. After a
    // compaction the first row is a summary far larger than the rows after it, and that guess can
    // run to many GB; a guess above kTrustedGuessBytes is replaced by the rows' real byte total.
    std::uint64_t rows = 0;
    {
        VTRY_PREPARE(cnt, conn, "SELECT COUNT(*) FROM messages WHERE session_id = ?1");
        cnt.bind(1, session_id);
        auto c = first<std::int64_t>(cnt, [](sqlite::Row& r) { return r.int64(0); });
        if (!c) return std::move(c).take_error();
        // The count serves only to size the buffer. The loop below ends when the statement has no
        // more rows, so a wrong count could cost time but not change the result.
        rows = static_cast<std::uint64_t>(std::max<std::int64_t>(c->value_or(0), 0));
    }
    VTRY_PREPARE(st, conn,
                 "SELECT id, session_id, role, content, model, agent_id, timestamp\n"
                 "             FROM messages WHERE session_id = ?1 ORDER BY timestamp ASC, id ASC");
    st.bind(1, session_id);
    std::string out = "[";
    bool first_row = true;
    for (;;) {
        auto more = st.step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        if (!first_row) out += ',';
        // The first row is appended before the reservation because its size is the basis of the
        // estimate. An error in any row returns at once and discards the text built so far.
        VTRY_STATUS(append_message_row_json(st, out));
        if (first_row) {
            first_row = false;
            // Never 0, as out already holds "[" and an object, so the division below is defined.
            const std::uint64_t first_size = out.size();
            // Comparing by division avoids overflow in first_size * rows. With a first size of
            // 1000 the quotient is 67108: 50000 rows give 50000000 bytes, while 100000 rows exceed
            // it and get the limit plus one, which only serves to trigger the exact sum.
            std::uint64_t bytes = rows > kTrustedGuessBytes / first_size ? kTrustedGuessBytes + 1 : first_size * rows;
            if (bytes > kTrustedGuessBytes) {
                // This runs a second statement while st is still in the middle of its rows, which
                // SQLite allows on one connection; st continues where it stopped.
                auto total = messages_json_bytes(conn, session_id);
                if (!total) return std::move(total).take_error();
                bytes = *total;
            }
            // 50000000 bytes become a reservation of 62500064. If escapes need more than that, the
            // string simply grows.
            out.reserve(static_cast<std::size_t>(bytes + bytes / 4 + 64));
        }
    }
    out += ']';
    return out;
}

// Answers one object holding the total, the offset really used and the messages of that page. With
// no offset it gives the last page, still in ascending order.
Result<std::string> load_message_page_json(sqlite::Connection& conn, const std::string& session_id,
                                           std::optional<std::uint64_t> offset, std::uint64_t limit) {
    std::int64_t total = 0;
    {
        VTRY_PREPARE(cnt, conn, "SELECT COUNT(*) FROM messages WHERE session_id = ?1");
        cnt.bind(1, session_id);
        auto c = first<std::int64_t>(cnt, [](sqlite::Row& r) { return r.int64(0); });
        if (!c) return std::move(c).take_error();
        total = std::max<std::int64_t>(c->value_or(0), 0);
    }
    const auto count = static_cast<std::uint64_t>(total);
    // With 120 messages and a limit of 50, no offset gives 70, an offset of 500 is cut to 120 and
    // yields an empty page. A limit of 200 without an offset starts at 0. The test count > limit
    // keeps the subtraction from wrapping.
    const std::uint64_t from = std::min(offset.value_or(count > limit ? count - limit : 0), count);
    // The same order as load_messages (the index's), so pages put side by side give its list.
    VTRY_PREPARE(st, conn,
                 "SELECT id, session_id, role, content, model, agent_id, timestamp\n"
                 "             FROM messages WHERE session_id = ?1 ORDER BY timestamp ASC, id ASC LIMIT ?2 OFFSET ?3");
    st.bind(1, session_id);
    // from is at most count, so the difference cannot wrap. The minimum also keeps the value
    // within int64: a huge limit cast directly would turn negative, and SQLite would read that as
    // no limit.
    st.bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, count - from)));
    st.bind(3, static_cast<std::int64_t>(from));
    std::string out = "{\"total\":" + std::to_string(count) + ",\"offset\":" + std::to_string(from) + ",\"messages\":[";
    for (bool first_row = true;; first_row = false) {
        auto more = st.step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        if (!first_row) out += ',';
        VTRY_STATUS(append_message_row_json(st, out));
    }
    out += "]}";
    return out;
}

// Sums the content length of the first count messages, in the same order as load_messages. If
// there are fewer messages, it sums those that exist.
Result<std::uint64_t> leading_content_units(sqlite::Connection& conn, const std::string& session_id,
                                            std::uint64_t count) {
    if (count == 0) return std::uint64_t{0};
    VTRY_PREPARE(st, conn,
                 "SELECT content FROM messages WHERE session_id = ?1 ORDER BY timestamp ASC, id ASC LIMIT ?2");
    st.bind(1, session_id);
    st.bind(2, static_cast<std::int64_t>(count));
    std::uint64_t units = 0;
    for (;;) {
        auto more = st.step();
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        // The sum is in UTF-16 units and not bytes, which differ outside ASCII: an emoji such as 😀
        // has 2 units but 4 bytes in UTF-8. The column type is not checked here, and a NULL
        // content reads as empty.
        units += unicode::utf16_length(st.text_view(0));
    }
    return units;
}

// A session without messages is a success. No transaction is opened, so delete_session can include
// this in its own.
Status clear_messages(sqlite::Connection& conn, const std::string& session_id) {
    VTRY_PREPARE(st, conn, "DELETE FROM messages WHERE session_id = ?1");
    st.bind(1, session_id);
    return st.run();
}

// Shortens a message for the summary. Lengths are in bytes, and content of up to 200 bytes is
// returned whole.
std::string compaction_preview(const std::string& content) {
    if (content.size() <= 200) return content;
    // The cut moves forward over UTF-8 continuation bytes so that no character is split. If a
    // two-byte character occupies bytes 199 and 200, the cut moves to 201 and the character is
    // kept whole.
    std::size_t cut = 200;
    while (cut < content.size() && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) ++cut;
    return content.substr(0, cut) + "...";
}

// Folds the oldest messages into one summary message and keeps the newest keep_last. The rows are
// read and the summary is built before the transaction opens, so the write lock is held only for
// the deletes and the insert. Returns the number of folded messages, or 0 if nothing was changed.
Result<std::uint64_t> compact_session(sqlite::Connection& conn, const std::string& session_id,
                                      std::uint64_t keep_last) {
    std::int64_t count = 0;
    {
        VTRY_PREPARE(st, conn, "SELECT COUNT(*) FROM messages WHERE session_id = ?1");
        st.bind(1, session_id);
        auto c = first<std::int64_t>(st, [](sqlite::Row& r) { return r.int64(0); });
        if (!c) return std::move(c).take_error();
        count = c->value_or(0);
    }
    // This test must precede the subtraction, which would wrap around when keep_last is larger
    // than count. With exactly keep_last messages there is nothing to fold.
    if (count < 0 || static_cast<std::uint64_t>(count) <= keep_last) return std::uint64_t{0};
    // With 120 messages and keep_last 20, the oldest 100 are folded.
    const std::uint64_t n = static_cast<std::uint64_t>(count) - keep_last;

    // The field order matches the SELECT below, because the rows are built by position.
    struct Folded {
        std::string id, role, content;
    };
    std::vector<Folded> rows;
    {
        VTRY_PREPARE(st, conn,
                     "SELECT id, role, content FROM messages\n"
                     "             WHERE session_id = ?1\n"
                     "             ORDER BY timestamp ASC, id ASC\n"
                     "             LIMIT ?2");
        // The ascending order with a LIMIT picks the oldest n, using the same tie-break as the
        // readers, so the kept messages are exactly the tail a reader sees.
        st.bind(1, session_id).bind(2, static_cast<std::int64_t>(n));
        auto r = collect<Folded>(st, [](sqlite::Row& row) { return Folded{row.text(0), row.text(1), row.text(2)}; });
        if (!r) return std::move(r).take_error();
        rows = std::move(r).value();
    }
    // The count and this query are separate statements, so the rows may be gone by now; an empty
    // summary is not written.
    if (rows.empty()) return std::uint64_t{0};

    std::string joined;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) joined += "\n\n---\n\n";
        // Every folded message keeps its role as a prefix, for example "[user] Hello".
        joined += "[" + rows[i].role + "] " + compaction_preview(rows[i].content);
    }
    // The 1970 timestamp sorts the summary before messages with later dates, so it takes the place
    // of the rows it replaces. It is an ordinary message with the role "system", and a later
    // compaction can fold it in turn. Its id is new, so saving it replaces no existing row.
    ChatMessage summary{new_uuid_v4(),
                        session_id,
                        "system",
                        "📦 **Kompaktierter Kontext** (" + std::to_string(rows.size()) + " Nachrichten)\n\n" + joined,
                        std::nullopt,
                        std::nullopt,
                        "1970-01-01T00:00:00Z"};

    // The delete and the summary are one unit: a failing summary write must not lose the folded rows.
    sqlite::Transaction tx(conn);
    VTRY_STATUS(tx.begun());
    // Rows are deleted by the ids read above and not by position, so a message stored in the
    // meantime is kept. 1200 rows take three statements, of 500, 500 and 200 ids.
    for (std::size_t start = 0; start < rows.size(); start += kDeleteChunk) {
        const std::size_t len = std::min(kDeleteChunk, rows.size() - start);
        std::string sql = "DELETE FROM messages WHERE id IN (";
        // Only placeholders are joined into the SQL, for example "?,?,?" for three ids; the ids
        // themselves are bound.
        for (std::size_t i = 0; i < len; ++i) sql += i ? ",?" : "?";
        sql += ")";
        VTRY_PREPARE(st, conn, sql);
        // Parameters count from 1 while the rows count from 0, hence i + 1.
        for (std::size_t i = 0; i < len; ++i) st.bind(static_cast<int>(i + 1), rows[start + i].id);
        VTRY_STATUS(st.run());
    }
    // save_message opens no transaction, so it belongs to this one. If it fails, the return rolls
    // back the deletes as well.
    VTRY_STATUS(save_message(conn, summary));
    VTRY_STATUS(tx.commit());
    // Counts the folded messages without the new summary, so the session has shrunk by one less
    // than this number.
    return static_cast<std::uint64_t>(rows.size());
}

// ---- File checkpoints ----

Status create_checkpoint(sqlite::Connection& conn, const std::string& tool_id, const std::string& session_id,
                         const std::string& tool_name, const std::string& file_path,
                         const std::string& content_before) {
    {
        // A checkpoint with real content supersedes an earlier gap for the same tool id. If the
        // gap stayed, get_checkpoint_gap would still report the change as one that cannot be
        // undone.
        VTRY_PREPARE(gap, conn, "DELETE FROM checkpoint_gaps WHERE tool_id = ?1");
        gap.bind(1, tool_id);
        if (auto st = gap.run(); !st) return st;
    }
    // Starting again with a known tool id replaces its row. The columns not listed, content_after
    // and created_at, then take their schema defaults and not the old values.
    VTRY_PREPARE(
        st, conn,
        "INSERT OR REPLACE INTO checkpoints (tool_id, session_id, tool_name, file_path, content_before, status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pending')");
    st.bind(1, tool_id).bind(2, session_id).bind(3, tool_name).bind(4, file_path).bind(5, content_before);
    return st.run();
}

// Moves the row to 'completed' without looking at its previous status. A tool id without a
// checkpoint changes nothing and still returns success, as in the other status updates below.
Status complete_checkpoint(sqlite::Connection& conn, const std::string& tool_id, const std::string& content_after) {
    VTRY_PREPARE(st, conn, "UPDATE checkpoints SET content_after = ?1, status = 'completed' WHERE tool_id = ?2");
    st.bind(1, content_after).bind(2, tool_id);
    return st.run();
}

Result<std::optional<Checkpoint>> get_checkpoint(sqlite::Connection& conn, const std::string& tool_id) {
    // The column order is the one checkpoint_from_row expects; the two list queries below repeat
    // it and must stay in step.
    VTRY_PREPARE(st, conn,
                 "SELECT tool_id, session_id, tool_name, file_path, content_before, content_after, status, created_at "
                 "FROM checkpoints WHERE tool_id = ?1");
    st.bind(1, tool_id);
    return first<Checkpoint>(st, checkpoint_from_row);
}

Result<std::vector<Checkpoint>> list_checkpoints(sqlite::Connection& conn, const std::string& session_id) {
    // Only the newest 100 checkpoints are returned, so older ones of a long session can be reached
    // only by tool id.
    VTRY_PREPARE(st, conn,
                 "SELECT tool_id, session_id, tool_name, file_path, content_before, content_after, status, created_at "
                 "FROM checkpoints WHERE session_id = ?1 ORDER BY created_at DESC LIMIT 100");
    st.bind(1, session_id);
    return collect<Checkpoint>(st, checkpoint_from_row);
}

Result<std::vector<CheckpointSummary>> list_checkpoint_summaries(sqlite::Connection& conn,
                                                                 const std::string& session_id) {
    // The columns of a checkpoint row, the contents replaced by empty texts (NULL stays NULL).
    VTRY_PREPARE(st, conn,
                 "SELECT tool_id, session_id, tool_name, file_path, '' AS content_before, "
                 "CASE WHEN content_after IS NULL THEN NULL ELSE '' END AS content_after, status, created_at "
                 "FROM checkpoints WHERE session_id = ?1 ORDER BY created_at DESC LIMIT 100");
    st.bind(1, session_id);
    // The placeholders keep the position and type of the real columns, so the ordinary row mapper
    // works unchanged. The NULL that is preserved still shows that there is no content after the
    // change, without loading any file text.
    return collect<CheckpointSummary>(st, [](sqlite::Row& r) { return CheckpointSummary::of(checkpoint_from_row(r)); });
}

// Only the status is recorded here, as in reject_checkpoint. Neither function touches the stored
// contents or a file.
Status accept_checkpoint(sqlite::Connection& conn, const std::string& tool_id) {
    VTRY_PREPARE(st, conn, "UPDATE checkpoints SET status = 'accepted' WHERE tool_id = ?1");
    st.bind(1, tool_id);
    return st.run();
}

Status reject_checkpoint(sqlite::Connection& conn, const std::string& tool_id) {
    VTRY_PREPARE(st, conn, "UPDATE checkpoints SET status = 'rejected' WHERE tool_id = ?1");
    st.bind(1, tool_id);
    return st.run();
}

Status complete_checkpoint_without_content(sqlite::Connection& conn, const std::string& tool_id) {
    // Sets content_after to NULL explicitly, so content from an earlier completion does not
    // remain. The row is then 'completed' but has no content to show.
    VTRY_PREPARE(st, conn, "UPDATE checkpoints SET content_after = NULL, status = 'completed' WHERE tool_id = ?1");
    st.bind(1, tool_id);
    return st.run();
}

Status record_checkpoint_gap(sqlite::Connection& conn, const std::string& tool_id, const std::string& file_path,
                             const std::string& reason) {
    // Holds one gap for each tool id, and a newer reason replaces the older one.
    VTRY_PREPARE(st, conn, "INSERT OR REPLACE INTO checkpoint_gaps (tool_id, file_path, reason) VALUES (?1, ?2, ?3)");
    st.bind(1, tool_id).bind(2, file_path).bind(3, reason);
    return st.run();
}

Result<std::optional<CheckpointGap>> get_checkpoint_gap(sqlite::Connection& conn, const std::string& tool_id) {
    VTRY_PREPARE(st, conn, "SELECT file_path, reason FROM checkpoint_gaps WHERE tool_id = ?1");
    st.bind(1, tool_id);
    return first<CheckpointGap>(st, [](sqlite::Row& r) { return CheckpointGap{r.text(0), r.text(1)}; });
}

std::string cannot_undo_text(const CheckpointGap& gap) {
    // The reason follows the path after a single space, so it has to be worded as the continuation
    // of the sentence.
    return "Änderung kann nicht rückgängig gemacht werden: " + gap.file_path + " " + gap.reason;
}

// ---- Projects ----

Result<std::vector<Project>> list_projects(sqlite::Connection& conn) {
    // Unlike sessions and checkpoints, this list has no limit. Most recently used projects come
    // first.
    VTRY_PREPARE(st, conn,
                 "SELECT id, name, working_dir, claude_md_path, description, last_used, created_at, session_count\n"
                 "             FROM projects ORDER BY last_used DESC");
    return collect<Project>(st, project_from_row);
}

// Inserts or overwrites the full row. created_at and session_count come from p as well, so a
// caller that edits a project must pass on the values it loaded.
Status save_project(sqlite::Connection& conn, const Project& p) {
    VTRY_PREPARE(st, conn,
                 "INSERT OR REPLACE INTO projects (id, name, working_dir, claude_md_path, description, last_used, "
                 "created_at, session_count)\n"
                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, p.id)
        .bind(2, p.name)
        .bind(3, p.working_dir)
        .bind(4, p.claude_md_path)
        .bind(5, p.description)
        .bind(6, p.last_used)
        .bind(7, p.created_at)
        .bind(8, p.session_count);
    return st.run();
}

Status delete_project(sqlite::Connection& conn, const std::string& id) {
    // Removes only the project row; sessions with the same working directory are not affected.
    VTRY_PREPARE(st, conn, "DELETE FROM projects WHERE id = ?1");
    st.bind(1, id);
    return st.run();
}

// ---- Monitor events ----

Status save_monitor_event(sqlite::Connection& conn, const MonitorEvent& e) {
    // An event saved again under the same id replaces the earlier one, so repeated delivery does
    // not create duplicates.
    VTRY_PREPARE(st, conn,
                 "INSERT OR REPLACE INTO monitor_events (id, timestamp, event_type, summary, details, agent_id, "
                 "session_id, duration_ms, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    st.bind(1, e.id)
        .bind(2, e.timestamp)
        .bind(3, e.event_type)
        .bind(4, e.summary)
        .bind(5, e.details)
        .bind(6, e.agent_id)
        .bind(7, e.session_id)
        .bind(8, e.duration_ms)
        .bind(9, e.error);
    return st.run();
}

Result<std::vector<MonitorEvent>> load_monitor_events(sqlite::Connection& conn, std::int64_t limit) {
    // Newest events come first, so the limit drops the oldest. A negative limit returns all of
    // them.
    VTRY_PREPARE(st, conn, std::string(kMonitorColumns) + " ORDER BY timestamp DESC LIMIT ?1");
    st.bind(1, limit);
    return collect<MonitorEvent>(st, monitor_event_from_row);
}

Result<std::vector<MonitorEvent>> load_monitor_events_by_type(sqlite::Connection& conn, const std::string& event_type,
                                                              std::int64_t limit) {
    // Here the type is ?1 and the limit moves to ?2, unlike in load_monitor_events. A type that
    // does not occur gives an empty list.
    VTRY_PREPARE(st, conn, std::string(kMonitorColumns) + " WHERE event_type = ?1 ORDER BY timestamp DESC LIMIT ?2");
    st.bind(1, event_type).bind(2, limit);
    return collect<MonitorEvent>(st, monitor_event_from_row);
}

// The rows are counted before the delete, because afterwards the table is empty and the number to
// report would be lost. If the count fails, nothing is deleted.
Result<std::int64_t> clear_all_monitor_events(sqlite::Connection& conn) {
    auto count = single_int(conn, "SELECT COUNT(*) FROM monitor_events");
    if (!count) return count;
    VTRY_STATUS(conn.exec("DELETE FROM monitor_events"));
    return count;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_monitor_stats(sqlite::Connection& conn) {
    // Ordered explicitly: the promised ascending type order must not depend on the query plan.
    VTRY_PREPARE(st, conn,
                 "SELECT event_type, COUNT(*) FROM monitor_events GROUP BY event_type ORDER BY event_type ASC");
    // Types without events do not appear, so a caller must treat a missing type as 0.
    return collect<std::pair<std::string, std::int64_t>>(
        st, [](sqlite::Row& r) { return std::pair<std::string, std::int64_t>(r.text(0), r.int64(1)); });
}

// ---- Statistics ----

Result<DbStats> get_db_stats(sqlite::Connection& conn) {
    // The position in this array decides which field of DbStats a result fills, so queries may be
    // reordered only together with the return below.
    const char* const queries[] = {"SELECT COUNT(*) FROM permissions",
                                   "SELECT COUNT(*) FROM audit_log",
                                   "SELECT COUNT(*) FROM memory",
                                   "SELECT COUNT(*) FROM patterns",
                                   "PRAGMA page_count",
                                   "PRAGMA page_size"};
    std::uint64_t values[6];
    for (int i = 0; i < 6; ++i) {
        auto v = single_int(conn, queries[i]);
        // The first failing query ends the call, so a missing table gives an error and not partial
        // statistics.
        if (!v) return std::move(v).take_error();
        // Checked before the cast, which would turn -1 into the largest unsigned value.
        if (*v < 0) return Err{"Integral value out of range at index 0: " + std::to_string(*v)};
        values[i] = static_cast<std::uint64_t>(*v);
    }
    // The last field is the database size in units of 1024 bytes: 250 pages of 4096 bytes give
    // 1000. Multiplying first matters, since a page size of 512 divided by 1024 would already be
    // 0.
    return DbStats{values[0], values[1], values[2], values[3], values[4] * values[5] / 1024};
}

}  // namespace velmora::store
