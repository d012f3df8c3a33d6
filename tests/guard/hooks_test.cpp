// Hooks: built-in hooks, firing with its events, enabling, the capped execution log.
#include "guard/hooks.hpp"

#include "recording_sink.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing_support::RecordingSink;

// Each test drives a HookManager through the free functions: fire_hook runs an event's enabled
// hooks, appends to the execution log and emits to an optional sink, and the other functions list
// hooks, switch them or read the log. log_of reads that log back, with a limit above the cap so
// that it normally sees everything. Where events matter, a RecordingSink captures them; elsewhere
// null is passed and firing still works. Managers are not shared between tests, so log sizes can
// be exact.
std::vector<HookExecution> log_of(HookManager& m, std::optional<std::uint64_t> limit = 1000) {
    auto r = get_hook_executions(m, limit);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<HookExecution>{};
}

TEST(Hooks, BuiltInHooksOnePerEventAllEnabled) {
    HookManager m;
    auto hooks = list_hooks(m);
    ASSERT_TRUE(hooks.ok());
    std::vector<std::string> lines;
    for (const auto& h : *hooks) lines.push_back(OrderedJson(h).dump());
    // Whole JSON strings are compared, so the field order, the wording and the order of the list
    // are all fixed by this test.
    const std::vector<std::string> expected = {
        R"({"name":"load-sticky-context","event":"SessionStart","enabled":true,"description":"Laedt Sticky-Context bei Session-Start"})",
        R"({"name":"inject-knowledge-hints","event":"PreToolUse","enabled":true,"description":"Injiziert relevante KB-Eintraege vor Tool-Ausfuehrung"})",
        R"({"name":"save-failure-pattern","event":"PostToolUse","enabled":true,"description":"Speichert Fehler-Pattern nach fehlgeschlagenen Tools"})",
        R"({"name":"extract-critical-context","event":"BeforeCompacting","enabled":true,"description":"Extrahiert kritischen Kontext vor Compacting"})",
        R"({"name":"reinject-context","event":"AfterCompacting","enabled":true,"description":"Injiziert Sticky+Project-Context nach Compacting"})",
    };
    EXPECT_EQ(lines, expected);
    // The lock is taken only after list_hooks has returned, because that function needs the same
    // lock.
    auto g = m.lock();
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.value()->max_executions, 500u);
    EXPECT_TRUE(g.value()->executions.empty());
    // These two are valid event names without a hook, and the lookup answers null for them, not an
    // empty list.
    EXPECT_EQ(g.value()->hooks_of("ContextFailure"), nullptr);
    EXPECT_EQ(g.value()->hooks_of("AgentStarted"), nullptr);
}

// Covers the returned names, the log and the emitted events for every case. For SessionStart that
// means one name, one log entry and two events; for AgentStarted no name, no entry and
// "hook-fired" alone.
TEST(Hooks, FiringRecordsAndAnnouncesEachEvent) {
    struct Case {
        std::string event;
        std::vector<std::string> ran;
        std::string per_event;  // empty: only hook-fired
    };
    const std::vector<Case> cases = {
        {"SessionStart", {"load-sticky-context"}, "hook-session-start"},
        {"PreToolUse", {"inject-knowledge-hints"}, "hook-pre-tool-use"},
        {"PostToolUse", {"save-failure-pattern"}, "hook-post-tool-use"},
        {"BeforeCompacting", {"extract-critical-context"}, "hook-before-compacting"},
        {"AfterCompacting", {"reinject-context"}, "hook-after-compacting"},
        {"ContextFailure", {}, ""},
        {"AgentStarted", {}, ""},
    };
    // A summary that is JSON text stays a string, byte for byte.
    const std::string summary = R"({"tool":"Bash","input":{"command":"ls"}})";
    for (const auto& c : cases) {
        // A new manager and sink per case keep the log and event counts independent of the cases
        // before.
        HookManager m;
        RecordingSink sink;
        auto r = fire_hook(m, &sink, c.event, summary);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, c.ran) << c.event;

        auto log = log_of(m);
        ASSERT_EQ(log.size(), c.ran.size()) << c.event;
        if (!log.empty()) {
            EXPECT_EQ(log[0].event, c.event);
            EXPECT_EQ(log[0].hook_name, c.ran[0]);
            EXPECT_EQ(log[0].summary, summary);
            // The last six characters are the offset, so this checks that log times are in UTC.
            EXPECT_EQ(log[0].timestamp.substr(log[0].timestamp.size() - 6), "+00:00");
            EXPECT_EQ(OrderedJson(log[0]).dump(),
                      R"({"timestamp":")" + log[0].timestamp + R"(","event":")" + c.event + R"(","hook_name":")" +
                          c.ran[0] + R"(","duration_ms":0,"success":true,"summary":)" + Json(summary).dump() + "}");
        }

        auto raw = sink.raw();
        auto events = sink.events();
        // The general event comes first and goes out even when no hook ran; the specific one
        // follows only for events that have a name of their own.
        ASSERT_EQ(events.size(), c.per_event.empty() ? 1u : 2u) << c.event;
        EXPECT_EQ(events[0].name, "hook-fired");
        // The raw text is compared to pin the key order. The same summary is called "summary" here
        // but "payload" in the specific event.
        EXPECT_EQ(raw[0], R"({"event":")" + c.event + R"(","hooks":)" + Json(c.ran).dump() + R"(,"summary":)" +
                              Json(summary).dump() + "}");
        if (!c.per_event.empty()) {
            EXPECT_EQ(events[1].name, c.per_event);
            EXPECT_EQ(raw[1], R"({"hooks":)" + Json(c.ran).dump() + R"(,"payload":)" + Json(summary).dump() + "}");
        }
    }
}

