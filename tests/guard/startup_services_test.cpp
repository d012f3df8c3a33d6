// What the guard-rail, hook, clipboard and IDE services hold right after start, and the command
// adapters' argument and service handling.
#include "desktop/clipboard_watcher_state.hpp"
#include "desktop/ide_connector_state.hpp"
#include "guard/guard_commands.hpp"
#include "guard/hooks.hpp"
#include "guard/permissions.hpp"

#include "recording_sink.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing_support::RecordingSink;

TEST(StartupServices, InitialContents) {
    // A default-constructed service is what the application starts with. Each one is locked in a
    // block of its own, so its lock is released before the next service is looked at.
    GuardRails guard;
    {
        auto g = guard.lock();
        ASSERT_TRUE(g.ok());
        // The count and both ends are enough here, as the full list is compared in the permission
        // tests. Adding a default pattern changes this number.
        EXPECT_EQ(g.value()->blocked_patterns.size(), 13u);
        EXPECT_EQ(g.value()->blocked_patterns.front(), "rm -rf /");
        EXPECT_EQ(g.value()->blocked_patterns.back(), ":(){:|:&};:");
        EXPECT_TRUE(g.value()->permanent_permissions.empty());
        EXPECT_TRUE(g.value()->session_permissions.empty());
    }
    IdeConnector ide;
    {
        auto g = ide.lock();
        ASSERT_TRUE(g.ok());
        EXPECT_EQ(g.value()->status_json().dump(), R"({"connected":false,"port":7890,"last_error":null})");
        // Checked separately because the status JSON does not show the sender.
        EXPECT_EQ(g.value()->sender, nullptr);
    }
    ClipboardWatcher clip;
    {
        auto g = clip.lock();
        ASSERT_TRUE(g.ok());
        EXPECT_FALSE(g.value()->running);
        EXPECT_EQ(g.value()->last_content, "");
    }
}

class GuardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No database is registered. The last two cases of the adapter test depend on that and
        // would give another answer if one were added here.
        app.events = &sink;
        app.services.put(guard);
        app.services.put(hooks);
    }
    // Runs a handler the way the dispatcher does: ArgError becomes the error text.
    Reply run(Handler h, std::string_view name, const std::string& args) {
        Json parsed = Json::parse(args);
        Call call{name, Args(name, parsed), "main", app};
        // Only ArgError is turned into a reply. Any other exception leaves this helper and fails
        // the test.
        try {
            return h(call);
        } catch (const ArgError& e) {
            return Reply::error(e.what());
        }
    }
    // Declared before app, which points to it, so it is destroyed after app.
    RecordingSink sink;
    AppContext app;
    std::shared_ptr<GuardRails> guard = std::make_shared<GuardRails>();
    std::shared_ptr<HookManager> hooks = std::make_shared<HookManager>();
};

