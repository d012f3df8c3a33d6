// The shipped command table: all 137 names route, exactly six run synchronously.
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

// Checks the shipped table as data and then through CommandIndex, without running a command: the
// size, unique names of 8 to 33 characters, and the exact set of main-thread entries. A new
// command changes the count here, and a main-thread one the set too.
TEST(CommandTableTest, HasAllNamesOnceAndTheSixSynchronousOnes) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 137u);
    std::set<std::string_view> names, sync;
    for (const auto& e : table) {
        EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
        EXPECT_GE(e.name.size(), 8u);
        EXPECT_LE(e.name.size(), 33u);
        if (e.mode == RunMode::main_thread) sync.insert(e.name);
    }
    EXPECT_EQ(sync, (std::set<std::string_view>{"get_current_version", "get_slash_commands", "accept_change",
                                                "reject_change", "list_checkpoints", "rewind_to_checkpoint"}));
    CommandIndex index(table);
    // Compares addresses: the index must point into this table, not at copies.
    for (const auto& e : table) EXPECT_EQ(index.find(e.name), &e) << e.name;
    EXPECT_NE(index.find("ide_call"), nullptr);
    EXPECT_NE(index.find("extract_context_before_compacting"), nullptr);
    EXPECT_EQ(index.find("plugin:event|emit"), nullptr);
}

}  // namespace
}  // namespace velmora
