// Audit log against a real database file: argument decoding, stored forms, the lenient read-back,
// ordering and limits, and the counts.
#include "guard/audit.hpp"

#include "core/time_format.hpp"
#include "guard_db_fixture.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using testing_support::GuardDbTest;
using testing_support::stdout_of;

// The tests write rows in two ways and compare the results: add_audit_entry takes the normal path
// with strict names, while raw_row puts arbitrary column texts into the table with SQL. They check
// the outcome through get_audit_log, get_audit_stats or direct queries on the stored columns. The
// entry helper supplies a fixed item id, so tests tell their rows apart by item name. Each test
// runs on its own database from the fixture, which is why exact row counts can be asserted.
NewAuditEntry entry(std::string category, std::string action, std::string name = "rule") {
    NewAuditEntry e;
    e.category = std::move(category);
    e.action = std::move(action);
    e.item_id = "item-1";
    e.item_name = std::move(name);
    return e;
}

class AuditTest : public GuardDbTest {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed read
    // is reported and yields an empty list. Without an argument the default limit of get_audit_log
    // applies.
    std::vector<AuditEntry> read(std::optional<std::uint64_t> limit = std::nullopt) {
        auto r = get_audit_log(*db, limit);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        return r.ok() ? *r : std::vector<AuditEntry>{};
    }
    // A row written directly, as another program version might have left it.
    void raw_row(const std::string& id, const std::string& ts, const std::string& category, const std::string& action,
                 const std::string& old_value = "NULL", const std::string& flag = "0") {
        // old_value and flag are spliced in as SQL, so a caller must bring its own quotes for
        // text: "'abc'" is a string, "NULL" a real null. The other arguments are quoted here.
        exec(
            "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name, old_value, new_value, "
            "reason, auto_corrected, session_id) VALUES ('" +
            id + "', '" + ts + "', '" + category + "', '" + action + "', 'i', 'n', " + old_value + ", NULL, NULL, " +
            flag + ", NULL)");
    }
};

// Names are matched exactly, including case. The pair bogus/bogus is wrong in both parts and shows
// the order of the checks, since only the category is reported.
TEST_F(AuditTest, CategoryAndActionAreDecodedExactlyCategoryFirst) {
    struct Case {
        std::string category, action, error;
    };
    const std::vector<Case> cases = {
        {"guardrail", "create", "Unbekannte Kategorie: guardrail"},  // the stored form is no input
        {"GuardRail", "create", "Unbekannte Kategorie: GuardRail"},
        {"Setting", "create", "Unbekannte Kategorie: Setting"},
        {"", "create", "Unbekannte Kategorie: "},
        {"bogus", "bogus", "Unbekannte Kategorie: bogus"},
        {"hook", "remove", "Unbekannte Aktion: remove"},
        {"mcp", "Create", "Unbekannte Aktion: Create"},
    };
    for (const auto& c : cases) {
        auto r = add_audit_entry(*db, entry(c.category, c.action));
        ASSERT_FALSE(r.ok()) << c.category << "/" << c.action;
        EXPECT_EQ(r.error(), c.error);
    }
    // A refused entry must leave no row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
}

