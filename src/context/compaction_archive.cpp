// Compaction archive: the marker-word scan, the archive row, and the project-context readers.
#include "context/compaction_archive.hpp"

#include "context/row_read.hpp"
#include "context/sticky_context.hpp"
#include "core/args.hpp"
#include "core/time_format.hpp"
#include "core/unicode.hpp"
#include "db/context_schema.hpp"
#include "db/store.hpp"

#include <algorithm>
#include <iostream>

namespace velmora::context {

namespace {

// Scans a session's messages for marker words and paths, keeps the finds as one row of JSON lists,
// and turns the newest row of a session back into a record or a text block. Extraction parses and
// scans before it takes the Database lock; the lock covers the insert alone. The readers lock,
// ensure the schema and then query, and latest_compacting_archive works on the connection its
// caller has locked. Lists are read back leniently: a damaged list counts as empty and does not
// fail the read.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Lines end at "\n"; one "\r" before it is dropped; a final line break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the caller's text, so that text must outlive them. "a\r\nb\n" gives "a"
    // and "b"; an empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a line break nl is npos, and substr then takes the whole rest as the last line.
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // npos + 1 wraps to 0, so without this break a last line with no "\n" would be pushed
        // again and again.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Peels the listed characters from both ends until another one shows: "(`src/a.cpp`)" becomes
// src/a.cpp. Other punctuation stops the peeling, so in "`src/a.cpp`," the front quote goes while
// the comma and the quote before it stay.
std::string_view strip_quotes_and_parens(std::string_view w) {
    constexpr std::string_view kStrip = "`\"'()";
    while (!w.empty() && kStrip.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
    while (!w.empty() && kStrip.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
    return w;
}

OrderedJson string_list(const std::vector<std::string>& v) { return OrderedJson(v); }

// A stored list column: NULL, invalid JSON or a wrong element gives the empty list.
std::vector<std::string> parse_string_list(const std::optional<std::string>& text) {
    if (!text) return {};
    // The false turns parse exceptions off: broken text gives a discarded value, which fails the
    // array test below.
    const Json v = Json::parse(*text, nullptr, false);
    if (!v.is_array()) return {};
    std::vector<std::string> out;
    for (const auto& item : v) {
        // One wrong element voids the whole list: ["a", 1] reads as empty, not as "a".
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Reads back what to_json(Decision) wrote. Topic and decision must be strings; a missing or null
// reason both give nullopt, and a reason of another type voids the whole list, like any other
// malformed element.
std::vector<Decision> parse_decisions(const std::optional<std::string>& text) {
    if (!text) return {};
    const Json v = Json::parse(*text, nullptr, false);
    if (!v.is_array()) return {};
    std::vector<Decision> out;
    for (const auto& item : v) {
        if (!item.is_object()) return {};
        auto topic = item.find("topic");
        auto decision = item.find("decision");
        auto reason = item.find("reason");
        // The end() tests must come before the type tests, since an end iterator must not be
        // dereferenced.
        if (topic == item.end() || !topic->is_string() || decision == item.end() || !decision->is_string()) return {};
        Decision d{topic->get<std::string>(), decision->get<std::string>(), std::nullopt};
        if (reason != item.end() && !reason->is_null()) {
            if (!reason->is_string()) return {};
            d.reason = reason->get<std::string>();
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    return out;
}

}  // namespace

void to_json(OrderedJson& j, const Decision& d) {
    j = OrderedJson::object();
    j["topic"] = d.topic;
    j["decision"] = d.decision;
    // The key is written even without a reason, so readers of the JSON find null and not a missing
    // field.
    if (d.reason) j["reason"] = *d.reason;
    else j["reason"] = nullptr;
}

void to_json(OrderedJson& j, const ExtractedContext& e) {
    j = OrderedJson::object();
    j["session_id"] = e.session_id;
    j["extracted_at"] = e.extracted_at;
    // The vector converts element by element through to_json(Decision) above.
    j["decisions"] = e.decisions;
    j["open_questions"] = string_list(e.open_questions);
    j["key_insights"] = string_list(e.key_insights);
    j["mentioned_files"] = string_list(e.mentioned_files);
    j["mentioned_tools"] = string_list(e.mentioned_tools);
}

void to_json(OrderedJson& j, const ProjectContext& p) {
    j = OrderedJson::object();
    if (p.claude_md_summary) j["claude_md_summary"] = *p.claude_md_summary;
    else j["claude_md_summary"] = nullptr;
    j["decisions"] = p.decisions;
    j["open_todos"] = string_list(p.open_todos);
    j["key_insights"] = string_list(p.key_insights);
}

// Appends to out and clears nothing. Decisions and open questions may repeat, while file names are
// added once. A message that is no object, or whose content is no string, is scanned as empty text
// and adds nothing.
void scan_messages(const Json& messages, ExtractedContext& out) {
    for (const auto& message : messages) {
        std::string_view text;
        if (message.is_object()) {
            auto it = message.find("content");
            // get_ref hands out the string inside messages without a copy, so text is valid as
            // long as messages is unchanged.
            if (it != message.end() && it->is_string()) text = it->get_ref<const std::string&>();
        }
        // Two steps: a full marker anywhere admits the message, then the shorter words pick its
        // lines. After "Ich verwende SQLite" a further line "Die Tests nehmen wir auch" is
        // therefore taken too, though it holds no full marker. Matching is case-sensitive.
        if (contains(text, "Entscheidung:") || contains(text, "Wir nehmen") || contains(text, "Ich verwende")) {
            for (auto line : split_lines(text)) {
                if (!contains(line, "Entscheidung") && !contains(line, "verwende") && !contains(line, "nehmen"))
                    continue;
                // The limits are bytes of the untrimmed line, 11 to 199 inclusive, so indentation
                // counts and an umlaut in UTF-8 counts twice. A bare "Wir nehmen" has 10 bytes and
                // is skipped.
                if (line.size() < 11 || line.size() > 199) continue;
                out.decisions.push_back({"Architektur", std::string(unicode::trim(line)), std::nullopt});
            }
        }
        if (contains(text, "TODO") || contains(text, "FIXME")) {
            for (auto line : split_lines(text)) {
                if (!contains(line, "TODO") && !contains(line, "FIXME")) continue;
                if (line.size() < 6 || line.size() > 199) continue;
                out.open_questions.emplace_back(unicode::trim(line));
            }
        }
        for (auto word : unicode::split_white_space(text)) {
            // A word counts as a path when it has a slash and a dot anywhere: src/a.cpp does,
            // Makefile and src/main do not.
            if (!contains(word, "/") || !contains(word, ".")) continue;
            std::string path(strip_quotes_and_parens(word));
            // The comparison uses the stripped form, so a quoted and a bare mention of one path
            // give one entry; the order is that of first mention.
            if (std::find(out.mentioned_files.begin(), out.mentioned_files.end(), path) == out.mentioned_files.end())
                out.mentioned_files.push_back(std::move(path));
        }
    }
}

// The caller holds the Database lock and has ensured the schema. A session without a row is a
// success with an empty optional; an error means the query failed or one of the first two columns
// could not be read.
Result<std::optional<ExtractedContext>> latest_compacting_archive(sqlite::Connection& conn,
                                                                  const std::string& session_id) {
    auto stmt = conn.prepare(
        "SELECT session_id, extracted_at, decisions, open_questions, key_insights, mentioned_files, mentioned_tools\n"
        "FROM compacting_archive WHERE session_id = ?1 ORDER BY extracted_at DESC LIMIT 1");
    if (!stmt) return Err{stmt.error()};
    // Parameters count from 1, the columns read below from 0.
    stmt->bind(1, session_id);
    auto more = stmt->step();
    if (!more) return Err{more.error()};
    if (!*more) return std::optional<ExtractedContext>();
    ExtractedContext e;
    // Session id and time are required: if either cannot be read the whole call fails, unlike the
    // list columns further down.
    auto sid = read_text(*stmt, 0);
    if (!sid) return Err{sid.error()};
    auto at = read_text(*stmt, 1);
    if (!at) return Err{at.error()};
    e.session_id = std::move(*sid);
    e.extracted_at = std::move(*at);
    // A list column of another type than text reads like an unreadable list: empty.
    auto column = [&](int col) -> std::optional<std::string> {
        auto t = read_opt_text(*stmt, col);
        return t ? *t : std::nullopt;
    };
    e.decisions = parse_decisions(column(2));
    e.open_questions = parse_string_list(column(3));
    e.key_insights = parse_string_list(column(4));
    e.mentioned_files = parse_string_list(column(5));
    e.mentioned_tools = parse_string_list(column(6));
    return std::optional<ExtractedContext>(std::move(e));
}

ProjectContext project_context_from_archive(const std::optional<ExtractedContext>& archive) {
    ProjectContext p;
    if (archive) {
        p.decisions = archive->decisions;
        p.open_todos = archive->open_questions;
        p.key_insights = archive->key_insights;
    }
    return p;
}

// Headings and items go into one flat list joined by blank lines, so items of the same section are
// separated by a blank line as well. A decision without a reason renders as "- Architektur: Wir
// nehmen SQLite"; a reason follows in parentheses.
std::string render_project_context(const ProjectContext& ctx) {
    std::vector<std::string> lines;
    if (!ctx.decisions.empty()) {
        lines.emplace_back("**Getroffene Entscheidungen:**");
        for (const auto& d : ctx.decisions) {
            std::string line = "- " + d.topic + ": " + d.decision;
            if (d.reason) line += " (" + *d.reason + ")";
            lines.push_back(std::move(line));
        }
    }
    if (!ctx.open_todos.empty()) {
        lines.emplace_back("**Offene TODOs:**");
        for (const auto& t : ctx.open_todos) lines.push_back("- [ ] " + t);
    }
    if (!ctx.key_insights.empty()) {
        lines.emplace_back("**Wichtige Erkenntnisse:**");
        for (const auto& i : ctx.key_insights) lines.push_back("- " + i);
    }
    // Returning "" instead of empty tags lets get_full_context leave the block out.
    if (lines.empty()) return {};
    return "<project-context>\n" + join(lines, "\n\n") + "\n</project-context>";
}

// Only messages_json that is invalid JSON or no array makes this fail. When the lock or the insert
// fails, the caller still gets the extraction, but later reads will not find it.
Result<ExtractedContext> extract_context_before_compacting(Database& db, const std::string& session_id,
                                                           const std::string& messages_json) {
    Json messages;
    try {
        messages = Json::parse(messages_json);
    } catch (const Json::parse_error& e) {
        return Err{e.what()};
    }
    if (!messages.is_array()) return Err{"invalid type: " + describe_json_value(messages) + ", expected a sequence"};

    ExtractedContext e;
    e.session_id = session_id;
    // The same time is returned and stored, and latest_compacting_archive orders by it.
    e.extracted_at = now_local_rfc3339();
    scan_messages(messages, e);

    if (auto conn = db.lock()) {
        ensure_context_schema(conn->get());
        auto stmt = conn->get().prepare(
            "INSERT INTO compacting_archive (id, session_id, extracted_at, decisions, open_questions, key_insights, "
            "mentioned_files, mentioned_tools)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // A failed insert is not the extraction's failure: the compaction goes on without its archive row.
        if (stmt) {
            // A fresh id each time means that a second extraction of a session adds a row and
            // replaces none. The bind order must follow the column list; empty lists are stored as
            // "[]", not NULL.
            stmt->bind(1, store::new_uuid_v4())
                .bind(2, e.session_id)
                .bind(3, e.extracted_at)
                .bind(4, dump_json(OrderedJson(e.decisions)))
                .bind(5, dump_json(string_list(e.open_questions)))
                .bind(6, dump_json(string_list(e.key_insights)))
                .bind(7, dump_json(string_list(e.mentioned_files)))
                .bind(8, dump_json(string_list(e.mentioned_tools)));
            (void)stmt->run();
        }
    }
    // Printed after the lock is released, and also when no row was written: the numbers come from
    // the scan.
    std::cout << "📦 Kontext extrahiert: " << e.decisions.size() << " Entscheidungen, " << e.open_questions.size()
              << " TODOs, " << e.mentioned_files.size() << " Dateien" << std::endl;
    return e;
}

// Has no error path: a failed lock, a failed query and a session without an archive all give the
// same empty context.
ProjectContext get_project_context(Database& db, const std::string& session_id) {
    auto conn = db.lock();
    if (!conn) return project_context_from_archive(std::nullopt);
    ensure_context_schema(conn->get());
    auto latest = latest_compacting_archive(conn->get(), session_id);
    // The Result wraps an optional, so a failed read and a missing row both become nullopt here.
    return project_context_from_archive(latest ? *latest : std::nullopt);
}

// The two halves fail differently: unreadable sticky rows are an error, an unreadable archive
// merely drops the project part. Both are read under one lock.
Result<std::string> get_full_context(Database& db, const std::optional<std::string>& session_id) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    ensure_context_schema(conn->get());
    auto rows = list_sticky_rows(conn->get());
    if (!rows) return Err{rows.error()};
    const std::string critical = render_critical_context(structure_sticky_rows(*rows));
    std::string project;
    if (session_id) {
        auto latest = latest_compacting_archive(conn->get(), *session_id);
        project = render_project_context(project_context_from_archive(latest ? *latest : std::nullopt));
    }
    // The blank line is added only between two non-empty parts; with one part that part is
    // returned alone, with none the result is "".
    if (!critical.empty() && !project.empty()) return critical + "\n\n" + project;
    return critical.empty() ? project : critical;
}

// Unlike the archive insert, a write that fails here is reported to the caller, and the log line
// appears only after the row is stored.
Status log_context_failure(Database& db, const std::string& session_id, const std::string& context_type,
                           const std::string& expected, const std::string& actual) {
    auto conn = db.lock();
    if (!conn) return Err{conn.error()};
    ensure_context_schema(conn->get());
    auto stmt = conn->get().prepare(
        "INSERT INTO context_failures (id, session_id, timestamp, context_type, expected, actual)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return Err{stmt.error()};
    stmt->bind(1, store::new_uuid_v4())
        .bind(2, session_id)
        .bind(3, now_local_rfc3339())
        .bind(4, context_type)
        .bind(5, expected)
        .bind(6, actual);
    if (auto st = stmt->run(); !st) return st;
    std::cout << "⚠️ Context-Failure geloggt: " << context_type << " (erwartet: " << expected
              << ", tatsächlich: " << actual << ")" << std::endl;
    return ok_status();
}

}  // namespace velmora::context
