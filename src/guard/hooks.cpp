// Named hooks and their execution log; see hooks.hpp.
#include "guard/hooks.hpp"

#include "core/events.hpp"
#include "core/time_format.hpp"

#include <array>
#include <chrono>

namespace velmora {

namespace {

// Keeps the hooks grouped by event and logs an execution for each enabled hook when its event is
// fired. The groups, flags and log live in one HookManagerData, and the operations reach it
// through the HookManager lock. fire_hook checks the event name, records under the lock, then
// tells the UI after releasing it. set_hook_enabled changes the flag that the next fire_hook
// reads, and the list functions hand out copies, so callers hold nothing that depends on the lock.
struct EventInfo {
    HookEvent event;
    std::string_view name;
    std::string_view ui_event;
};

// Rows must follow the order of the HookEvent enumerators, because info() indexes by the enum's
// number. An empty last field means fire_hook sends no per-event message for that event.
constexpr std::array<EventInfo, 7> kEvents = {{
    {HookEvent::SessionStart, "SessionStart", "hook-session-start"},
    {HookEvent::PreToolUse, "PreToolUse", "hook-pre-tool-use"},
    {HookEvent::PostToolUse, "PostToolUse", "hook-post-tool-use"},
    {HookEvent::BeforeCompacting, "BeforeCompacting", "hook-before-compacting"},
    {HookEvent::AfterCompacting, "AfterCompacting", "hook-after-compacting"},
    {HookEvent::ContextFailure, "ContextFailure", ""},
    {HookEvent::AgentStarted, "AgentStarted", ""},
}};

struct BuiltinHook {
    std::string_view name;
    HookEvent event;
    std::string_view description;
};

// ContextFailure and AgentStarted have no hook here, so they get no group in the manager; firing
// them is valid and returns an empty list.
constexpr std::array<BuiltinHook, 5> kBuiltinHooks = {{
    {"load-sticky-context", HookEvent::SessionStart, "Laedt Sticky-Context bei Session-Start"},
    {"inject-knowledge-hints", HookEvent::PreToolUse, "Injiziert relevante KB-Eintraege vor Tool-Ausfuehrung"},
    {"save-failure-pattern", HookEvent::PostToolUse, "Speichert Fehler-Pattern nach fehlgeschlagenen Tools"},
    {"extract-critical-context", HookEvent::BeforeCompacting, "Extrahiert kritischen Kontext vor Compacting"},
    {"reinject-context", HookEvent::AfterCompacting, "Injiziert Sticky+Project-Context nach Compacting"},
}};

const EventInfo& info(HookEvent e) { return kEvents[static_cast<std::size_t>(e)]; }

}  // namespace

std::string_view hook_event_name(HookEvent e) { return info(e).name; }

std::optional<HookEvent> parse_hook_event(std::string_view text) {
    for (const auto& e : kEvents)
        if (e.name == text) return e.event;
    return std::nullopt;
}

std::string_view hook_event_ui_event(HookEvent e) { return info(e).ui_event; }

void to_json(OrderedJson& j, const Hook& h) {
    j = OrderedJson::object();
    j["name"] = h.name;
    j["event"] = h.event;
    j["enabled"] = h.enabled;
    j["description"] = h.description;
}

void to_json(OrderedJson& j, const HookExecution& e) {
    j = OrderedJson::object();
    j["timestamp"] = e.timestamp;
    j["event"] = e.event;
    j["hook_name"] = e.hook_name;
    j["duration_ms"] = e.duration_ms;
    j["success"] = e.success;
    j["summary"] = e.summary;
}

// The pointer leads into the manager's own vector: use it only while the lock is held, and not
// after another group has been added, since growth can move the groups.
std::vector<Hook>* HookManagerData::hooks_of(std::string_view event) {
    for (auto& [name, list] : hooks)
        if (name == event) return &list;
    return nullptr;
}

HookManagerData HookManagerData::with_builtin_hooks() {
    HookManagerData d;
    for (const auto& b : kBuiltinHooks) {
        std::string event(hook_event_name(b.event));
        std::vector<Hook>* list = d.hooks_of(event);
        // The first hook of an event creates its group. The new pointer is used at once and looked
        // up afresh on the next round, so a later emplace_back cannot leave it dangling.
        if (!list) list = &d.hooks.emplace_back(event, std::vector<Hook>{}).second;
        list->push_back(Hook{std::string(b.name), event, true, std::string(b.description)});
    }
    return d;
}

Result<std::vector<std::string>> fire_hook(HookManager& manager, EventSink* events, std::string_view event,
                                           const std::string& summary) {
    auto decoded = parse_hook_event(event);
    // Only a name missing from the event table is an error. A known event without hooks passes and
    // returns an empty list.
    if (!decoded) return Err{"Unbekanntes Hook-Event: " + std::string(event)};

    std::vector<std::string> ran;
    {
        auto g = manager.lock();
        if (!g) return Err{g.error()};
        HookManagerData& data = g.value().get();
        if (std::vector<Hook>* list = data.hooks_of(event)) {
            for (const Hook& hook : *list) {
                // A disabled hook is neither logged nor named in the result.
                if (!hook.enabled) continue;
                ran.push_back(hook.name);
                // Duration 0 and success true are fixed values, as this function only records the
                // hook. The trim after each push keeps the newest entries: with the cap at 500,
                // the 501st drops the oldest from the front.
                data.executions.push_back(
                    HookExecution{now_utc_rfc3339(), std::string(event), hook.name, 0, true, summary});
                while (data.executions.size() > data.max_executions) data.executions.pop_front();
            }
        }
    }

    // Emitted after the lock is released; a failed emission changes nothing.
    if (events) {
        // Sent even when no hook ran, in which case the hooks list is empty.
        OrderedJson fired;
        fired["event"] = event;
        fired["hooks"] = ran;
        fired["summary"] = summary;
        events->emit("hook-fired", fired);
        if (auto ui_event = hook_event_ui_event(*decoded); !ui_event.empty()) {
            // The event name is left out because the message's own name carries it, and the
            // summary goes under "payload" here, not "summary".
            OrderedJson per_event;
            per_event["hooks"] = ran;
            per_event["payload"] = summary;
            events->emit(ui_event, per_event);
        }
    }
    return ran;
}

Result<std::vector<HookExecution>> get_hook_executions(HookManager& manager, std::optional<std::uint64_t> limit) {
    auto g = manager.lock();
    if (!g) return Err{g.error()};
    const auto& log = g.value()->executions;
    const std::uint64_t want = limit.value_or(100);
    // The comparison is done in 64 bits before the cast, so a huge limit is cut to the log size
    // and the iterator below cannot step before the beginning. With 5 entries and a limit of 3,
    // the entries at index 2 to 4 are returned; a limit of 0 returns none.
    const std::size_t take = want < log.size() ? static_cast<std::size_t>(want) : log.size();
    return std::vector<HookExecution>(log.end() - static_cast<std::ptrdiff_t>(take), log.end());
}

Result<bool> set_hook_enabled(HookManager& manager, std::string_view event, std::string_view hook_name, bool enabled) {
    auto g = manager.lock();
    if (!g) return Err{g.error()};
    std::vector<Hook>* list = g.value()->hooks_of(event);
    // Covers unknown event names as well as known events that have no group, such as AgentStarted.
    if (!list) return false;
    for (Hook& hook : *list) {
        if (hook.name == hook_name) {
            hook.enabled = enabled;
            // True means the hook was found, even if the flag already had the requested value.
            return true;
        }
    }
    return false;
}

Result<std::vector<Hook>> list_hooks(HookManager& manager) {
    auto g = manager.lock();
    if (!g) return Err{g.error()};
    std::vector<Hook> all;
    // Disabled hooks are included, so a caller can show them and switch them back on.
    for (const auto& [event, list] : g.value()->hooks) all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace velmora
