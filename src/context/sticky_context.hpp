// Sticky context: the user's standing key/value rows (table sticky_context), their structured view
// and the "<critical-context>" block rendered from it.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::context {

// One row; in JSON the array [key, value, priority].
struct StickyEntry {
    std::string key;
    std::string value;
    std::int32_t priority = 2;
};
void to_json(OrderedJson& j, const StickyEntry& e);

// Value of a "cred:" row.
struct CredentialHint {
    std::string name;
    std::string host;
    std::optional<std::string> db_or_path;
    std::optional<std::string> inject_pattern;
    static std::optional<CredentialHint> parse(const std::string& text);
};
void to_json(OrderedJson& j, const CredentialHint& c);

// Value of a "project:" row (the project switch writes "project:current").
struct ProjectInfo {
    std::string id;
    std::string name;
    std::optional<std::string> current_phase;
    std::optional<std::string> working_dir;
    static std::optional<ProjectInfo> parse(const std::string& text);
};
void to_json(OrderedJson& j, const ProjectInfo& p);

struct StickyContext {
    std::optional<std::string> user_info;
    std::vector<CredentialHint> active_credentials;
    std::optional<ProjectInfo> current_project;
    std::vector<std::string> critical_rules;
};
void to_json(OrderedJson& j, const StickyContext& c);

// All rows by ascending priority (equal priorities in the database's order). One row that cannot be
// read (e.g. a NULL priority) fails the call. The caller holds the Database lock.
Result<std::vector<StickyEntry>> list_sticky_rows(sqlite::Connection& conn);
StickyContext structure_sticky_rows(const std::vector<StickyEntry>& rows);
// The "<critical-context>" block, or "" when nothing renders.
std::string render_critical_context(const StickyContext& ctx);

// The four commands' operations (each takes the Database lock once).
Result<std::vector<StickyEntry>> list_sticky_context(Database& db);
Status set_sticky_context(Database& db, const std::string& key, const std::string& value,
                          std::optional<std::int32_t> priority);
Status remove_sticky_context(Database& db, const std::string& key);
Result<StickyContext> get_sticky_context(Database& db);

}  // namespace velmora::context
