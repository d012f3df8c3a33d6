// Projects, monitor events and database statistics through the command path.
#include "cmd_fixture.hpp"

#include "db/context_schema.hpp"

namespace velmora::testing {
namespace {

// Builds the object form with every field but `claude_md_path`, which then loads as null.
// `last_used` and `count` are what the tests vary; the dates may be any text.
Json project(const std::string& id, const std::string& last_used, std::int64_t count = 0) {
    return {{"id", id},
            {"name", "Demo " + id},
            {"working_dir", "/home/u/" + id},
            {"last_used", last_used},
            {"created_at", "c"},
            {"session_count", count},
            {"description", "d"}};
}

TEST_F(CmdTest, ProjectsSaveListDelete) {
    EXPECT_EQ(ok("list_projects", &cmd_list_projects), Json::array());
    ok("save_project", &cmd_save_project, {{"project", project("p1", "2026-04-27T10:00:00Z", 5)}});
    ok("save_project", &cmd_save_project, {{"project", project("p2", "2026-04-28T10:00:00Z")}});
    // Array form, replacing p1 whole (its counter back to 0).
    ok("save_project", &cmd_save_project,
       {{"project", Json::array({"p1", "Neu", "/x", nullptr, nullptr, "2026-04-29", "c2", 0})}});
    // The list is ordered by `last_used` as text, latest first: "2026-04-29" comes before
    // "2026-04-28T10:00:00Z". The description of p1 is null now, so replacing keeps nothing of the
    // old record.
    auto reply = run("list_projects", &cmd_list_projects);
    EXPECT_EQ(
        reply.text(),
        R"([{"id":"p1","name":"Neu","working_dir":"/x","claude_md_path":null,"description":null,"last_used":"2026-04-29","created_at":"c2","session_count":0},)"
        R"({"id":"p2","name":"Demo p2","working_dir":"/home/u/p2","claude_md_path":null,"description":"d","last_used":"2026-04-28T10:00:00Z","created_at":"c","session_count":0}])");
    EXPECT_TRUE(ok("delete_project", &cmd_delete_project, {{"id", "p1"}}).is_null());
    // Deleting an id that is already gone gives the same null reply and no error.
    EXPECT_TRUE(ok("delete_project", &cmd_delete_project, {{"id", "p1"}}).is_null());
    EXPECT_EQ(ok("list_projects", &cmd_list_projects).size(), 1u);

    // Each variant breaks one field of an otherwise valid project, so the error can be tied to
    // that field. A fraction is refused and not rounded.
    Json no_created = project("p3", "x");
    no_created.erase("created_at");
    Json frac = project("p3", "x");
    frac["session_count"] = 0.5;
    EXPECT_EQ(err("save_project", &cmd_save_project, {{"project", no_created}}),
              "invalid args `project` for command `save_project`: missing field `created_at`");
    EXPECT_EQ(err("save_project", &cmd_save_project, {{"project", frac}}),
              "invalid args `project` for command `save_project`: invalid type: floating point `0.5`, expected i64");
    // The refusal comes before the write, so neither attempt leaves a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id = 'p3'"), 0);
}

TEST_F(CmdTest, SwitchProjectOnAFreshFilePublishesTheCurrentProject) {
    ok("save_project", &cmd_save_project, {{"project", project("p1", "2026-04-27T10:00:00Z")}});
    ok("save_project", &cmd_save_project, {{"project", project("p2", "9999")}});
    // A fresh file has no such table yet; the first switch has to create it before it can write
    // the current project.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sticky_context'"), 0);

    // The counter goes up by one with each switch, even to the project that is already current: 0,
    // then 1, then 2.
    const Json first = ok("switch_project", &cmd_switch_project, {{"projectId", "p1"}});
    EXPECT_EQ(first["session_count"], 1);
    // The switch writes a stamp with a blank between date and time and no zone, unlike the form
    // the projects were saved with. As the list compares text, the two forms sort by their
    // characters.
    EXPECT_TRUE(
        std::regex_match(first["last_used"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(ok("switch_project", &cmd_switch_project, {{"projectId", "p1"}})["session_count"], 2);
    // The switched project sorts by the text of its new stamp: "9999" still comes first.
    EXPECT_EQ(ok("list_projects", &cmd_list_projects)[0]["id"], "p2");

    // Taken after the last command and held to the end of the test. The `count` helper reads one
    // integer, so the text columns need a statement of their own.
    auto g = db->lock();
    auto st = (**g).prepare("SELECT value, priority, updated_at FROM sticky_context WHERE key = 'project:current'");
    ASSERT_TRUE(*st->step());
    // The published value carries three fields of the project; the counter and the dates are left
    // out.
    EXPECT_EQ(st->text(0), R"({"id":"p1","name":"Demo p1","working_dir":"/home/u/p1"})");
    EXPECT_EQ(st->int64(1), 10);
    // 19 characters is the length of "YYYY-MM-DD HH:MM:SS", the form checked above.
    EXPECT_EQ(st->text(2).size(), 19u);
}

TEST_F(CmdTest, SwitchToAnUnknownProjectChangesNothing) {
    ok("save_project", &cmd_save_project, {{"project", project("p1", "x", 3)}});
    // Ids are compared with case, so P1 does not find p1.
    EXPECT_EQ(err("switch_project", &cmd_switch_project, {{"projectId", "P1"}}), "Projekt 'P1' nicht gefunden");
    // Matches only if both the counter and the stamp still have the values saved above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE session_count = 3 AND last_used = 'x'"), 1);
    // The count succeeds, which shows that the table exists even after the refused switch; what
    // must be missing is a row for the current project.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sticky_context"), 0);
    // The key is `projectId`; a plain `id` is not accepted in its place.
    EXPECT_EQ(err("switch_project", &cmd_switch_project, {{"id", "p1"}}),
              "invalid args `projectId` for command `switch_project`: missing required key `projectId`");
}

// Gives the four required fields alone; the other five are optional and load as null.
Json event(const std::string& id, const std::string& ts, const std::string& type) {
    return {{"id", id}, {"timestamp", ts}, {"event_type", type}, {"summary", "s " + id}};
}

TEST_F(CmdTest, MonitorEventsSaveLoadFilterAndReplace) {
    ok("save_monitor_event", &cmd_save_monitor_event, {{"event", event("e1", "2026-04-27T10:00:00.000Z", "tool")}});
    // The array form must list all nine values in field order, with null for an absent one.
    ok("save_monitor_event", &cmd_save_monitor_event,
       {{"event",
         Json::array({"e2", "2026-04-27 11:00:00", "api", "s e2", "{\"a\":1}", "agent", nullptr, 12, "boom"})}});
    ok("save_monitor_event", &cmd_save_monitor_event, {{"event", event("e3", "2026-04-27T09:00:00.000Z", "tool")}});
    // Text order: "2026-04-27T..." sorts after "2026-04-27 11...", whatever the times stand for.
    auto reply = run("load_monitor_events", &cmd_load_monitor_events);
    // Descending text order: at the eleventh character "T" (0x54) is greater than a blank (0x20),
    // so e2 comes last although its hour is the latest. Between e1 and e3 the hour decides.
    EXPECT_EQ(
        reply.text(),
        R"([{"id":"e1","timestamp":"2026-04-27T10:00:00.000Z","event_type":"tool","summary":"s e1","details":null,"agent_id":null,"session_id":null,"duration_ms":null,"error":null},)"
        R"({"id":"e3","timestamp":"2026-04-27T09:00:00.000Z","event_type":"tool","summary":"s e3","details":null,"agent_id":null,"session_id":null,"duration_ms":null,"error":null},)"
        R"({"id":"e2","timestamp":"2026-04-27 11:00:00","event_type":"api","summary":"s e2","details":"{\"a\":1}","agent_id":"agent","session_id":null,"duration_ms":12,"error":"boom"}])");
    EXPECT_EQ(ok("load_monitor_events", &cmd_load_monitor_events, {{"limit", 1}}).size(), 1u);
    // Zero is a real limit that gives an empty list; it does not fall back to the default.
    EXPECT_EQ(ok("load_monitor_events", &cmd_load_monitor_events, {{"limit", 0}}), Json::array());
    // The filter keeps the order of the full list, so e1 still precedes e3.
    const Json tools = ok("load_monitor_events_by_type", &cmd_load_monitor_events_by_type, {{"eventType", "tool"}});
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["id"], "e1");

    // Same id: replaced whole, the table does not grow.
    ok("save_monitor_event", &cmd_save_monitor_event, {{"event", event("e1", "2020-01-01T00:00:00.000Z", "api")}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events"), 3);
    // The new stamp of 2020 moves e1 from the first place to the last, so the order follows the
    // replaced values.
    EXPECT_EQ(ok("load_monitor_events", &cmd_load_monitor_events).back()["id"], "e1");

    struct Bad {
        Json ev;
        const char* reason;
    };
    // Both events use the id x, which no valid event here has, so the count at the end finds any
    // that slipped through.
    Json no_summary = event("x", "t", "tool");
    no_summary.erase("summary");
    Json frac = event("x", "t", "tool");
    frac["duration_ms"] = 12.5;
    const Bad bad[] = {{no_summary, "missing field `summary`"},
                       {frac, "invalid type: floating point `12.5`, expected i64"}};
    for (const auto& b : bad)
        EXPECT_EQ(err("save_monitor_event", &cmd_save_monitor_event, {{"event", b.ev}}),
                  std::string("invalid args `event` for command `save_monitor_event`: ") + b.reason);
    EXPECT_EQ(err("load_monitor_events", &cmd_load_monitor_events, {{"limit", -3}}),
              "invalid args `limit` for command `load_monitor_events`: invalid value: integer `-3`, expected u64");
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events WHERE id = 'x'"), 0);
}

TEST_F(CmdTest, MonitorDefaultsStatsAndClear) {
    // Of 1200 rows the 600 odd ones are "tool". Of the even ones, those not divisible by 3 get an
    // empty type (400) and the multiples of 6 get "api" (200). The stamps are padded to four
    // digits, so they are distinct and sort by i.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO monitor_events (id, timestamp, event_type, summary) "
        "SELECT 'e' || i, printf('2026-04-27T10:%04d', i), CASE WHEN i % 2 THEN 'tool' WHEN i % 3 THEN '' ELSE 'api' END, 's' FROM n");
    // Shows the default limits: 1000 of the 1200 events, and 500 of the 600 "tool" events when
    // filtered by type.
    EXPECT_EQ(ok("load_monitor_events", &cmd_load_monitor_events).size(), 1000u);
    EXPECT_EQ(ok("load_monitor_events_by_type", &cmd_load_monitor_events_by_type, {{"eventType", "tool"}}).size(),
              500u);
    // The reply is a list of pairs, type and count, sorted by type; the empty type forms a group
    // of its own and comes first.
    EXPECT_EQ(run("get_monitor_stats", &cmd_get_monitor_stats).text(), R"([["",400],["api",200],["tool",600]])");

    ::testing::internal::CaptureStdout();
    // The reply is the number of events removed. Unlike a compaction with nothing to fold, a
    // second clear that removes none still prints its line.
    EXPECT_EQ(ok("clear_all_monitor_events", &cmd_clear_all_monitor_events), 1200);
    EXPECT_EQ(ok("clear_all_monitor_events", &cmd_clear_all_monitor_events), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🗑️ 1200 Monitor-Events gelöscht\n🗑️ 0 Monitor-Events gelöscht\n");
    EXPECT_EQ(ok("get_monitor_stats", &cmd_get_monitor_stats), Json::array());
}

TEST_F(CmdTest, DatabaseStatistics) {
    const auto fresh = run("get_db_stats", &cmd_get_db_stats);
    ASSERT_TRUE(fresh.ok());
    const Json j = Json::parse(fresh.text());
    // `rfind` from position 0 tests for a prefix. The size at the end depends on the file, so the
    // text is fixed up to there and the number is checked separately.
    EXPECT_EQ(
        fresh.text().rfind(R"({"permissions":0,"audit_entries":0,"memory_entries":0,"patterns":0,"db_size_kb":)", 0),
        0u)
        << fresh.text();
    EXPECT_EQ(j["db_size_kb"], count("PRAGMA page_count") * count("PRAGMA page_size") / 1024);

    // Two audit entries against one permission and one memory entry, and no pattern, so that most
    // mix-ups between the counters would show.
    exec("INSERT INTO permissions (id, pattern, created_at) VALUES ('p', 'x', 'c')");
    exec(
        "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name) VALUES ('a', 't', 'c', 'a', 'i', 'n')");
    exec(
        "INSERT INTO audit_log (id, timestamp, category, action, item_id, item_name) VALUES ('b', 't', 'c', 'a', 'i', 'n')");
    exec("INSERT INTO memory (id, category, key, value) VALUES ('m', 'c', 'k', 'v')");
    const Json stats = ok("get_db_stats", &cmd_get_db_stats);
    EXPECT_EQ(stats["permissions"], 1);
    EXPECT_EQ(stats["audit_entries"], 2);
    EXPECT_EQ(stats["memory_entries"], 1);
    EXPECT_EQ(stats["patterns"], 0);
    // init_database replies with the same statistics as get_db_stats and leaves the existing rows
    // in place.
    EXPECT_EQ(ok("init_database", &cmd_init_database), stats);

    // With one of the counted tables gone the command must pass on SQLite's error; a count of 0
    // would hide the damage.
    exec("DROP TABLE patterns");
    EXPECT_EQ(err("init_database", &cmd_init_database), "no such table: patterns");
}

}  // namespace
}  // namespace velmora::testing
