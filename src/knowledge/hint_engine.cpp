// Per-message and session hints, the hint block, the hint cache and the three session commands.
#include "knowledge/hint_engine.hpp"

#include "core/unicode.hpp"
#include "knowledge/keywords.hpp"
#include "knowledge/knowledge_store.hpp"
#include "knowledge/session_topic.hpp"

#include <algorithm>
#include <iostream>

namespace velmora::knowledge {

namespace {

// Finds knowledge base entries that fit the conversation and formats them as a text block for the
// chat context. For each message, advance_session_topic updates the shared session topic and
// decides whether a lookup is due; entries not shown before are then appended to the context. At
// session start the query is built from the project name instead, and only this path uses the hint
// cache. Lookup problems on the message path are printed and leave the context as it was, while
// fetch_session_hints returns statement errors to its caller.
constexpr std::size_t kWantedHints = 3;
// Fetching 13 rows leaves room to skip up to ten entries that were already shown and still find
// three new ones.
constexpr std::int64_t kFetchLimit = kWantedHints + 10;
constexpr std::int64_t kSessionLimit = 5;

// The per-message statements rank inside a derived table that carries only id, priority and
// relevance, and fetch the text columns for the 13 winners alone: with many matching rows this
// spares the server copying and cutting every match's content before the sort. Rows and order are
// those of ranking the full rows directly.
constexpr const char* kMessageSqlWithProject =
    "SELECT k.id, k.category, k.title, SUBSTRING(k.content, 1, 300) as content_preview, k.tags, k.priority, "
    "t.relevance FROM (SELECT id, priority, "
    "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance, "
    "CASE WHEN tags LIKE ? THEN 1 ELSE 0 END as tag_match FROM knowledge "
    "WHERE status = 'active' AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) "
    "ORDER BY tag_match DESC, priority ASC, relevance DESC LIMIT ?) t "
    "JOIN knowledge k ON k.id = t.id ORDER BY t.tag_match DESC, t.priority ASC, t.relevance DESC";

// Without a project there is no tag preference, so this takes three parameters instead of four. As
// above, the order is repeated outside because a join does not promise to keep the order of its
// derived table.
constexpr const char* kMessageSqlWithoutProject =
    "SELECT k.id, k.category, k.title, SUBSTRING(k.content, 1, 300) as content_preview, k.tags, k.priority, "
    "t.relevance FROM (SELECT id, priority, "
    "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance FROM knowledge "
    "WHERE status = 'active' AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) "
    "ORDER BY priority ASC, relevance DESC LIMIT ?) t "
    "JOIN knowledge k ON k.id = t.id ORDER BY t.priority ASC, t.relevance DESC";

// No priority column is selected here, which puts relevance at index 5 instead of 6. Priority
// still leads the sorting, with the smaller number first.
constexpr const char* kSessionSql =
    "SELECT id, category, title, SUBSTRING(content, 1, 300) as content_preview, tags, "
    "MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) as relevance FROM knowledge "
    "WHERE status = 'active' AND MATCH(title, content, tags) AGAINST(? IN NATURAL LANGUAGE MODE) "
    "ORDER BY priority ASC, relevance DESC LIMIT ?";

// The first n bytes in this engine's sense: every character that starts before byte n.
std::string first_bytes(std::string_view text, std::size_t n) {
    return std::string(unicode::truncate_bytes_ceil(text, n));
}

// A text in debug notation: double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // The bytes of multi-byte UTF-8 characters arrive here one by one and pass unchanged;
            // none of them can equal the ASCII characters above.
            default: out += c;
        }
    }
    return out + "\"";
}

