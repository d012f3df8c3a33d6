// Audit log: change history rows in the `audit_log` table, written and read by the audit commands.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Database;

enum class AuditCategory { GuardRail, Pattern, Hook, Skill, Setting, MCP, Memory };
enum class AuditAction { Create, Update, Delete, Enable, Disable };

std::string_view audit_category_name(AuditCategory c);    // "GuardRail", "MCP", ...
std::string_view audit_category_stored(AuditCategory c);  // "guardrail", "mcp", ...
std::string_view audit_action_name(AuditAction a);        // "Create", ...
std::string_view audit_action_stored(AuditAction a);      // "create", ...

// Exact decoding of the command arguments ("guard_rail", "pattern", ...; "create", ...).
std::optional<AuditCategory> parse_audit_category_input(std::string_view text);
std::optional<AuditAction> parse_audit_action_input(std::string_view text);

// Lenient reading of stored texts: unknown categories read as Setting, unknown actions as Update.
AuditCategory read_stored_category(std::string_view text);
AuditAction read_stored_action(std::string_view text);

struct AuditEntry {
    std::string id;
    std::string timestamp;
    AuditCategory category = AuditCategory::Setting;
    AuditAction action = AuditAction::Update;
    std::string item_id;
    std::string item_name;
    std::optional<Json> old_value;
    std::optional<Json> new_value;
    std::optional<std::string> reason;
    bool auto_corrected = false;
    std::optional<std::string> session_id;
};
void to_json(OrderedJson& j, const AuditEntry& e);

// Arguments of add_audit_entry (category and action still undecoded).
struct NewAuditEntry {
    std::string category;
    std::string action;
    std::string item_id;
    std::string item_name;
    std::optional<Json> old_value;
    std::optional<Json> new_value;
    std::optional<std::string> reason;
    bool auto_corrected = false;
};

struct AuditStats {
    std::int64_t total = 0;
    std::int64_t auto_corrected = 0;
    std::int64_t today = 0;
};
void to_json(OrderedJson& j, const AuditStats& s);

Status add_audit_entry(Database& db, const NewAuditEntry& entry);
// Newest first (ordered by the timestamp text); 50 rows when no limit is given.
Result<std::vector<AuditEntry>> get_audit_log(Database& db, std::optional<std::uint64_t> limit);
Result<AuditStats> get_audit_stats(Database& db);

}  // namespace velmora
