// Permission rules against a real database file: argument decoding, session versus permanent rules,
// removal, write failures and the all-or-nothing start-up load.
#include "guard/permissions.hpp"

#include "guard_db_fixture.hpp"
#include "support/failing_allocation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace velmora {
namespace {

using testing_support::GuardDbTest;
using testing_support::stdout_of;

// Type and action come before the two optional arguments so that a rule for every tool and path
// can be written with three strings. The braces below put the values back into the field order
// pattern, tool, path, type, action. Swapping two arguments of the same kind, such as type and
// action, would still compile.
NewPermission new_rule(std::string pattern, std::string type, std::string action, std::optional<std::string> tool = {},
                       std::optional<std::string> path = {}) {
    return NewPermission{std::move(pattern), std::move(tool), std::move(path), std::move(type), std::move(action)};
}

// GoogleTest builds a new fixture object for each test, so the rules in memory start empty every
// time. The database handle and the exec, count and text helpers come from the base fixture.
class PermissionsTest : public GuardDbTest {
protected:
    // Returns a copy of the current rules, so a caller that wants to see a later change has to
    // call it again. A failed read is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value, and then gives an empty list. A check for emptiness alone
    // would pass on it, but the test is already marked as failed.
    std::vector<Permission> rules() {
        auto r = get_permissions(guard);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : std::vector<Permission>{};
    }
    GuardRails guard;
};

TEST_F(PermissionsTest, TypeAndActionAreDecodedExactlyTypeFirst) {
    struct Case {
        std::string type, action, error;
    };
    // The wrong words differ from the accepted ones by a capital letter, a missing value, one
    // extra letter or a trailing blank. A decoder that folded case, trimmed or compared only a
    // prefix would let one of them through.
    const std::vector<Case> cases = {
        {"Session", "allow", "Ungültiger Permission-Typ"},
        {"PERMANENT", "deny", "Ungültiger Permission-Typ"},
        {"", "allow", "Ungültiger Permission-Typ"},
        {"sessions", "bogus", "Ungültiger Permission-Typ"},  // both wrong: the type is reported
        {"session", "ALLOW", "Ungültige Aktion"},
        {"permanent", "Deny", "Ungültige Aktion"},
        {"permanent", "allow ", "Ungültige Aktion"},
    };
    for (const auto& c : cases) {
        auto r = add_permission(guard, *db, new_rule("npm *", c.type, c.action));
        ASSERT_FALSE(r.ok()) << c.type << "/" << c.action;
        EXPECT_EQ(r.error(), c.error) << c.type << "/" << c.action;
    }
    // Checked after the whole table of cases: a rejected rule must leave neither an entry in
    // memory nor a row.
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions"), 0);
}

TEST_F(PermissionsTest, PermanentRulesAreStoredAndComeBackSessionRulesDoNot) {
    // An ASSERT inside this lambda returns from the lambda only, and the test carries on behind
    // it. The size check on the listed rules is therefore still needed before they are indexed.
    std::string out = stdout_of([&] {
        auto s = add_permission(guard, *db, new_rule("cargo *", "session", "allow"));
        ASSERT_TRUE(s.ok()) << s.error();
        auto p1 = add_permission(guard, *db, new_rule("git push *", "permanent", "deny", "Bash", "/srv/*"));
        ASSERT_TRUE(p1.ok()) << p1.error();
        auto p2 = add_permission(guard, *db, new_rule("git push *", "permanent", "allow"));
        ASSERT_TRUE(p2.ok()) << p2.error();
        EXPECT_NE(*p1, *p2);  // the same pattern with another tool and path is a rule of its own
    });
    // One line per added rule.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    // Only the fixed start of the line is looked for. Together with the count of three newlines
    // this pins one line per rule without fixing what follows the colon.
    EXPECT_NE(out.find("✅ Permission hinzugefügt: "), std::string::npos);

    auto listed = rules();
    // The session rule "cargo *" was added first and is still expected last, so scope outranks the
    // time of adding. The ASSERT also protects the indexing from 0 to 2 below.
    ASSERT_EQ(listed.size(), 3u);
    // Permanent rules first, in the order added; then session rules.
    EXPECT_EQ(listed[0].pattern, "git push *");
    // The two permanent rules share their pattern, so the action tells them apart: Deny was added
    // first, Allow second.
    EXPECT_EQ(listed[0].action, PermissionAction::Deny);
    EXPECT_EQ(listed[1].action, PermissionAction::Allow);
    EXPECT_EQ(listed[2].permission_type, PermissionType::Session);
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters. The version digit opens
    // the third group, at index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(listed[2].id.size(), 36u);
    EXPECT_EQ(listed[2].id[14], '4');  // UUID version 4
    // The id and the creation time are generated, so they are spliced in from the rule itself
    // while the rest is fixed text. Comparing the dumped string also pins the key order, and it
    // shows that JSON spells the values "Permanent" and "Deny" although the table holds "deny".
    const std::string json = OrderedJson(listed[0]).dump();
    EXPECT_EQ(
        json,
        R"({"id":")" + listed[0].id +
            R"(","pattern":"git push *","tool":"Bash","path_pattern":"/srv/*","permission_type":"Permanent","action":"Deny","created_at":")" +
            listed[0].created_at + R"(","use_count":0,"last_used":null})");

    // Only the permanent rules are rows; the action is stored in lower case.
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions"), 2);
    EXPECT_EQ(text("SELECT action FROM permissions WHERE id = '" + listed[0].id + "'"), "deny");
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions WHERE id = '" + listed[2].id + "'"), 0);

    // A restart: a fresh GuardRails loads exactly the permanent rules with the same fields.
    GuardRails restarted;
    std::string line = stdout_of([&] {
        auto n = load_permanent_permissions(*db, restarted);
        ASSERT_TRUE(n.ok()) << n.error();
        EXPECT_EQ(*n, 2u);
    });
    // The captured output is compared whole, so the load may print this one line and nothing else.
    EXPECT_EQ(line, "🛡️ 2 permanente Permissions geladen\n");
    auto again = get_permissions(restarted);
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again->size(), 2u);
    for (const auto& loaded : *again) {
        // The original is looked up by id, so this loop does not depend on the order of loading.
        // The comparison of the full JSON then covers the creation time, use count and last use as
        // well. The ASSERT has to come before the iterator is dereferenced.
        auto orig = std::find_if(listed.begin(), listed.end(), [&](const Permission& p) { return p.id == loaded.id; });
        ASSERT_NE(orig, listed.end());
        EXPECT_EQ(OrderedJson(loaded), OrderedJson(*orig));
    }
}

