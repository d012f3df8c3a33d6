// Guard rails state: the built-in blocked command patterns and the permission rules (permanent
// rules mirrored in the `permissions` table, session rules in memory only), with the operations
// behind the permission commands and the one start-up load of the stored rules.
#pragma once

#include "core/json.hpp"
#include "core/poison_lock.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Database;

// The command substrings that make an action Blocked, compared without regard to case.
inline constexpr std::array<std::string_view, 13> DEFAULT_BLOCKED_PATTERNS = {
    "rm -rf /",
    "rm -rf /*",
    "rm -rf ~",
    "git push --force origin main",
    "git push --force origin master",
    "git push -f origin main",
    "DROP DATABASE",
    "DROP TABLE",
    "TRUNCATE TABLE",
    "> /dev/sda",
    "mkfs.",
    "dd if=/dev/zero",
    ":(){:|:&};:",
};

enum class PermissionType { Session, Permanent };
enum class PermissionAction { Allow, Deny };

std::string_view permission_type_name(PermissionType t);      // "Session" / "Permanent"
std::string_view permission_action_name(PermissionAction a);  // "Allow" / "Deny"
// Exact, case-sensitive decoding of the command arguments ("session"/"permanent", "allow"/"deny").
std::optional<PermissionType> parse_permission_type(std::string_view text);
std::optional<PermissionAction> parse_permission_action(std::string_view text);

struct Permission {
    std::string id;
    std::string pattern;
    std::optional<std::string> tool;
    std::optional<std::string> path_pattern;
    PermissionType permission_type = PermissionType::Session;
    PermissionAction action = PermissionAction::Allow;
    std::string created_at;
    std::uint32_t use_count = 0;
    std::optional<std::string> last_used;
};
void to_json(OrderedJson& j, const Permission& p);  // keys in field order, absent optionals as null

// What GuardRails holds; reached only through the GuardRails lock.
struct GuardRailsData {
    std::vector<Permission> permanent_permissions;
    std::vector<Permission> session_permissions;
    std::vector<std::string> blocked_patterns;

    // The start-up contents: the 13 default patterns and two empty rule lists.
    static GuardRailsData with_defaults();
};

// The managed service: one GuardRailsData behind one poisonable mutex.
class GuardRails : public Guarded<GuardRailsData> {
public:
    GuardRails() : Guarded<GuardRailsData>(GuardRailsData::with_defaults()) {}
};

// Arguments of add_permission as the command receives them (type and action still undecoded).
struct NewPermission {
    std::string pattern;
    std::optional<std::string> tool;
    std::optional<std::string> path_pattern;
    std::string permission_type;
    std::string action;
};

// Adds a rule and replies its id. A rule of the same pattern, tool, path and type that exists already
// is answered instead (its action set to the asked one), so a rule is never stored twice. A permanent rule is also written to the `permissions` table;
// when that write fails the rule is taken back out of memory and the database's text is the error.
Result<std::string> add_permission(GuardRails& guard, Database& db, const NewPermission& rule);

// Removes every rule with this id from both lists and deletes its row. A failed delete is reported
// with the database's text (the rule is gone from memory all the same); no matching rule or row is
// a success.
Status remove_permission(GuardRails& guard, Database& db, const std::string& id);

// Permanent rules in order, then session rules in order.
Result<std::vector<Permission>> get_permissions(GuardRails& guard);
Result<std::vector<std::string>> get_blocked_patterns(GuardRails& guard);

// Start-up load of the stored rules, all or nothing: on success every row becomes a permanent rule
// (row order) and "🛡️ {n} permanente Permissions geladen" is printed, n counting both lists; a
// failed statement or any row that cannot be mapped loads nothing, prints nothing and returns the
// reason. Locks Database, then GuardRails (setup runs before any command, so this order never
// meets the commands' GuardRails -> Database order).
Result<std::size_t> load_permanent_permissions(Database& db, GuardRails& guard);

}  // namespace velmora
