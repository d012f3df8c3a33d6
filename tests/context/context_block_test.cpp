// The context block for outgoing messages: its sections, their order and that building it never
// fails.
#include "context/context_block.hpp"
#include "context_fixture.hpp"
#include "db/context_schema.hpp"

#include <stdexcept>

namespace velmora {
namespace {

using context::build_context_block;
using testing_context::ContextDbTest;

// Builds the context block and compares its whole text. Sticky rows decide first: without one
// there is no block; with one, those that can be rendered form the critical section and the
// auto-load memory entries follow. The tests fill both tables through the commands and plant
// broken rows with plain SQL. A failure shortens the block or removes it, but is not reported to
// the caller.
class ContextBlockTest : public ContextDbTest {
protected:
    void sticky(const std::string& key, const std::string& value, int priority = 2) {
        ASSERT_TRUE(call(&cmd_set_sticky_context, {{"key", key}, {"value", value}, {"priority", priority}}).ok());
    }
    // Saving under an id already in use replaces that entry, which the order test relies on to
    // switch auto_load off.
    void memory(const std::string& id, const std::string& category, const Json& value, bool auto_load,
                bool is_sticky = false) {
        Json entry = {{"id", id},       {"category", category}, {"key", "k-" + id},
                      {"value", value}, {"sticky", is_sticky},  {"auto_load", auto_load},
                      {"use_count", 0}};
        ASSERT_TRUE(call(&cmd_save_memory_entry, {{"entry", entry}}).ok());
    }
};

TEST_F(ContextBlockTest, NoStickyRowsMeansNoBlockWhateverTheMemoryHolds) {
    memory("1", "Critical", "a", true);
    memory("2", "Skill", 1, true);
    EXPECT_EQ(build_context_block(app), std::nullopt);
    // Rows that render nothing and no auto-load memory: nothing either.
    sticky("cred:bad", "{}");
    call(&cmd_delete_memory_entry, {{"id", "1"}});
    call(&cmd_delete_memory_entry, {{"id", "2"}});
    EXPECT_EQ(build_context_block(app), std::nullopt);
}

TEST_F(ContextBlockTest, MemorySectionAloneKeepsItsLeadingBlankLine) {
    // This key has no rendering, yet the row is needed: without a sticky row the memory section
    // would not appear.
    sticky("misc", "nicht gerendert");
    memory("1", "Preference", "Antworten auf \"Deutsch\"", true);
    memory("2", "Hook", Json{{"b", 1}, {"a", true}}, false, true);  // not auto-load: never in the block
    ::testing::internal::CaptureStdout();
    auto block = build_context_block(app);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(block);
    // Values are written as JSON, so the string keeps its quotes and the inner ones are escaped.
    EXPECT_EQ(*block, "\n\n## Persistentes Gedächtnis\n- **k-1** (Preference): \"Antworten auf \\\"Deutsch\\\"\"\n");
    EXPECT_NE(out.find("🧠 1 Auto-Load Memory-Einträge in Context injiziert\n"), std::string::npos) << out;
}

TEST_F(ContextBlockTest, CriticalBlockFollowedByMemoryInListedOrder) {
    sticky("user_info", "Jan", 1);
    memory("1", "GuardRail", Json{{"z", 1}, {"a", "x"}}, true);
    memory("2", "Critical", 42, true);
    EXPECT_EQ(
        build_context_block(app),
        "<critical-context>\n**User:** Jan\n</critical-context>"
        "\n\n## Persistentes Gedächtnis\n- **k-1** (GuardRail): {\"a\":\"x\",\"z\":1}\n- **k-2** (Critical): 42\n");
    sticky("rule:1", "Tests zuerst", 3);
    memory("1", "GuardRail", 0, false);  // replaced: no longer auto-load
    EXPECT_EQ(build_context_block(app),
              "<critical-context>\n**User:** Jan\n**Kritische Regeln:**\n- Tests zuerst\n</critical-context>"
              "\n\n## Persistentes Gedächtnis\n- **k-2** (Critical): 42\n");
}

TEST_F(ContextBlockTest, NeverFails) {
    sticky("user_info", "Jan", 1);
    // A failing memory listing leaves the critical block alone.
    exec(
        "INSERT INTO memory (id, category, key, value, sticky, auto_load, use_count) VALUES ('x','Hook','k','1','kaputt',1,0)");
    EXPECT_EQ(build_context_block(app), "<critical-context>\n**User:** Jan\n</critical-context>");
    // A failing row listing, a missing service and a poisoned lock yield nothing.
    exec("INSERT INTO sticky_context (key, value, priority, updated_at) VALUES ('k','v',NULL,'t')");
    EXPECT_EQ(build_context_block(app), std::nullopt);
    AppContext empty;
    EXPECT_EQ(build_context_block(empty), std::nullopt);
    // Leaving the scope by an exception while the guard is held poisons the lock. This is left to
    // the end because exec needs a usable lock.
    try {
        auto g = db->lock();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {}
    ASSERT_TRUE(db->poisoned());
    EXPECT_EQ(build_context_block(app), std::nullopt);
}

}  // namespace
}  // namespace velmora