TEST_F(AuditTest, EntriesAreStoredAndReadBack) {
    struct Case {
        std::string input, stored, name;
    };
    // Only guard_rail differs between input and stored form; the third column is the display name
    // used in the progress line and in the JSON.
    const std::vector<Case> categories = {
        {"guard_rail", "guardrail", "GuardRail"},
        {"pattern", "pattern", "Pattern"},
        {"hook", "hook", "Hook"},
        {"skill", "skill", "Skill"},
        {"setting", "setting", "Setting"},
        {"mcp", "mcp", "MCP"},
        {"memory", "memory", "Memory"},
    };
    for (const auto& c : categories) {
        // The category is part of the item name, so the query below finds exactly the row of this
        // round.
        std::string out =
            stdout_of([&] { ASSERT_TRUE(add_audit_entry(*db, entry(c.input, "create", "Name " + c.input)).ok()); });
        EXPECT_EQ(out, "📋 Audit: Create " + c.name + " - Name " + c.input + "\n");
        EXPECT_EQ(text("SELECT category FROM audit_log WHERE item_name = 'Name " + c.input + "'"), c.stored);
    }
    for (const std::string action : {"create", "update", "delete", "enable", "disable"}) {
        ASSERT_TRUE(add_audit_entry(*db, entry("hook", action, "act-" + action)).ok());
        EXPECT_EQ(text("SELECT action FROM audit_log WHERE item_name = 'act-" + action + "'"), action);
    }

    NewAuditEntry e = entry("guard_rail", "update", "full");
    // The values are stored as JSON text, so a plain string keeps its quotes in the column, and
    // the object given as b, a is stored with its keys sorted as a, b.
    e.old_value = Json("abc");
    e.new_value = Json::parse(R"({"b":[1,2],"a":null})");
    e.reason = "weil";
    e.auto_corrected = true;
    ASSERT_TRUE(add_audit_entry(*db, e).ok());
    EXPECT_EQ(text("SELECT old_value FROM audit_log WHERE item_name = 'full'"), "\"abc\"");
    EXPECT_EQ(text("SELECT new_value FROM audit_log WHERE item_name = 'full'"), R"({"a":null,"b":[1,2]})");
    EXPECT_EQ(text("SELECT auto_corrected FROM audit_log WHERE item_name = 'full'"), "1");

    NewAuditEntry nulls = entry("memory", "delete", "nulls");
    nulls.old_value = Json(nullptr);  // a JSON null is stored as NULL
    ASSERT_TRUE(add_audit_entry(*db, nulls).ok());
    EXPECT_EQ(text("SELECT old_value FROM audit_log WHERE item_name = 'nulls'"), "<NULL>");

    auto all = read(100);
    // Seven categories, five actions, "full" and "nulls" make 14 rows; the limit of 100 does not
    // cut them.
    ASSERT_EQ(all.size(), 14u);
    auto full = std::find_if(all.begin(), all.end(), [](const AuditEntry& a) { return a.item_name == "full"; });
    ASSERT_NE(full, all.end());
    // Id and time stamp differ on each run, so they are copied from the entry; the rest, including
    // the field order, is compared literally.
    EXPECT_EQ(
        OrderedJson(*full).dump(),
        R"({"id":")" + full->id + R"(","timestamp":")" + full->timestamp +
            R"(","category":"GuardRail","action":"Update","item_id":"item-1","item_name":"full","old_value":"abc","new_value":{"a":null,"b":[1,2]},"reason":"weil","auto_corrected":true,"session_id":null})");
    EXPECT_EQ(full->timestamp.substr(0, 10), now_local_rfc3339().substr(0, 10));
    for (const auto& a : all) EXPECT_FALSE(a.session_id.has_value());
}

// Reading is tolerant where writing is strict. An unknown category such as "GUARDRAIL" or
// "settings" becomes Setting, and an unknown action such as "remove" or "Delete" becomes Update,
// while both guard_rail and guardrail are understood.
TEST_F(AuditTest, StoredTextsReadBackLeniently) {
    raw_row("r1", "2026-01-01T00:00:01+00:00", "GUARDRAIL", "create");
    raw_row("r2", "2026-01-01T00:00:02+00:00", "settings", "remove");
    raw_row("r3", "2026-01-01T00:00:03+00:00", "guard_rail", "disable");
    raw_row("r4", "2026-01-01T00:00:04+00:00", "guardrail", "enable", "'abc'");     // not JSON
    raw_row("r5", "2026-01-01T00:00:05+00:00", "mcp", "Delete", "'[1, 2]'", "-3");  // non-zero flag
    auto rows = read();
    ASSERT_EQ(rows.size(), 5u);
    // Newest first by the time-stamp text.
    std::vector<std::string> got;
    for (const auto& r : rows)
        got.push_back(r.id + " " + std::string(audit_category_name(r.category)) + " " +
                      std::string(audit_action_name(r.action)) + " " + OrderedJson(r)["old_value"].dump() + " " +
                      (r.auto_corrected ? "auto" : "manual"));
    // r5 shows "[1, 2]" parsed and printed again without the space, and the flag -3 counted as
    // true; r4 shows text that is not JSON read as null.
    const std::vector<std::string> expected = {
        "r5 MCP Update [1,2] auto",      "r4 GuardRail Enable null manual", "r3 GuardRail Disable null manual",
        "r2 Setting Update null manual", "r1 Setting Create null manual",
    };
    EXPECT_EQ(got, expected);
}

