// The entry commands against the real server, through their command adapters.
#include "command_support.hpp"
#include "kb_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora {
namespace {

using kbtest::FixtureRow;
using kbtest::run_command;
using kbtest::StdoutCapture;

// Runs the knowledge commands through their adapters against rows arranged over the fixture's
// admin connection. The base fixture empties the table before each test, so exact counts and
// complete title lists can be compared. call is for commands that must succeed and gives their
// parsed reply; tests that expect a refusal or compare the raw text use run_command directly. Some
// commands also print a line, which StdoutCapture collects from its construction until take.
class MariaDbCommands : public kbtest::MariaDbFixture {
protected:
    // A failed command is recorded and yields a null value, so the error text, which need not be
    // JSON, is never parsed.
    Json call(const char* name, Handler h, const std::string& args = "{}") {
        auto r = run_command(app, name, h, args);
        EXPECT_TRUE(r.ok()) << name << ": " << r.text();
        return r.ok() ? Json::parse(r.text()) : Json();
    }
    // Keeps the order of the reply. Search hits wrap the row in "entry" next to its relevance,
    // while the other lists hold the rows themselves; hits selects between the two shapes.
    static std::vector<std::string> titles(const Json& list, bool hits = false) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(hits ? e["entry"]["title"] : e["title"]);
        return out;
    }
    AppContext app;
};

TEST_F(MariaDbCommands, ConnectionTestCountsEveryRowWhateverItsStatus) {
    // One capture spans both calls, so the comparison at the end sees the two printed lines
    // together.
    StdoutCapture out;
    EXPECT_EQ(call("test_knowledge_connection", &cmd_test_knowledge_connection),
              "Verbunden! 0 Einträge in der Wissensbasis");
    insert({.title = "a", .content = "x"});
    insert({.title = "b", .content = "y", .status = "archived"});
    EXPECT_EQ(call("test_knowledge_connection", &cmd_test_knowledge_connection),
              "Verbunden! 2 Einträge in der Wissensbasis");
    EXPECT_EQ(out.take(), "✅ Wissensbasis verbunden: 0 Einträge\n✅ Wissensbasis verbunden: 2 Einträge\n");
}