TEST_F(PermissionsTest, TheSameRuleAskedTwiceIsStoredOnce) {
    struct Case {
        const char* type;
        std::int64_t rows;  // permanent rules are rows, session rules are not
    };
    // The session case has to run first. Both cases share one database, and the count below covers
    // the whole table: after the session run it is 0, after the permanent run 1. In the opposite
    // order the permanent row would still be there when the session case expects 0.
    for (const Case c : {Case{"session", 0}, Case{"permanent", 1}}) {
        SCOPED_TRACE(c.type);
        auto first = add_permission(guard, *db, new_rule("npm install", c.type, "allow", "Bash"));
        auto second = add_permission(guard, *db, new_rule("npm install", c.type, "allow", "Bash"));
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_EQ(*first, *second);
        // Asked again with the other action: still one rule, now with that action.
        auto third = add_permission(guard, *db, new_rule("npm install", c.type, "deny", "Bash"));
        ASSERT_TRUE(third.ok());
        // The action is not part of what makes two rules the same: pattern, type and tool are
        // equal here, so the first id stays valid and only the action changes.
        EXPECT_EQ(*third, *first);
        auto listed = rules();
        // Counting by id finds a second entry under the same id. A duplicate under a new id would
        // show in the total of two rules after the loop.
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const Permission& p) { return p.id == *first; }), 1);
        auto rule = std::find_if(listed.begin(), listed.end(), [&](const Permission& p) { return p.id == *first; });
        ASSERT_NE(rule, listed.end());
        EXPECT_EQ(rule->action, PermissionAction::Deny);
        // The filter on the action shows that the change reached the stored row and not just the
        // copy in memory.
        EXPECT_EQ(count("SELECT COUNT(*) FROM permissions WHERE action = 'deny'"), c.rows);
    }
    // Session and permanent are separate scopes: one rule each.
    EXPECT_EQ(rules().size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions"), 1);
}