// A bad flag is not skipped or given a default, unlike an odd category or action: the good row is
// withheld too.
TEST_F(AuditTest, AnUnreadableRowFailsTheWholeRead) {
    raw_row("ok", "2026-01-01T00:00:00+00:00", "hook", "create");
    // The first value is one above the largest 32-bit signed integer, the second is text, the
    // third a null.
    for (const std::string flag : {"2147483648", "'yes'", "NULL"}) {
        raw_row("bad", "2026-01-02T00:00:00+00:00", "hook", "create", "NULL", flag);
        auto r = get_audit_log(*db, std::nullopt);
        EXPECT_FALSE(r.ok()) << flag;
        // Removing the row keeps the cases apart and lets the final read succeed with the single
        // good row.
        exec("DELETE FROM audit_log WHERE id = 'bad'");
    }
    EXPECT_EQ(read().size(), 1u);
}

TEST_F(AuditTest, LimitsAndCounts) {
    auto stats = get_audit_stats(*db);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(OrderedJson(*stats).dump(), R"({"total":0,"auto_corrected":0,"today":0})");

    // The minutes run from 00 to 54, so the stamps are distinct and sort as text in the order of
    // i. Rows 0 and 1 carry the auto-corrected flag.
    for (int i = 0; i < 55; ++i) {
        char ts[40];
        std::snprintf(ts, sizeof ts, "2020-01-01T00:%02d:00+01:00", i);
        raw_row("old" + std::to_string(i), ts, "hook", "update", "NULL", i < 2 ? "1" : "0");
    }
    NewAuditEntry e = entry("hook", "create", "today");
    e.auto_corrected = true;
    ASSERT_TRUE(add_audit_entry(*db, e).ok());
    ASSERT_TRUE(add_audit_entry(*db, entry("hook", "create", "today too")).ok());

    // A limit of zero means no rows and is not taken as "use the default".
    EXPECT_TRUE(read(0).empty());
    auto page = read();
    ASSERT_EQ(page.size(), 50u);  // default limit
    // The two entries written today come first, so index 2 is the newest of the old rows.
    EXPECT_EQ(page[2].id, "old54");
    EXPECT_EQ(read(3).size(), 3u);
    EXPECT_EQ(read(1000).size(), 57u);

    stats = get_audit_stats(*db);
    ASSERT_TRUE(stats.ok());
    // 55 old rows plus two new ones give 57; flagged are old0, old1 and "today"; the rows from
    // 2020 do not count as today.
    EXPECT_EQ(stats->total, 57);
    EXPECT_EQ(stats->auto_corrected, 3);
    EXPECT_EQ(stats->today, 2);
}

// All three functions hand back the database's own message as an error, with no prefix and no
// exception.
TEST_F(AuditTest, MissingTableAnswersTheDatabaseText) {
    exec("DROP TABLE audit_log");
    EXPECT_EQ(add_audit_entry(*db, entry("hook", "create")).error(), "no such table: audit_log");
    EXPECT_EQ(get_audit_log(*db, 5).error(), "no such table: audit_log");
    EXPECT_EQ(get_audit_stats(*db).error(), "no such table: audit_log");
}

}  // namespace
}  // namespace velmora
