// Memory entries: named facts kept across conversations (table memory), with the sticky and
// auto-load flags the context block and the memory panel use.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::context {

enum class MemoryCategory { Critical, Pattern, Preference, GuardRail, Hook, Skill };

std::string_view category_name(MemoryCategory c);
// Stored text: the five other names map exactly, everything else reads as Pattern.
MemoryCategory category_from_stored(std::string_view text);

struct MemoryEntry {
    std::string id;
    MemoryCategory category = MemoryCategory::Pattern;
    std::string key;
    Json value;  // any JSON value
    bool sticky = false;
    bool auto_load = false;
    std::optional<std::string> last_used;
    std::uint32_t use_count = 0;

    // The argument form; throws ShapeError for a malformed object or an unknown category.
    static MemoryEntry from_json(const Json& v);
};
void to_json(OrderedJson& j, const MemoryEntry& e);

// The value as stored and shown in the context block: compact JSON, object members sorted.
std::string compact_value_text(const Json& value);

struct MemorySummary {
    std::size_t total = 0;
    std::size_t sticky = 0;
    std::map<std::string, std::size_t> by_category;
};
void to_json(OrderedJson& j, const MemorySummary& s);

// Every row in the database's order; one unreadable row fails the call. The caller holds the lock.
Result<std::vector<MemoryEntry>> list_memory_entries(sqlite::Connection& conn);

// The commands' operations (each takes the Database lock for its statement).
Status save_memory_entry(Database& db, const MemoryEntry& entry);
Status delete_memory_entry(Database& db, const std::string& id);
Result<std::vector<MemoryEntry>> list_all_memory_entries(Database& db);
Result<std::vector<MemoryEntry>> get_autoload_memory(Database& db);
Result<std::vector<MemoryEntry>> get_sticky_memory_entries(Database& db);
Result<MemorySummary> load_memory(Database& db);

}  // namespace velmora::context