TEST_F(MariaDbCommands, RecentListsActiveEntriesByPriorityThenUpdate) {
    // e0 to e5 get priority 1 and e6 to e11 priority 3. The seconds rise with the index,
    // zero-padded to two digits (7 gives 10:00:07, 11 gives 10:00:11), so within a priority the
    // higher number is the newer row.
    for (int i = 0; i < 12; ++i)
        insert({.category = i % 2 ? "odd" : "even",
                .title = "e" + std::to_string(i),
                .content = "c",
                .priority = i < 6 ? 1 : 3,
                .updated_at = "2025-01-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
    insert({.category = "", .title = "leer", .content = "c", .priority = 4});
    // With priority 1 and the default update time of 10:00:00 this row would tie with e0 and land
    // in the first ten; only its status keeps it out.
    insert({.title = "inaktiv", .content = "c", .priority = 1, .status = "archived"});

    // Default limit 10; most important first (priority 1 "Kritisch" before 3), newest update first
    // within a priority.
    EXPECT_EQ(titles(call("get_recent_knowledge", &cmd_get_recent_knowledge)),
              (std::vector<std::string>{"e5", "e4", "e3", "e2", "e1", "e0", "e11", "e10", "e9", "e8"}));
    // A null category means no filter, the same as leaving it out.
    EXPECT_EQ(titles(call("get_recent_knowledge", &cmd_get_recent_knowledge, R"({"category":null,"limit":2})")),
              (std::vector<std::string>{"e5", "e4"}));
    // The filter applies before the limit: cutting to three first would leave e5, e4 and e3, and
    // so only e5 and e3.
    EXPECT_EQ(titles(call("get_recent_knowledge", &cmd_get_recent_knowledge, R"({"category":"odd","limit":3})")),
              (std::vector<std::string>{"e5", "e3", "e1"}));
    // An empty string is a category of its own, unlike null, and finds just the row stored with
    // it.
    EXPECT_EQ(titles(call("get_recent_knowledge", &cmd_get_recent_knowledge, R"({"category":""})")),
              (std::vector<std::string>{"leer"}));
}

TEST_F(MariaDbCommands, CategoriesCountOnlyActiveEntries) {
    for (int i = 0; i < 3; ++i) insert({.category = "docker", .title = "d", .content = "c"});
    insert({.category = "rust", .title = "r", .content = "c"});
    insert({.category = "rust", .title = "r2", .content = "c", .status = "archived"});
    // This category has no active row at all, so it must be missing from the list rather than
    // appear with a count of 0.
    insert({.category = "alt", .title = "a", .content = "c", .status = "archived"});
    EXPECT_EQ(call("get_knowledge_categories", &cmd_get_knowledge_categories),
              Json::parse(R"([{"name":"docker","count":3},{"name":"rust","count":1}])"));
}

TEST_F(MariaDbCommands, EntryByIdWithAnyStatusNullsAndDatetimeText) {
    // tags, related_ids and source are left unset to be stored as NULL, and the creation time
    // carries a fraction that the reply must not show.
    const auto id = insert({.category = "notiz",
                            .title = "Archiv",
                            .content = "Inhalt",
                            .priority = -4,
                            .status = "archived",
                            .created_at = "2025-01-31 14:05:09.250",
                            .updated_at = "2025-02-01 00:00:00"});
    auto r = run_command(app, "get_knowledge", &cmd_get_knowledge, Json{{"id", id}}.dump());
    ASSERT_TRUE(r.ok()) << r.text();
    // The raw text is compared, not parsed JSON, which also pins the key order and that empty
    // columns are written out as null.
    EXPECT_EQ(r.text(), "{\"id\":" + std::to_string(id) +
                            R"(,"category":"notiz","title":"Archiv","content":"Inhalt","tags":null,"priority":-4,)"
                            R"("status":"archived","related_ids":null,"source":null,)"
                            R"("created_at":"2025-01-31 14:05:09","updated_at":"2025-02-01 00:00:00"})");
    // The table holds a single row, so this id cannot exist; the answer is null, not an error
    // text.
    EXPECT_EQ(run_command(app, "get_knowledge", &cmd_get_knowledge, Json{{"id", id + 1000}}.dump()).text(), "null");
}

TEST_F(MariaDbCommands, FullTextSearchFollowsTheServerRules) {
    insert({.category = "docker",
            .title = "Docker Netzwerk",
            .content = "Container finden einander nicht",
            .tags = "docker",
            .priority = 1});
    insert({.category = "fehler",
            .title = "MySQL Verbindung verweigert",
            .content = "Access denied for user",
            .tags = "mysql,fehler",
            .priority = 3});
    insert({.category = "rust",
            .title = "Rust linker error",
            .content = "cargo build fails: the linker is missing",
            .tags = "rust,cargo",
            .priority = 2});
    // Holds both "Netzwerk" and "veraltet", so a search for either word would turn it up if
    // inactive rows were not left out.
    insert({.category = "docker", .title = "Altes Netzwerk", .content = "veraltet", .status = "archived"});
    insert({.category = "netz", .title = "Netzwerk und Proxy", .content = "Proxy Einstellungen", .priority = 5});

    StdoutCapture out;
    const auto hits = call("search_knowledge", &cmd_search_knowledge, R"({"query":"Netzwerk"})");
    EXPECT_EQ(titles(hits, true), (std::vector<std::string>{"Docker Netzwerk", "Netzwerk und Proxy"}));
    // Only type and sign are checked, since the score itself comes from the server's full-text
    // ranking.
    EXPECT_TRUE(hits[0]["relevance"].is_number_float());
    EXPECT_GT(hits[0]["relevance"].get<double>(), 0.0);
    EXPECT_EQ(hits[0]["entry"]["category"], "docker");
    // Taken before the table of cases, so the lines their searches print are not part of this
    // comparison.
    EXPECT_EQ(out.take(), "🔍 Wissensbasis-Suche 'Netzwerk': 2 Treffer\n");

    struct Case {
        const char* args;
        std::vector<std::string> titles;
    };
    // One matching word is enough, in title or content: "denied" is in the content and
    // "verweigert" in the title of the same row. With its operators blanked, "+Docker -Netzwerk"
    // becomes two plain words and finds both Netzwerk rows, while "link*" becomes "link", which is
    // not the whole word "linker".
    const std::vector<Case> cases = {
        {R"({"query":"linker"})", {"Rust linker error"}},
        {R"({"query":"denied verweigert"})", {"MySQL Verbindung verweigert"}},
        {R"({"query":"Netzwerk","category":"docker"})", {"Docker Netzwerk"}},
        {R"({"query":"Netzwerk","limit":1})", {"Docker Netzwerk"}},
        // Operator characters are read as blanks: no syntax error, no exclusion, no prefix match.
        {R"({"query":"*"})", {}},
        {R"({"query":"+Docker -Netzwerk"})", {"Docker Netzwerk", "Netzwerk und Proxy"}},
        {R"({"query":"\"linker (error"})", {"Rust linker error"}},
        {R"({"query":"link*"})", {}},
        {R"({"query":"und"})", {}},       // a built-in stop word
        {R"({"query":"db"})", {}},        // under three characters
        {R"({"query":""})", {}},          // sent unchanged, matches nothing
        {R"({"query":"veraltet"})", {}},  // only in an inactive row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(titles(call("search_knowledge", &cmd_search_knowledge, c.args), true), c.titles);
    }
}

TEST_F(MariaDbCommands, SaveStoresDefaultsAndReadsBackEmoji) {
    StdoutCapture out;
    // status and related_ids are sent on purpose: saving ignores both, and the entry reads back as
    // active with no related ids. The omitted priority becomes 2.
    auto id = call("save_knowledge", &cmd_save_knowledge,
                   R"({"entry":{"category":"tipps","title":"Start 🚀","content":"Inhalt mit 😀 und ü\nzweite Zeile",)"
                   R"("status":"archived","related_ids":"1,2"}})");
    ASSERT_TRUE(id.is_number_integer());
    EXPECT_EQ(out.take(), "💾 Wissen gespeichert: Start 🚀 (ID: " + std::to_string(id.get<std::int64_t>()) + ")\n");
    auto e = call("get_knowledge", &cmd_get_knowledge, Json{{"id", id}}.dump());
    EXPECT_EQ(e["title"], "Start 🚀");
    // The \n in the raw string is a JSON escape, so a real line break is stored. The emoji take
    // four bytes in UTF-8 and survive only if connection and column both use a full UTF-8
    // character set.
    EXPECT_EQ(e["content"], "Inhalt mit 😀 und ü\nzweite Zeile");
    EXPECT_EQ(e["priority"], 2);
    EXPECT_EQ(e["status"], "active");
    EXPECT_TRUE(e["tags"].is_null());
    EXPECT_TRUE(e["source"].is_null());
    EXPECT_TRUE(e["related_ids"].is_null());

    // Empty title and content are accepted; only a missing field is refused, as the
    // malformed-argument cases show for the title.
    auto id2 =
        call("save_knowledge", &cmd_save_knowledge,
             R"({"entry":{"category":"tipps","title":"","content":"","tags":"a,b","priority":7,"source":"ui"}})");
    auto e2 = call("get_knowledge", &cmd_get_knowledge, Json{{"id", id2}}.dump());
    EXPECT_EQ(e2["tags"], "a,b");
    EXPECT_EQ(e2["priority"], 7);
    EXPECT_EQ(e2["source"], "ui");
    EXPECT_EQ(titles(call("get_recent_knowledge", &cmd_get_recent_knowledge)),
              (std::vector<std::string>{"Start 🚀", ""}));  // priority 2 before 7
}

TEST_F(MariaDbCommands, MalformedArgumentsAreRejectedBeforeAnyConnection) {
    struct Case {
        const char* name;
        Handler handler;
        const char* args;
    };
    // The second and fourth cases lack a required field (query, title). 2147483648 is one more
    // than a signed 32-bit integer can hold.
    const std::vector<Case> cases = {
        {"get_recent_knowledge", &cmd_get_recent_knowledge, R"({"limit":-1})"},
        {"search_knowledge", &cmd_search_knowledge, R"({"limit":5})"},
        {"get_knowledge", &cmd_get_knowledge, R"({"id":1.5})"},
        {"save_knowledge", &cmd_save_knowledge, R"({"entry":{"category":"c","content":"x"}})"},
        {"auto_save_error_pattern", &cmd_auto_save_error_pattern,
         R"({"errorHash":"h","errorMessage":"m","tool":"Bash","occurrenceCount":2147483648})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run_command(app, c.name, c.handler, c.args);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.text().rfind("invalid args `", 0), 0u) << r.text();
    }
    // Still 0 entries: the rejected save left no row behind.
    EXPECT_EQ(call("test_knowledge_connection", &cmd_test_knowledge_connection),
              "Verbunden! 0 Einträge in der Wissensbasis");
}

TEST_F(MariaDbCommands, ARowThatDoesNotFitFailsTheCommandNotTheProgram) {
    // The column has to allow NULL first, or the update below could not produce a row that the
    // reader is unable to take.
    ASSERT_TRUE(admin.execute("ALTER TABLE knowledge MODIFY category VARCHAR(100) NULL").ok());
    insert({.title = "ok", .content = "c"});
    ASSERT_TRUE(admin.execute("UPDATE knowledge SET category = NULL").ok());
    // The reply is only kept here and checked at the end, after the table has its usual shape
    // again for the tests that follow.
    auto r = run_command(app, "get_recent_knowledge", &cmd_get_recent_knowledge);
    // The row holding NULL must go before the column can be made NOT NULL again.
    ASSERT_TRUE(admin.execute("DELETE FROM knowledge").ok());
    ASSERT_TRUE(admin.execute("ALTER TABLE knowledge MODIFY category VARCHAR(100) NOT NULL").ok());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.text(), "Spalte `category` ist NULL");
}

TEST_F(MariaDbCommands, OverlappingOperationsEachUseTheirOwnConnection) {
    insert({.title = "Docker Netzwerk", .content = "Container", .tags = "docker"});
    // More callers than the MySQL pool has threads: the surplus waits its turn, nobody fails.
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    StdoutCapture out;
    for (int i = 0; i < 24; ++i)
        threads.emplace_back([&] {
            auto r = run_command(app, "search_knowledge", &cmd_search_knowledge, R"({"query":"Docker"})");
            // The threads only count successes, and the one check runs after the join. The table
            // has a single row, so a correct reply holds exactly one hit.
            if (r.ok() && Json::parse(r.text()).size() == 1) ++ok;
        });
    // Joining comes first: the threads use app and ok by reference, and none may still be printing
    // when the capture ends.
    for (auto& t : threads) t.join();
    out.take();
    EXPECT_EQ(ok.load(), 24);
}

}  // namespace
}  // namespace velmora
