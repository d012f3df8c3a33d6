// The knowledge table as the program sees it: connection settings from the environment, the
// records that cross to the UI, row conversion, and the six entry operations (test, recent,
// categories, by id, full-text search, save). Every operation owns one connection from open to close.
#pragma once

#include "core/env.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "knowledge/mysql_client.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::knowledge {

// Connection settings plus the time bounds of one operation.
struct KnowledgeConfig {
    mysql::Settings settings;
    mysql::Bounds bounds;
};

// The statement bound of every knowledge operation.
inline constexpr std::chrono::seconds kStatementBound{30};

// The one reader of the knowledge base's environment: CLAUDE_MYSQL_HOST/USER/PASS/DB, read afresh
// (user and database default to "claude"; a value that is not valid UTF-8 counts as unset; an empty
// value stays empty; the port is always 3306). Nothing is cached.
mysql::Settings knowledge_settings_from_env(const EnvLookup& env);
// The same over the process environment.
mysql::Settings knowledge_settings_from_env();
// The settings from the environment with the command bounds.
KnowledgeConfig knowledge_config_from_env();

struct KnowledgeEntry {
    std::int64_t id = 0;
    std::string category;
    std::string title;
    std::string content;
    std::optional<std::string> tags;
    std::int32_t priority = 0;
    std::string status;
    std::optional<std::string> related_ids;
    std::optional<std::string> source;
    std::string created_at;
    std::string updated_at;
};
void to_json(OrderedJson& j, const KnowledgeEntry& e);

struct KnowledgeSearchHit {
    KnowledgeEntry entry;
    double relevance = 0;
};
void to_json(OrderedJson& j, const KnowledgeSearchHit& h);

struct KnowledgeCategoryCount {
    std::string name;
    std::int64_t count = 0;
};
void to_json(OrderedJson& j, const KnowledgeCategoryCount& c);

struct NewKnowledge {
    std::string category;
    std::string title;
    std::string content;
    std::optional<std::string> tags;
    std::optional<std::int32_t> priority;
    std::optional<std::string> source;

    static NewKnowledge from_json(const Json& j);
};

// Priority 1 is "Kritisch" and 4 "Niedrig": every listing of entries and hints orders by priority
// ascending, so the most important entries come first.

// The eleven entry columns in their fixed order.
inline constexpr const char* kEntryColumns =
    "SELECT id, category, title, content, tags, priority, status, related_ids, source, created_at, updated_at";

// One row of the eleven columns (a twelfth, the relevance, is read by the search). A row that does
// not fit the column kinds is an error, never a crash.
Result<KnowledgeEntry> knowledge_entry_from_row(const mysql::Row& row);

// Typed reads of one result value; the error names the column.
Result<std::int64_t> value_int(const mysql::Value& v, const char* column);
Result<std::string> value_text(const mysql::Value& v, const char* column);
Result<std::optional<std::string>> value_opt_text(const mysql::Value& v, const char* column);
Result<double> value_real(const mysql::Value& v, const char* column);

// Runs one operation on the calling thread (the knowledge command pool, when a command calls it):
// connects, runs `body`, closes. Connection failures and statement failures come back as the
// client's text.
template <class T>
Result<T> with_knowledge_connection(const KnowledgeConfig& cfg,
                                    const std::function<Result<T>(mysql::Connection&)>& body) {
    auto conn = mysql::Connection::open(cfg.settings, cfg.bounds);
    if (!conn) return Err{conn.error()};
    Result<T> r = body(conn.value());
    conn.value().close();
    return r;
}

Result<std::string> test_knowledge_connection(const KnowledgeConfig& cfg);
Result<std::vector<KnowledgeEntry>> get_recent_knowledge(const KnowledgeConfig& cfg,
                                                         const std::optional<std::string>& category,
                                                         std::uint64_t limit);
Result<std::vector<KnowledgeCategoryCount>> get_knowledge_categories(const KnowledgeConfig& cfg);
Result<std::optional<KnowledgeEntry>> get_knowledge(const KnowledgeConfig& cfg, std::int64_t id);
Result<std::vector<KnowledgeSearchHit>> search_knowledge(const KnowledgeConfig& cfg, const std::string& query,
                                                         const std::optional<std::string>& category,
                                                         std::uint64_t limit);
Result<std::int64_t> save_knowledge(const KnowledgeConfig& cfg, const NewKnowledge& entry);

// A search text with the server's full-text operator characters (+ - < > ( ) ~ * " @) turned into
// blanks: the words are searched as typed, and a lone "*" no longer makes the server's query parser
// fail with a syntax error.
std::string plain_search_words(std::string_view query);

// A limit as a statement parameter (limits beyond the signed range are clamped).
mysql::Param limit_param(std::uint64_t limit);

}  // namespace velmora::knowledge