TEST_F(GuardCommandsTest, AdaptersAnswerJsonAndArgumentErrors) {
    struct Case {
        Handler handler;
        std::string name, args;
        bool ok;
        std::string text;  // reply JSON, or the start of the error text
    };
    // The rows share the services and the sink, so a row added here can change the event count
    // checked at the end. "Stop" passes argument decoding and is refused as an unknown event,
    // while a limit of -1 is refused as an argument. Adding a session rule still needs the
    // database service, although such a rule is never stored as a row.
    const std::vector<Case> cases = {
        {&cmd_check_action, "check_action", R"({"tool":"Read","command":"x","path":null})", true,
         R"({"allowed":true,"risk":"safe","needs_confirmation":false,"suggested_pattern":"x"})"},
        {&cmd_check_action, "check_action", R"({"tool":"Read"})", false,
         "invalid args `command` for command `check_action`: missing required key `command`"},
        {&cmd_fire_hook, "fire_hook", R"({"event":"PostToolUse","summary":"{}"})", true, R"(["save-failure-pattern"])"},
        {&cmd_fire_hook, "fire_hook", R"({"event":"PostToolUse"})", false,
         "invalid args `summary` for command `fire_hook`: missing required key `summary`"},
        {&cmd_fire_hook, "fire_hook", R"({"event":"Stop","summary":""})", false, "Unbekanntes Hook-Event: Stop"},
        {&cmd_set_hook_enabled, "set_hook_enabled",
         R"({"event":"PreToolUse","hookName":"inject-knowledge-hints","enabled":false})", true, "true"},
        {&cmd_get_hook_executions, "get_hook_executions", R"({"limit":-1})", false,
         "invalid args `limit` for command `get_hook_executions`"},
        {&cmd_get_hook_executions, "get_hook_executions", R"({"limit":0})", true, "[]"},
        {&cmd_get_blocked_patterns, "get_blocked_patterns", "{}", true,
         R"(["rm -rf /","rm -rf /*","rm -rf ~","git push --force origin main","git push --force origin master","git push -f origin main","DROP DATABASE","DROP TABLE","TRUNCATE TABLE","> /dev/sda","mkfs.","dd if=/dev/zero",":(){:|:&};:"])"},
        {&cmd_get_permissions, "get_permissions", "{}", true, "[]"},
        // No database registered: the shell's text for a missing managed service.
        {&cmd_add_permission, "add_permission",
         R"({"pattern":"x","tool":null,"pathPattern":null,"permissionType":"session","action":"allow"})", false,
         "Dienst `dbState` für Befehl `add_permission` ist nicht registriert"},
        {&cmd_get_audit_stats, "get_audit_stats", "{}", false,
         "Dienst `dbState` für Befehl `get_audit_stats` ist nicht registriert"},
    };
    for (const auto& c : cases) {
        Reply r = run(c.handler, c.name, c.args);
        EXPECT_EQ(r.ok(), c.ok) << c.name << " " << c.args << " -> " << r.text();
        // Branches on the expected outcome, not the actual one. Success texts are compared whole,
        // error texts only by their start, so an error may go on with more detail, as for the
        // limit of -1.
        if (c.ok) EXPECT_EQ(r.text(), c.text) << c.name;
        else EXPECT_EQ(r.text().rfind(c.text, 0), 0u) << c.name << " -> " << r.text();
    }
    auto events = sink.events();
    // The successful check_action row accounts for one event and the successful fire_hook row for
    // two. The rows that fail add none, and the order follows the table.
    ASSERT_EQ(events.size(), 3u);  // one guard-check, hook-fired and hook-post-tool-use
    EXPECT_EQ(events[0].name, "guard-check");
    EXPECT_EQ(events[1].name, "hook-fired");
    EXPECT_EQ(events[2].name, "hook-post-tool-use");
}

TEST_F(GuardCommandsTest, HookCommandsAnswerAPoisonedLock) {
    // Throwing while g is alive poisons the lock of the hook manager registered in SetUp, and the
    // handlers below all reach that same object.
    EXPECT_THROW(
        {
            auto g = hooks->lock();
            throw std::runtime_error("fault inside");
        },
        std::runtime_error);
    // The arguments are complete, so decoding succeeds and the lock is the first thing to fail.
    // That includes the empty object for get_hook_executions, whose limit may be left out, and the
    // hook name "x", which is never reported as unknown.
    for (auto [handler, name, args] : std::vector<std::tuple<Handler, std::string, std::string>>{
             {&cmd_list_hooks, "list_hooks", "{}"},
             {&cmd_get_hook_executions, "get_hook_executions", "{}"},
             {&cmd_set_hook_enabled, "set_hook_enabled", R"({"event":"SessionStart","hookName":"x","enabled":true})"},
             {&cmd_fire_hook, "fire_hook", R"({"event":"SessionStart","summary":"s"})"},
         }) {
        Reply r = run(handler, name, args);
        EXPECT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.text(), "poisoned lock: another task failed inside") << name;
    }
}

}  // namespace
}  // namespace velmora