// `from` selects the tail of the list: {"a", "b", "c"} from 1 gives "b c". A start at or past the
// end gives an empty string.
std::string joined(const std::vector<std::string>& words, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

// Reads hint rows; `relevance_col` is 6 for the per-message statement (priority at 5), 5 otherwise.
Result<std::vector<HintRow>> hint_rows(const std::vector<mysql::Row>& rows, std::size_t relevance_col) {
    std::vector<HintRow> out;
    for (const auto& row : rows) {
        // Relevance is the last column read, so this one test covers every index used below. One
        // bad row fails the whole result.
        if (row.size() <= relevance_col) return Err{"Zeile hat zu wenige Spalten"};
        HintRow h;
        auto id = value_int(row[0], "id");
        if (!id) return Err{id.error()};
        h.id = id.value();
        auto cat = value_text(row[1], "category");
        if (!cat) return Err{cat.error()};
        h.category = std::move(cat.value());
        auto title = value_text(row[2], "title");
        if (!title) return Err{title.error()};
        h.title = std::move(title.value());
        auto preview = value_text(row[3], "content_preview");
        if (!preview) return Err{preview.error()};
        h.content_preview = std::move(preview.value());
        auto tags = value_opt_text(row[4], "tags");
        if (!tags) return Err{tags.error()};
        h.tags = std::move(tags.value());
        // The priority is checked but not kept: the rows already come sorted, and HintRow is
        // filled without it.
        if (relevance_col == 6) {
            auto prio = value_int(row[5], "priority");
            if (!prio) return Err{prio.error()};
            if (prio.value() < INT32_MIN || prio.value() > INT32_MAX)
                return Err{"Spalte `priority` liegt außerhalb von i32"};
        }
        auto rel = value_real(row[relevance_col], "relevance");
        if (!rel) return Err{rel.error()};
        h.relevance = rel.value();
        out.push_back(std::move(h));
    }
    return out;
}

// Runs one hint statement on a connection had within the deadline. Gives nullopt after printing
// the connection line when no connection came; otherwise the statement's rows or error.
std::optional<Result<std::vector<mysql::Row>>> run_hint_statement(const HintLookupConfig& cfg, const char* sql,
                                                                  const std::vector<mysql::Param>& params) {
    auto got = mysql::connect_within(cfg.settings, cfg.bounds, cfg.deadline);
    if (got.outcome == mysql::ConnectOutcome::TimedOut) {
        std::cout << "⚠️ KB-Hints: DB-Timeout (3s)" << std::endl;
        return std::nullopt;
    }
    if (got.outcome == mysql::ConnectOutcome::Failed) {
        std::cout << "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: " << got.error << std::endl;
        return std::nullopt;
    }
    // The connection may be taken out only now that both outcomes without one have returned.
    mysql::Connection conn = std::move(*got.connection);
    auto rows = conn.query(sql, params);
    // Closed before the result is looked at, so a failed query gives up its connection too.
    conn.close();
    return rows;
}

}  // namespace

std::string format_hint_block(const std::vector<HintRow>& rows) {
    std::vector<std::string> lines;
    lines.emplace_back("<knowledge-hints>");
    lines.push_back("Relevante KB-Einträge (" + std::to_string(rows.size()) + " Treffer):");
    for (const auto& r : rows) {
        // The leading line break, added to the one from joining, leaves a blank line before each
        // entry. An empty list would still produce the frame with "0 Treffer", so the callers sort
        // that case out first.
        lines.push_back("\n**#" + std::to_string(r.id) + "** [" + r.category + "] " + r.title);
        lines.push_back(r.content_preview);
        if (r.tags && !r.tags->empty()) lines.push_back("Tags: " + *r.tags);
    }
    lines.emplace_back("</knowledge-hints>");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> HintCache::lookup(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // An entry exactly kTimeToLive old already counts as expired. It is not erased here but stays
    // until it is overwritten, evicted or cleared.
    if (now_() - it->second.second >= kTimeToLive) return std::nullopt;
    return it->second.first;
}

void HintCache::insert(const std::string& key, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room is made before the new entry is written, so the insert cannot push the map past
    // kCapacity. The entry with the oldest insertion time goes; lookups do not renew that time, so
    // frequent use does not protect an entry.
    if (entries_.size() >= kCapacity) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.second < oldest->second.second) oldest = it;
        entries_.erase(oldest);
    }
    entries_[key] = {std::move(text), now_()};
}

std::size_t HintCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = entries_.size();
    entries_.clear();
    return n;
}

std::size_t HintCache::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

HintCache& hint_cache() {
    // Created on the first call and then shared by all callers; the language makes this
    // initialisation thread-safe.
    static HintCache cache;
    return cache;
}

HintLookupConfig hint_config_from_env() {
    HintLookupConfig cfg;
    // Only the connection settings come from the environment; the bounds and the deadline keep the
    // defaults of the struct.
    cfg.settings = knowledge_settings_from_env();
    return cfg;
}