// Event names must match exactly: wrong case, a trailing blank, an empty name and the name of an
// emitted event are all refused. One manager and sink serve all cases, so the final checks cover
// every refusal at once.
TEST(Hooks, UnknownEventIsRejectedBeforeAnythingHappens) {
    HookManager m;
    RecordingSink sink;
    for (const std::string event : {"sessionstart", "SessionStart ", "", "hook-fired"}) {
        auto r = fire_hook(m, &sink, event, "x");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Unbekanntes Hook-Event: " + event);
    }
    EXPECT_TRUE(log_of(m).empty());
    EXPECT_TRUE(sink.events().empty());
}

// A disabled hook is left out of the returned names and the log, but both events are still sent,
// with an empty hook list.
TEST(Hooks, DisabledHooksLeaveNoTraceButEventsStillGoOut) {
    HookManager m;
    RecordingSink sink;
    struct Case {
        std::string event, hook;
        bool found;
    };
    // A pair that matches nothing is a successful call with the answer false, even for an event
    // name that fire_hook would refuse. Only the last case changes the manager.
    const std::vector<Case> cases = {
        {"PreToolUse", "load-sticky-context", false},  // filed under SessionStart
        {"sessionstart", "load-sticky-context", false},  {"ContextFailure", "load-sticky-context", false},
        {"SessionStart", "load-sticky-context ", false}, {"SessionStart", "load-sticky-context", true},
    };
    for (const auto& c : cases) {
        auto r = set_hook_enabled(m, c.event, c.hook, false);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, c.found) << c.event << "/" << c.hook;
    }
    EXPECT_TRUE(sink.events().empty());  // enabling emits nothing

    auto ran = fire_hook(m, &sink, "SessionStart", "{}");
    ASSERT_TRUE(ran.ok());
    EXPECT_TRUE(ran->empty());
    EXPECT_TRUE(log_of(m).empty());
    auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "hook-fired");
    EXPECT_EQ(events[0].payload["hooks"], Json::array());
    EXPECT_EQ(events[1].name, "hook-session-start");
    EXPECT_EQ(events[1].payload["hooks"], Json::array());

    auto listed = list_hooks(m);
    ASSERT_TRUE(listed.ok());
    // Index 0 is the SessionStart hook just disabled; its neighbour shows that no other hook was
    // touched.
    EXPECT_FALSE((*listed)[0].enabled);
    EXPECT_TRUE((*listed)[1].enabled);

    // The answer true means that the hook was found, not that it is now enabled; the firing below
    // proves the new state.
    ASSERT_TRUE(*set_hook_enabled(m, "SessionStart", "load-sticky-context", true));
    EXPECT_EQ(*fire_hook(m, nullptr, "SessionStart", "{}"), std::vector<std::string>{"load-sticky-context"});
}

TEST(Hooks, LogKeepsTheNewest500AndLimitsTakeTheNewest) {
    HookManager m;
    // Each summary is the number of its firing, so the checks can tell which entries survived.
    for (int i = 1; i <= 501; ++i) ASSERT_TRUE(fire_hook(m, nullptr, "PreToolUse", std::to_string(i)).ok());
    auto all = log_of(m);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().summary, "2");  // the first firing was pushed out
    EXPECT_EQ(all.back().summary, "501");

    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t size;
        std::string first;
    };
    // Without a limit 100 entries come back, 402 to 501; a limit of 3 gives 499 to 501; 100000 is
    // cut to the 500 that exist; 0 gives none.
    const std::vector<Case> cases = {
        {0, 0, ""}, {std::nullopt, 100, "402"}, {3, 3, "499"}, {500, 500, "2"}, {100000, 500, "2"},
    };
    for (const auto& c : cases) {
        auto got = log_of(m, c.limit);
        ASSERT_EQ(got.size(), c.size);
        // An empty result has no front or back to look at.
        if (c.size) {
            EXPECT_EQ(got.front().summary, c.first);
            EXPECT_EQ(got.back().summary, "501");  // newest last
        }
    }
}

// An exception that unwinds through a held guard marks the lock as failed for good, and from then
// on every function reports that as an ordinary error instead of throwing.
TEST(Hooks, PoisonedLockAnswersTheSharedText) {
    HookManager m;
    EXPECT_THROW(
        {
            auto g = m.lock();
            throw std::runtime_error("fault inside");
        },
        std::runtime_error);
    const std::string text = "poisoned lock: another task failed inside";
    EXPECT_EQ(fire_hook(m, nullptr, "SessionStart", "").error(), text);
    EXPECT_EQ(get_hook_executions(m, 1).error(), text);
    // The hook "x" does not exist, yet the lock error is reported, so the lock is taken before the
    // hook is looked up.
    EXPECT_EQ(set_hook_enabled(m, "SessionStart", "x", true).error(), text);
    EXPECT_EQ(list_hooks(m).error(), text);
    // The event name is checked before the lock.
    EXPECT_EQ(fire_hook(m, nullptr, "Nope", "").error(), "Unbekanntes Hook-Event: Nope");
}

}  // namespace
}  // namespace velmora