TEST_F(PermissionsTest, RemoveTakesRulesOutOfMemoryAndTable) {
    auto perm = add_permission(guard, *db, new_rule("a", "permanent", "allow"));
    auto sess = add_permission(guard, *db, new_rule("b", "session", "deny"));
    ASSERT_TRUE(perm.ok() && sess.ok());

    std::string out = stdout_of([&] {
        // Removal is given an id and no scope, so the same call has to find permanent and session
        // rules alike.
        EXPECT_TRUE(remove_permission(guard, *db, *perm).ok());
        EXPECT_TRUE(remove_permission(guard, *db, *sess).ok());
        EXPECT_TRUE(remove_permission(guard, *db, "no-such-id").ok());  // unknown id: success, line printed
    });
    EXPECT_EQ(out, "🗑️ Permission entfernt: " + *perm + "\n🗑️ Permission entfernt: " + *sess +
                       "\n🗑️ Permission entfernt: no-such-id\n");
    EXPECT_TRUE(rules().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM permissions"), 0);
}

TEST_F(PermissionsTest, FailedWritesAreReportedAndLeaveMemoryConsistent) {
    // This rule must be added while the table still exists. It is the one whose deletion fails
    // further down.
    auto kept = add_permission(guard, *db, new_rule("keep", "permanent", "allow"));
    ASSERT_TRUE(kept.ok());
    exec("DROP TABLE permissions");

    // Insert fails: the database's text, and the rule is not kept in memory.
    std::string out = stdout_of([&] {
        auto r = add_permission(guard, *db, new_rule("lost", "permanent", "allow"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no such table: permissions");
    });
    // The success line must not appear for a rule that was refused by the database.
    EXPECT_EQ(out, "");
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0].id, *kept);
    // A session rule needs no table.
    EXPECT_TRUE(add_permission(guard, *db, new_rule("s", "session", "allow")).ok());

    // Delete fails: the error is answered, no removal line, yet the rule stops applying now.
    out = stdout_of([&] {
        auto r = remove_permission(guard, *db, *kept);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no such table: permissions");
    });
    EXPECT_EQ(out, "");
    // Before the failed removal memory held "keep" and "s". Only "s" is left, so the rule goes
    // from memory even when its row cannot be deleted.
    ASSERT_EQ(rules().size(), 1u);
    EXPECT_EQ(rules()[0].pattern, "s");
}

TEST_F(PermissionsTest, BuiltInBlockedPatternsInOrder) {
    auto patterns = get_blocked_patterns(guard);
    ASSERT_TRUE(patterns.ok());
    // The whole list is compared, so order and spelling count: the patterns come back as written,
    // upper case included. A change to the defaults must be repeated here and in the start-up
    // test, which checks the number of entries and both ends.
    const std::vector<std::string> expected = {"rm -rf /",
                                               "rm -rf /*",
                                               "rm -rf ~",
                                               "git push --force origin main",
                                               "git push --force origin master",
                                               "git push -f origin main",
                                               "DROP DATABASE",
                                               "DROP TABLE",
                                               "TRUNCATE TABLE",
                                               "> /dev/sda",
                                               "mkfs.",
                                               "dd if=/dev/zero",
                                               ":(){:|:&};:"};
    EXPECT_EQ(*patterns, expected);
}

// The start-up load over a table without the schema's constraints, so that broken rows can exist.
class PermissionLoadTest : public GuardDbTest {
protected:
    // The base SetUp runs first because exec needs the database it prepares.
    void SetUp() override {
        GuardDbTest::SetUp();
        // The columns have no declared type, so SQLite converts nothing: 42 stays an integer in
        // the pattern column and 'many' stays text in use_count. No column is unique either, which
        // lets the same id be inserted twice.
        exec(
            "DROP TABLE permissions; CREATE TABLE permissions (id, pattern, tool, path_pattern, action, created_at, "
            "use_count, last_used)");
    }
    // The printed text is the return value, so the loader's own result travels out through the
    // pointer.
    std::string load(GuardRails& guard, Result<std::size_t>* result) {
        return stdout_of([&] { *result = load_permanent_permissions(*db, guard); });
    }
    // Ends with a semicolon so that further INSERT statements can be appended directly.
    static constexpr const char* kGood =
        "INSERT INTO permissions VALUES ('g1', 'ls *', NULL, NULL, 'allow', '2026-01-01T10:00:00+01:00', 0, NULL);";
};

TEST_F(PermissionLoadTest, ActionTextsAndStoredValuesLoadAsWritten) {
    exec(std::string(kGood) +
         "INSERT INTO permissions VALUES ('g2', 'rm *', 'Bash', '/tmp/*', 'deny', '2026-01-02T00:00:00+00:00', "
         "4294967295, '2026-02-01T00:00:00+00:00');"
         "INSERT INTO permissions VALUES ('g3', 'x', NULL, NULL, 'DENY', 't', 7, NULL);"
         "INSERT INTO permissions VALUES ('g4', 'y', NULL, NULL, 'block', 't', 0, NULL);");
    GuardRails guard;
    Result<std::size_t> n = Err{""};
    EXPECT_EQ(load(guard, &n), "🛡️ 4 permanente Permissions geladen\n");
    auto rules = get_permissions(guard);
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules->size(), 4u);
    const auto& r = *rules;
    EXPECT_EQ(r[0].action, PermissionAction::Allow);
    EXPECT_EQ(r[1].action, PermissionAction::Deny);
    // 4294967295 is 2^32 - 1, the largest value an unsigned 32-bit count can hold. One more is
    // among the rejected rows further down.
    EXPECT_EQ(r[1].use_count, 4294967295u);
    EXPECT_EQ(r[1].last_used, "2026-02-01T00:00:00+00:00");
    EXPECT_EQ(r[1].tool, "Bash");
    EXPECT_EQ(r[1].path_pattern, "/tmp/*");
    EXPECT_EQ(r[2].action, PermissionAction::Allow);  // only exactly "deny" is Deny
    EXPECT_EQ(r[3].action, PermissionAction::Allow);
    // The table has no column for the type, so the loader itself must mark what it reads as
    // Permanent.
    for (const auto& p : r) EXPECT_EQ(p.permission_type, PermissionType::Permanent);
}