TopicStep advance_session_topic(const std::string& message) {
    const auto keywords = extract_keywords(message);
    const auto project = detect_project(message);
    TopicStep step;
    step.project = project;
    std::string terms;
    with_session_topic([&](SessionTopic& t) {
        // Only a message that names a different project counts as a switch; one that names none
        // leaves the stored project alone. Clearing the shown ids lets earlier entries appear
        // again, and the zeroed counter makes this message number 1, which triggers a lookup at
        // once. The collected keywords stay.
        if (project && (!t.project || *t.project != *project)) {
            std::cout << "🔀 Projekt-Wechsel erkannt: "
                      << (t.project ? "Some(" + debug_quoted(*t.project) + ")" : "None") << " → " << *project
                      << " — Reset Hints" << std::endl;
            t.shown_ids.clear();
            t.message_count = 0;
            t.project = project;
        }
        t.add_keywords(keywords);
        t.message_count += 1;
        const auto count = t.message_count;
        // A lookup is due on messages 1, 4, 7 and so on: for count 4, 3 % 3 is 0, while for count
        // 5, 4 % 3 is 1 and the lookup is skipped.
        step.lookup = count == 1 || (count - 1) % 3 == 0;
        // With more than three collected keywords the query uses the last six of them: out of 8 it
        // joins those from index 2 on, and out of 4 it takes all. With fewer, this message's own
        // keywords serve, and a message without any is searched by its opening text.
        if (t.keywords.size() > 3) {
            const std::size_t take = std::min<std::size_t>(6, t.keywords.size());
            terms = joined(t.keywords, t.keywords.size() - take);
        } else if (!keywords.empty()) {
            terms = joined(keywords);
        } else {
            terms = first_bytes(message, 100);
        }
    });
    // This is the project named in the current message, not the one stored in the topic, so a
    // message that names none searches without it.
    step.query = project ? terms + " " + *project : terms;
    return step;
}

std::optional<std::string> smart_hints_for_message(const std::string& message,
                                                   const std::optional<std::string>& context) {
    return smart_hints_for_message(message, context, hint_config_from_env());
}

std::optional<std::string> smart_hints_for_message(const std::string& message,
                                                   const std::optional<std::string>& context,
                                                   const HintLookupConfig& cfg) {
    try {
        const TopicStep step = advance_session_topic(message);
        // Tested only after the topic has been advanced, so messages that trigger no lookup still
        // add their keywords and count towards the next one.
        if (!step.lookup) return context;

        // Parameters in statement order: with a project the LIKE pattern (unescaped: "%" and "_" in
        // a project name act as wildcards) sits between the two query texts.
        std::vector<mysql::Param> params{step.query};
        if (step.project) params.emplace_back("%" + *step.project + "%");
        params.emplace_back(step.query);
        params.emplace_back(kFetchLimit);
        auto rows = run_hint_statement(cfg, step.project ? kMessageSqlWithProject : kMessageSqlWithoutProject, params);
        // No connection was available and the reason is already printed, so nothing is reported
        // again.
        if (!rows) return context;
        // Folds a failed statement and an unreadable row into one result, so a single branch
        // reports both. The 6 must match the relevance column of the two per-message statements.
        Result<std::vector<HintRow>> hints =
            rows->ok() ? hint_rows(rows->value(), 6) : Result<std::vector<HintRow>>(Err{rows->error()});
        if (!hints) {
            std::cout << "⚠️ KB-Hints Fehler (ignoriert): " << hints.error() << std::endl;
            return context;
        }
        if (hints->empty()) return context;

        std::vector<HintRow> selected;
        with_session_topic([&](SessionTopic& t) {
            // The rows come best first, so this takes the three best entries not yet shown. If all
            // were shown, the context goes back unchanged.
            for (auto& h : hints.value()) {
                if (selected.size() >= kWantedHints) break;
                if (!t.was_shown(h.id)) selected.push_back(h);
            }
        });
        if (selected.empty()) return context;
        std::vector<std::int64_t> ids;
        for (const auto& h : selected) ids.push_back(h.id);
        // Only entries that really go into the block are recorded; the other fetched rows stay
        // available for a later lookup.
        with_session_topic([&](SessionTopic& t) { t.add_shown_ids(ids); });

        const std::string block = format_hint_block(selected);
        std::cout << "🔍 Smart Hints v2 für '" << first_bytes(step.query, 40) << "': " << selected.size() << " Treffer, "
                  << block.size() << " Bytes" << std::endl;
        std::optional<std::string> out;
        // A missing or empty context is replaced by the block alone, which avoids two leading line
        // breaks.
        if (!context || context->empty()) out = block;
        else out = *context + "\n\n" + block;
        std::cout << "💡 KB-Hints an Context angehängt (~" << block.size() << " Bytes)" << std::endl;
        return out;
    } catch (const std::exception& e) {
        // The send must go out whatever happens here.
        std::cout << "⚠️ KB-Hints Fehler (ignoriert): " << e.what() << std::endl;
        return context;
    }
}

