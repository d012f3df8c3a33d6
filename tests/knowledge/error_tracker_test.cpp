// The error tracker on a real velmora.db, through its command adapters.
#include "command_support.hpp"
#include "db/database.hpp"
#include "knowledge/error_tracker.hpp"
#include "support/failing_allocation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velmora {
namespace {

using kbtest::run_command;

// Runs the error commands against a database file in a temporary directory and checks both their
// JSON replies and the rows they leave behind. SetUp puts the opened database into the app's
// services, so the handlers called through run_command and the direct reads through db work on the
// same store. Errors are keyed by hash: tracking one replies its count and linked pattern id,
// linking sets that id, and the statistics list rows by count. The later tests store a row that
// cannot be read back and make allocations fail, to pin down what remains after an error.
class ErrorTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(dir.path() / "velmora.db");
        ASSERT_TRUE(opened.ok()) << opened.error();
        db = opened.value();
        app.services.put<Database>(db);
    }
    // Hands back the reply without asserting success, because one test needs tracking to fail.
    Reply track(const std::string& hash, const std::string& message, const std::string& tool) {
        return run_command(app, "track_error", &cmd_track_error,
                           Json{{"errorHash", hash}, {"errorMessage", message}, {"tool", tool}}.dump());
    }
    // (error_message, tool, first_seen, last_seen) of one row.
    std::vector<std::string> row(const std::string& hash) {
        // The guard lives until the return, so the columns are copied into strings while the
        // connection is still held. The statement is declared after it and therefore destroyed
        // first.
        auto c = db->lock();
        auto st =
            (*c)->prepare("SELECT error_message, tool, first_seen, last_seen FROM error_tracker WHERE error_hash = ?1");
        st->bind(1, hash);
        // True means a row was found; a hash that was never stored already fails here.
        EXPECT_TRUE(st->step().value());
        return {st->text(0), st->text(1), st->text(2), st->text(3)};
    }

    // Destruction runs in reverse order: app and db release the database before the directory
    // object goes.
    kbtest::TempDir dir;
    std::shared_ptr<Database> db;
    AppContext app;
};

TEST_F(ErrorTrackerTest, CountsKeepsTheFirstToolAndRepliesTheLink) {
    auto first = track("h1", "erste Meldung", "Bash");
    ASSERT_TRUE(first.ok()) << first.text();
    EXPECT_EQ(first.text(), "[1,null]");
    auto r1 = row("h1");
    // A new row gets one stamp for both columns.
    EXPECT_EQ(r1[2], r1[3]);
    EXPECT_NE(r1[2].find('T'), std::string::npos);  // an RFC 3339 stamp

    // The same hash updates its row in place: the message follows the latest call, while tool and
    // first_seen stay those of the first.
    EXPECT_EQ(track("h1", "zweite Meldung", "Edit").text(), "[2,null]");
    auto r2 = row("h1");
    EXPECT_EQ(r2[0], "zweite Meldung");
    EXPECT_EQ(r2[1], "Bash");
    EXPECT_EQ(r2[2], r1[2]);

    auto link =
        run_command(app, "set_error_kb_pattern", &cmd_set_error_kb_pattern, R"({"errorHash":"h1","kbPatternId":17})");
    EXPECT_EQ(link.text(), "null");
    // The link shows from the next tracking on, as the second element: third occurrence, pattern
    // 17.
    EXPECT_EQ(track("h1", "dritte", "Bash").text(), "[3,17]");

    // A link for a key never tracked stores nothing; its first occurrence is still [1, null].
    EXPECT_TRUE(
        run_command(app, "set_error_kb_pattern", &cmd_set_error_kb_pattern, R"({"errorHash":"neu","kbPatternId":-3})")
            .ok());
    EXPECT_EQ(track("neu", "m", "Read").text(), "[1,null]");
    EXPECT_TRUE(
        run_command(app, "set_error_kb_pattern", &cmd_set_error_kb_pattern, R"({"errorHash":"neu","kbPatternId":-3})")
            .ok());
    // The row existed this time, so the link took hold; a negative id is stored as given.
    EXPECT_EQ(track("neu", "m", "Read").text(), "[2,-3]");
}

TEST_F(ErrorTrackerTest, StatsMostFrequentFirstWithLimit) {
    for (int i = 0; i < 3; ++i) track("drei", "c", "Bash");
    track("eins", "a", "Read");
    for (int i = 0; i < 2; ++i) track("zwei", "b", "Edit");
    // The fillers bring the table to 25 rows (3 named, 22 here): above the default limit of 20,
    // below the 100 asked for last.
    for (int i = 0; i < 22; ++i) track("x" + std::to_string(i), "m", "T");
    auto stats = run_command(app, "get_error_stats", &cmd_get_error_stats);
    ASSERT_TRUE(stats.ok()) << stats.text();
    auto j = Json::parse(stats.text());
    ASSERT_EQ(j.size(), 20u);
    // Each row is hash, latest message, tool, count and link. "zwei" with 2 comes next although
    // "eins" was stored earlier.
    EXPECT_EQ(j[0], Json::parse(R"(["drei","c","Bash",3,null])"));
    EXPECT_EQ(j[1][0], "zwei");
    EXPECT_EQ(Json::parse(run_command(app, "get_error_stats", &cmd_get_error_stats, R"({"limit":null})").text()).size(),
              20u);
    // Zero is a real limit and gives an empty list, whereas null above counts as not given.
    EXPECT_EQ(run_command(app, "get_error_stats", &cmd_get_error_stats, R"({"limit":0})").text(), "[]");
    EXPECT_EQ(Json::parse(run_command(app, "get_error_stats", &cmd_get_error_stats, R"({"limit":100})").text()).size(),
              25u);
}

