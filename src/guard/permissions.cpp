// Guard rails records and their start-up contents; see permissions.hpp.
#include "guard/permissions.hpp"

namespace velmora {

// Turns rule types and actions into text and back, and builds a rule's JSON form and the start-up
// guard state. The names written out are capitalised ("Session", "Allow"), while the parsers
// accept only the lower-case argument words, so a name taken from to_json does not parse here.
std::string_view permission_type_name(PermissionType t) {
    return t == PermissionType::Session ? "Session" : "Permanent";
}

std::string_view permission_action_name(PermissionAction a) { return a == PermissionAction::Allow ? "Allow" : "Deny"; }

std::optional<PermissionType> parse_permission_type(std::string_view text) {
    if (text == "session") return PermissionType::Session;
    if (text == "permanent") return PermissionType::Permanent;
    return std::nullopt;
}

std::optional<PermissionAction> parse_permission_action(std::string_view text) {
    if (text == "allow") return PermissionAction::Allow;
    if (text == "deny") return PermissionAction::Deny;
    return std::nullopt;
}

namespace {

OrderedJson optional_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

}  // namespace

void to_json(OrderedJson& j, const Permission& p) {
    j = OrderedJson::object();
    j["id"] = p.id;
    j["pattern"] = p.pattern;
    j["tool"] = optional_text(p.tool);
    j["path_pattern"] = optional_text(p.path_pattern);
    j["permission_type"] = permission_type_name(p.permission_type);
    j["action"] = permission_action_name(p.action);
    j["created_at"] = p.created_at;
    j["use_count"] = p.use_count;
    j["last_used"] = optional_text(p.last_used);
}

GuardRailsData GuardRailsData::with_defaults() {
    GuardRailsData d;
    // The defaults are string views, so assigning the range builds an owned string for each of the
    // 13. Both rule lists stay empty until rules are loaded or added.
    d.blocked_patterns.assign(DEFAULT_BLOCKED_PATTERNS.begin(), DEFAULT_BLOCKED_PATTERNS.end());
    return d;
}

}  // namespace velmora
