// Risk classification of one tool action: blocked patterns, risk by tool and Bash command, the
// permission rule search and the suggested rule pattern, plus check_action with its guard-check event.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "guard/permissions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class EventSink;

enum class RiskLevel { Safe, Moderate, Critical, Blocked };

std::string_view risk_wire_name(RiskLevel r);  // "safe", "moderate", ... (replies and events)

// True when the path starts with a production prefix (byte-wise, case-sensitive, no boundary test).
bool is_protected_path(std::string_view path);

// True when the lower-cased command contains one of the lower-cased patterns.
bool is_blocked_command(std::string_view command, const std::vector<std::string>& blocked_patterns);

// Risk by tool and command, blocked patterns not included.
RiskLevel classify_risk(std::string_view tool, std::string_view command, const std::optional<std::string>& path);

// "*" matches everything; one "*" splits into a prefix and a suffix tested on their own; anything
// else matches only the identical text.
bool permission_pattern_matches(std::string_view pattern, std::string_view text);

// The rule pattern offered for a command that no rule covers.
std::string suggest_pattern(std::string_view command);

// The first rule (session rules, then permanent) that covers the action, or nullptr.
const Permission* find_matching_rule(const GuardRailsData& data, std::string_view tool, std::string_view command,
                                     const std::optional<std::string>& path);

// One rated action: the reply and the guard-check payload (without its time stamp).
struct ActionVerdict {
    RiskLevel risk = RiskLevel::Moderate;
    bool allowed = false;
    bool needs_confirmation = false;
    std::optional<std::string> matched_rule;       // id of the rule that decided
    std::optional<std::string> suggested_pattern;  // only when no rule matched and not blocked

    OrderedJson reply() const;
};

// Pure rating against the given rule lists.
ActionVerdict evaluate_action(const GuardRailsData& data, std::string_view tool, std::string_view command,
                              const std::optional<std::string>& path);

// The guard-check payload.
OrderedJson guard_check_payload(std::string_view tool, std::string_view command, const ActionVerdict& v,
                                std::int64_t timestamp_ms);

// Rates the action under the GuardRails lock, emits guard-check (events may be null; a failed
// emission is ignored) and replies the rating. Fails only on a poisoned lock.
Result<OrderedJson> check_action(GuardRails& guard, EventSink* events, std::string_view tool, std::string_view command,
                                 const std::optional<std::string>& path);

}  // namespace velmora