TEST_F(ErrorTrackerTest, ArgumentErrorsTouchNothing) {
    struct Case {
        const char* name;
        Handler handler;
        const char* args;
    };
    // 5.0 is whole in value but written as a JSON float, which the id refuses. The last two cases
    // each lack a required field.
    const std::vector<Case> cases = {
        {"get_error_stats", &cmd_get_error_stats, R"({"limit":-1})"},
        {"set_error_kb_pattern", &cmd_set_error_kb_pattern, R"({"errorHash":"h","kbPatternId":5.0})"},
        {"set_error_kb_pattern", &cmd_set_error_kb_pattern, R"({"errorHash":"h"})"},
        {"track_error", &cmd_track_error, R"({"errorHash":"h","errorMessage":"m"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run_command(app, c.name, c.handler, c.args);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text().rfind("invalid args `", 0), 0u) << r.text();
    }
    // An empty list shows that the rejected track_error stored no row.
    EXPECT_EQ(run_command(app, "get_error_stats", &cmd_get_error_stats).text(), "[]");
}

TEST_F(ErrorTrackerTest, ARowThatFailsTheReadFailsTheCommand) {
    {
        // The inner scope gives the connection back before the commands below need it.
        auto c = db->lock();
        ASSERT_TRUE((*c)->exec("INSERT INTO error_tracker (error_hash, error_message, tool, occurrence_count, "
                               "first_seen, last_seen, kb_pattern_id) VALUES ('bad', 'm', 't', 1, 'a', 'b', 'text')")
                        .ok());
    }
    EXPECT_FALSE(run_command(app, "get_error_stats", &cmd_get_error_stats).ok());
    // The update ran before the read failed: the count rose all the same.
    EXPECT_FALSE(track("bad", "m2", "t").ok());
    auto c = db->lock();
    auto st = (*c)->prepare("SELECT occurrence_count FROM error_tracker WHERE error_hash = 'bad'");
    ASSERT_TRUE(st->step().value());
    // Inserted as 1, so 2 means the failed call's update was kept, not rolled back.
    EXPECT_EQ(st->int64(0), 2);
}

TEST_F(ErrorTrackerTest, RunningOutOfMemoryIsAnErrorAndNeverPoisonsTheStore) {
    ASSERT_TRUE(track("alt", "m", "Bash").ok());  // the count's update path needs a row
    // The results are kept until the failing allocation is over: destroying a JSON array allocates.
    std::optional<Result<Json>> value;
    // An operation fills only the one matching its return type; the other stays empty, which is
    // how the check below finds the outcome.
    std::optional<Status> status;
    struct Op {
        const char* what;
        std::function<void()> run;
    };
    // These call the tracker directly, so argument parsing and reply building add no allocations
    // of their own to the rounds.
    const Op ops[] = {
        {"track_error, new row", [&] { value.emplace(knowledge::track_error(*db, "neu", "m", "Bash")); }},
        {"track_error, counted", [&] { value.emplace(knowledge::track_error(*db, "alt", "m", "Bash")); }},
        {"set_error_kb_pattern", [&] { status.emplace(knowledge::set_error_kb_pattern(*db, "alt", 7)); }},
        {"get_error_stats", [&] { value.emplace(knowledge::get_error_stats(*db, 10)); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        testing_support::fail_each_allocation_in_turn(op.run, [&](bool escaped, bool failed) {
            EXPECT_FALSE(escaped);
            EXPECT_FALSE(db->poisoned());
            const bool ok = value ? value->ok() : status && status->ok();
            // A round with a failed allocation may still succeed; if it reports an error instead,
            // the text must name the exception.
            if (failed && !ok && value) {
                EXPECT_EQ(value->error(), "std::bad_alloc");
            }
            if (!failed) {
                EXPECT_TRUE(ok);
            }
            // Cleared so that the next round cannot be judged by this one's result.
            value.reset();
            status.reset();
            return !escaped && !db->poisoned();
        });
    }
    // The store still answers commands afterwards.
    EXPECT_TRUE(run_command(app, "get_error_stats", &cmd_get_error_stats).ok());
    EXPECT_TRUE(track("alt", "m", "Bash").ok());
}

}  // namespace
}  // namespace velmora
