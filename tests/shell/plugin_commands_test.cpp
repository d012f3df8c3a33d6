// The plugin command table run through the dispatcher: every row reachable from a page, and the
// dispatcher's exactly-once answer and argument handling applied to the shell's own commands.
#include "shell/plugin_commands.hpp"
#include "shell/plugin_router.hpp"

#include "shell/plugin_router_harness.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

TEST(PluginCommands, EveryRowIsAPluginNameAnsweredOnTheMainThread) {
    std::set<std::string_view> names;
    for (const auto& entry : plugin_commands()) {
        EXPECT_TRUE(is_plugin_command(entry.name)) << entry.name << " would never reach the plugin router";
        EXPECT_EQ(entry.mode, RunMode::main_thread) << entry.name;
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
    }
    EXPECT_EQ(names, (std::set<std::string_view>{"plugin:event|emit", "plugin:shell|open", "plugin:dialog|message",
                                                 "plugin:dialog|open"}));
}

using Router = testing::RouterHarness;

TEST(PluginCommands, ADialogDroppedBeforeItRanStillAnswersOnce) {
    const std::pair<const char*, const char*> cases[] = {
        {"plugin:dialog|message", R"({"message":"Hallo"})"},
        {"plugin:dialog|open", R"({"options":{"directory":true}})"},
    };
    for (auto [name, args] : cases) {
        Router r;
        r.call(name, args);
        ASSERT_EQ(r.deferred.size(), 1u) << name;
        EXPECT_TRUE(r.replies.empty()) << name;
        r.deferred.clear();  // the event loop ended before the dialog could run
        ASSERT_EQ(r.replies.size(), 1u) << name;
        EXPECT_FALSE(r.replies[0].ok());
        EXPECT_EQ(r.replies[0].text(), std::string("Befehl `") + name + "` wurde abgebrochen");
        EXPECT_TRUE(r.dialogs.messages.empty());
        EXPECT_TRUE(r.dialogs.pickers.empty());
    }
}

TEST(PluginCommands, EmptyOrNullArgumentsAreAnEmptyObject) {
    for (const char* args : {"", "null", "{}"}) {
        Router r;
        r.call("plugin:shell|open", args);
        ASSERT_EQ(r.replies.size(), 1u) << args;
        EXPECT_EQ(r.replies[0].text(),
                  "invalid args `path` for command `plugin:shell|open`: missing required key `path`")
            << args;
    }
    Router r;
    r.call("plugin:dialog|open", "null");  // every option has its default: a single directory
    ASSERT_EQ(r.deferred.size(), 1u);
    r.deferred[0]();
    ASSERT_EQ(r.dialogs.pickers.size(), 1u);
    EXPECT_EQ(r.dialogs.pickers[0].title, "Verzeichnis wählen");
    EXPECT_FALSE(r.dialogs.pickers[0].start_directory.has_value());
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0].text(), "null");
}

}  // namespace
}  // namespace velmora
