// Named hooks: the five built-in hooks filed by event, their on/off flags and the capped execution
// log, with the operations behind the hook commands. Nothing here is stored: every start begins
// with all hooks enabled and an empty log.
#pragma once

#include "core/json.hpp"
#include "core/poison_lock.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

class EventSink;

enum class HookEvent {
    SessionStart,
    PreToolUse,
    PostToolUse,
    BeforeCompacting,
    AfterCompacting,
    ContextFailure,
    AgentStarted,
};

std::string_view hook_event_name(HookEvent e);
// Exact, case-sensitive.
std::optional<HookEvent> parse_hook_event(std::string_view text);
// The per-event UI event ("hook-session-start", ...), or empty for the two events that have none.
std::string_view hook_event_ui_event(HookEvent e);

struct Hook {
    std::string name;
    std::string event;
    bool enabled = true;
    std::string description;
};
void to_json(OrderedJson& j, const Hook& h);  // name, event, enabled, description

struct HookExecution {
    std::string timestamp;  // RFC 3339 in UTC ("+00:00")
    std::string event;
    std::string hook_name;
    std::uint64_t duration_ms = 0;
    bool success = true;
    std::string summary;
};
void to_json(OrderedJson& j, const HookExecution& e);

inline constexpr std::size_t kMaxHookExecutions = 500;

// What HookManager holds; reached only through the HookManager lock.
struct HookManagerData {
    // Event name -> its hooks in registration order; the groups keep the order they were first
    // filed in (a small ordered map: there are five keys).
    std::vector<std::pair<std::string, std::vector<Hook>>> hooks;
    std::deque<HookExecution> executions;  // oldest first
    std::size_t max_executions = kMaxHookExecutions;

    // The start-up contents: the five built-in hooks, all enabled, and an empty log.
    static HookManagerData with_builtin_hooks();
    std::vector<Hook>* hooks_of(std::string_view event);
};

// The managed service: one HookManagerData behind one poisonable mutex.
class HookManager : public Guarded<HookManagerData> {
public:
    HookManager() : Guarded<HookManagerData>(HookManagerData::with_builtin_hooks()) {}
};

// Records one execution per enabled hook of the event and replies their names; then emits
// hook-fired and, for the first five events, the per-event event (events may be null).
Result<std::vector<std::string>> fire_hook(HookManager& hooks, EventSink* events, std::string_view event,
                                           const std::string& summary);

// The last `limit` executions (100 when absent), oldest first.
Result<std::vector<HookExecution>> get_hook_executions(HookManager& hooks, std::optional<std::uint64_t> limit);

// Sets the flag of the first hook named hook_name under event (as passed); false when none.
Result<bool> set_hook_enabled(HookManager& hooks, std::string_view event, std::string_view hook_name, bool enabled);

// Every hook, grouped by event, in registration order within a group.
Result<std::vector<Hook>> list_hooks(HookManager& hooks);

}  // namespace velmora
