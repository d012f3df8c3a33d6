// Store operations other subsystems call directly: settings, session accounting, checkpoints.
#include "db_fixture.hpp"

namespace velmora::testing {
namespace {

using store::with_lock;

TEST_F(DbTest, SettingsReadWriteAndAbsentKey) {
    auto& conn = *db;
    // An absent key is a successful read holding an empty optional, not an error, so the outer
    // result is dereferenced directly.
    EXPECT_FALSE(with_lock(conn, [](auto& c) { return store::get_setting(c, "agent_mode"); })->has_value());
    ASSERT_TRUE(with_lock(conn, [](auto& c) { return store::set_setting(c, "agent_mode", ""); }).ok());
    // Written second on purpose: if keys ignored case, this would overwrite the first row and the
    // read below would give "x" instead of "".
    ASSERT_TRUE(with_lock(conn, [](auto& c) { return store::set_setting(c, "Agent_mode", "x"); }).ok());
    auto v = with_lock(conn, [](auto& c) { return store::get_setting(c, "agent_mode"); });
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->value(), "");  // empty text is a value, keys are case-sensitive
    ASSERT_TRUE(with_lock(conn, [](auto& c) { return store::set_setting(c, "agent_mode", "experten"); }).ok());
    // Queries the table itself, past get_setting; filtering on the value also keeps out the
    // Agent_mode row, which holds "x".
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'agent_mode' AND value = 'experten'"), 1);
}

TEST_F(DbTest, CheckpointLifecycleForTheBridgeReader) {
    ASSERT_TRUE(with([](auto& c) { return store::create_checkpoint(c, "t1", "s1", "Edit", "/tmp/a", "old"); }).ok());
    auto cp = with([](auto& c) { return store::get_checkpoint(c, "t1"); });
    // Stops the test here if either layer is empty, because the checks below dereference both the
    // result and its optional.
    ASSERT_TRUE(cp.ok() && cp->has_value());
    EXPECT_EQ((*cp)->status, "pending");
    EXPECT_FALSE((*cp)->content_after.has_value());
    // "YYYY-MM-DD HH:MM:SS" is 10 + 1 + 8 = 19 characters.
    EXPECT_EQ((*cp)->created_at.size(), 19u);  // datetime('now')
    ASSERT_TRUE(with([](auto& c) { return store::complete_checkpoint(c, "t1", "new"); }).ok());
    // Completing an unknown id still returns ok, so callers cannot learn from the status whether a
    // checkpoint existed.
    ASSERT_TRUE(with([](auto& c) { return store::complete_checkpoint(c, "missing", "x"); }).ok());
    cp = with([](auto& c) { return store::get_checkpoint(c, "t1"); });
    EXPECT_EQ((*cp)->status, "completed");
    EXPECT_EQ((*cp)->content_after.value_or(""), "new");
    // Created again: replaced whole.
    ASSERT_TRUE(with([](auto& c) { return store::create_checkpoint(c, "t1", "s1", "Write", "/tmp/a", "older"); }).ok());
    cp = with([](auto& c) { return store::get_checkpoint(c, "t1"); });
    EXPECT_EQ((*cp)->status, "pending");
    EXPECT_EQ((*cp)->tool_name, "Write");
    // The "new" stored by the earlier completion must not survive under the reopened id.
    EXPECT_FALSE((*cp)->content_after.has_value());
    EXPECT_FALSE(with([](auto& c) { return store::get_checkpoint(c, "nope"); })->has_value());
}

}  // namespace
}  // namespace velmora::testing