Result<std::string> fetch_session_hints(const std::optional<std::string>& project_name) {
    return fetch_session_hints(project_name, hint_config_from_env(), hint_cache());
}

Result<std::string> fetch_session_hints(const std::optional<std::string>& project_name, const HintLookupConfig& cfg,
                                        HintCache& cache) {
    std::vector<std::string> terms;
    // The lowered name only decides which extra terms are added; the name itself enters the query
    // as given. "Bericht-Neu" gives "Bericht-Neu bericht modul fehler workaround aktiv", and
    // without a project only the fixed last term is searched.
    if (project_name) {
        terms.push_back(*project_name);
        const std::string lower = unicode::to_lower_full(*project_name);
        if (lower.find("dolibarr") != std::string::npos) terms.emplace_back("dolibarr");
        if (lower.find("claude") != std::string::npos) terms.emplace_back("velmora tauri");
        if (lower.find("bericht") != std::string::npos) terms.emplace_back("bericht modul");
        // A deployment-specific expansion for "kunden" projects has its place here; none is configured.
    }
    terms.emplace_back("fehler workaround aktiv");
    const std::string query = joined(terms);
    std::cout << "📋 Proaktive KB-Abfrage: '" << first_bytes(query, 60) << "'" << std::endl;

    // The limit is part of the key, so results fetched with different limits could not be mistaken
    // for one another.
    const std::string key = query + ":" + std::to_string(kSessionLimit);
    if (auto hit = cache.lookup(key)) {
        std::cout << "⚡ KB-Cache HIT für '" << first_bytes(query, 40) << "'" << std::endl;
        // The hit may be an empty string, which stands for a remembered search without matches.
        return *hit;
    }

    auto rows = run_hint_statement(cfg, kSessionSql, {query, query, kSessionLimit});
    // A failed connection counts as no hints rather than an error. Neither this nor the error
    // returns below are cached, so the next call tries the database again.
    if (!rows) return std::string();
    if (!rows->ok()) return Err{rows->error()};
    auto hints = hint_rows(rows->value(), 5);
    if (!hints) return Err{hints.error()};
    if (hints->empty()) {
        std::cout << "🔍 KB-Hints für '" << first_bytes(query, 40) << "': keine Treffer" << std::endl;
        // The empty result is cached as well, which spares the database the same fruitless search
        // until the entry expires or the cache is cleared.
        cache.insert(key, std::string());
        return std::string();
    }
    std::string block = format_hint_block(hints.value());
    std::cout << "🔍 KB-Hints für '" << first_bytes(query, 40) << "': " << hints->size() << " Treffer, " << block.size()
              << " Bytes (cached)" << std::endl;
    cache.insert(key, block);
    return block;
}

std::string session_start_hints(const std::optional<std::string>& project_name) {
    auto hints = fetch_session_hints(project_name);
    // Session start goes on without hints: an error is printed and becomes the same empty string
    // as a search without matches.
    if (!hints) {
        std::cout << "⚠️ Proaktive Hints Fehler (ignoriert): " << hints.error() << std::endl;
        return std::string();
    }
    if (hints->empty()) return std::string();
    std::cout << "📋 Proaktive Session-Hints: " << hints->size() << " Bytes" << std::endl;
    return std::move(hints.value());
}

std::string kb_session_status() {
    // Works on a snapshot, so all four values describe the same moment. A possible result is
    // "Keywords: 4 | Shown: 3 | Messages: 7 | Project: none".
    const SessionTopic t = session_topic_snapshot();
    return "Keywords: " + std::to_string(t.keywords.size()) + " | Shown: " + std::to_string(t.shown_ids.size()) +
           " | Messages: " + std::to_string(t.message_count) + " | Project: " + (t.project ? *t.project : "none");
}

std::string reset_kb_session() {
    // Concerns the topic only; cached session hints stay until they expire or invalidate_kb_cache
    // removes them.
    reset_session_topic();
    return "Session-Topic zurückgesetzt";
}

std::string invalidate_kb_cache(HintCache& cache) {
    // The number includes expired entries, since a lookup leaves them in place. The session topic
    // and its shown ids are not touched.
    const std::size_t n = cache.clear();
    std::cout << "🗑️ KB-Cache invalidiert (" << n << " Eintraege geloescht)" << std::endl;
    return std::to_string(n) + " Cache-Eintraege geloescht";
}

}  // namespace velmora::knowledge