TEST_F(PermissionLoadTest, EmptyTablePrintsZero) {
    GuardRails guard;
    Result<std::size_t> n = Err{""};
    // An empty table is a success and still prints its line, unlike a failed load, which prints
    // nothing.
    EXPECT_EQ(load(guard, &n), "🛡️ 0 permanente Permissions geladen\n");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
}

TEST_F(PermissionLoadTest, OneBadRowLoadsNothingAndPrintsNothing) {
    // Each row breaks a single column. The creation time 't' is not the cause of a failure, since
    // the rows with the same text in the test of stored values load without error.
    const std::vector<std::string> bad_rows = {
        "('b', NULL, NULL, NULL, 'allow', 't', 0, NULL)",          // NULL pattern
        "('b', 'p', NULL, NULL, 'allow', NULL, 0, NULL)",          // NULL created_at
        "(NULL, 'p', NULL, NULL, 'allow', 't', 0, NULL)",          // NULL id
        "('b', 42, NULL, NULL, 'allow', 't', 0, NULL)",            // pattern not text
        "('b', 'p', 5, NULL, 'allow', 't', 0, NULL)",              // tool not text
        "('b', 'p', NULL, NULL, NULL, 't', 0, NULL)",              // NULL action
        "('b', 'p', NULL, NULL, 'allow', 't', -1, NULL)",          // use_count below 0
        "('b', 'p', NULL, NULL, 'allow', 't', 4294967296, NULL)",  // beyond 32 bits
        "('b', 'p', NULL, NULL, 'allow', 't', 'many', NULL)",      // use_count not an integer
        "('b', 'p', NULL, NULL, 'allow', 't', NULL, NULL)",        // NULL use_count
        "('b', 'p', NULL, NULL, 'allow', 't', 1.5, NULL)",
    };
    for (const auto& row : bad_rows) {
        // Without this, the bad row of the previous case would remain and make the next load fail
        // for the wrong reason.
        exec("DELETE FROM permissions");
        // The bad row is inserted between two good ones. A loader that put rows into memory as it
        // read them would leave a good one behind, from whichever end it started.
        exec(std::string(kGood) + "INSERT INTO permissions VALUES " + row + ";" + kGood + ";");
        GuardRails guard;
        // Starts as a success holding 99, so the failure checked below must come from the loader.
        Result<std::size_t> n = std::size_t{99};
        EXPECT_EQ(load(guard, &n), "") << row;
        EXPECT_FALSE(n.ok()) << row;
        auto rules = get_permissions(guard);
        ASSERT_TRUE(rules.ok());
        EXPECT_TRUE(rules->empty()) << row;
    }
}

TEST_F(PermissionLoadTest, MissingTableLoadsNothing) {
    exec("DROP TABLE permissions");
    GuardRails guard;
    Result<std::size_t> n = std::size_t{0};
    EXPECT_EQ(load(guard, &n), "");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "no such table: permissions");
}

TEST_F(PermissionsTest, RunningOutOfMemoryNeverPoisonsTheStore) {
    // Each run has a GuardRails of its own: a failure outside the store's part may poison that one.
    ASSERT_TRUE(add_permission(guard, *db, new_rule("git push", "permanent", "deny")).ok());
    // The three operations return different result types. Reducing each to a bool lets one loop
    // run them all.
    struct Op {
        const char* what;
        std::function<bool(GuardRails&)> run;  // true: succeeded
    };
    const Op ops[] = {
        {"add_permission",
         [&](GuardRails& g) { return add_permission(g, *db, new_rule("rm", "permanent", "deny")).ok(); }},
        {"remove_permission", [&](GuardRails& g) { return remove_permission(g, *db, "keine-id").ok(); }},
        {"load_permanent_permissions", [&](GuardRails& g) { return load_permanent_permissions(*db, g).ok(); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        // The optional lets the GuardRails be built inside the repeated step, where its own
        // allocations are made to fail too. The flag below may keep an older value when a run
        // throws, so it is read only for a run without a failure.
        std::optional<GuardRails> fresh;
        bool succeeded = false;
        testing_support::fail_each_allocation_in_turn(
            [&] {
                fresh.emplace();
                succeeded = op.run(*fresh);
            },
            [&](bool, bool failed) {
                // Checked after every run: an allocation that fails while the store is in use must
                // not leave its lock poisoned.
                EXPECT_FALSE(db->poisoned());
                if (!failed) {
                    EXPECT_TRUE(succeeded);
                }
                return !db->poisoned();
            });
    }
    // A real load with a new GuardRails shows that the database still works after all the failed
    // runs, beyond what the poisoned flag says.
    GuardRails after;
    EXPECT_TRUE(load_permanent_permissions(*db, after).ok());
}

}  // namespace
}  // namespace velmora
