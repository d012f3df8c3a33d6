// Settings and session commands through the command path.
#include "cmd_fixture.hpp"

namespace velmora::testing {
namespace {

// Drives the settings and session commands with JSON arguments and checks replies, error texts and
// printed lines, and often the tables behind them. The helper ok expects success and yields the
// parsed reply, err yields the error text, and count and exec go to the database directly. The
// commands share one piece of state: the current session is just the setting active_session_id,
// which creating or resuming a session writes, deleting that session blanks and get_active_session
// resolves to a row.
TEST_F(CmdTest, SettingsStoreTextUnchangedAndAbsentIsNull) {
    EXPECT_EQ(ok("get_all_settings", &cmd_get_all_settings), Json::array());
    // A key that was never written gives null, while a stored empty text gives "" below. A caller
    // can therefore tell "not set" from "set to nothing".
    EXPECT_TRUE(ok("get_setting", &cmd_get_setting, {{"key", "never"}}).is_null());
    ok("set_setting", &cmd_set_setting, {{"key", "empty"}, {"value", ""}});
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "empty"}}), "");
    EXPECT_TRUE(ok("get_setting", &cmd_get_setting, {{"key", "Empty"}}).is_null());  // keys compare byte for byte

    ok("set_setting", &cmd_set_setting, {{"key", "agent_mode"}, {"value", " Experten "}});
    // Reads the stamp straight from the table, because get_setting returns the value alone.
    const std::string first = with([](auto& c) {
                                  auto st = c.prepare("SELECT updated_at FROM settings WHERE key = 'agent_mode'");
                                  (void)st->step();
                                  return Result<std::string>(st->text(0));
                              }).value();
    ok("set_setting", &cmd_set_setting, {{"key", "agent_mode"}, {"value", "auto"}});
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "agent_mode"}}), "auto");
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'agent_mode'"), 1);
    // At least, not greater: two quick writes may carry the same stamp. The comparison is one of
    // text, which works here because both stamps are written in the same format.
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'agent_mode' AND updated_at >= '" + first + "'"), 1);
    // No time zone is fixed in this test, so any numeric offset is accepted.
    EXPECT_TRUE(is_rfc3339_with_offset(first, R"([+-]\d\d:\d\d)")) << first;

    const Json all = ok("get_all_settings", &cmd_get_all_settings);
    EXPECT_EQ(all.size(), 2u);
    // Entries are [key, value] pairs. The search makes no assumption about their order.
    EXPECT_NE(std::find(all.begin(), all.end(), Json::array({"empty", ""})), all.end());
}

TEST_F(CmdTest, SettingsArgumentErrorsWriteNothing) {
    struct Case {
        Handler h;
        const char* name;
        Json args;
        const char* expected;
    };
    // Argument names are case-sensitive, so "Key" counts as missing. For a required text, null is
    // reported exactly like an absent argument, whereas a number gets a type error that quotes it.
    const Case cases[] = {
        {&cmd_get_setting,
         "get_setting",
         {{"Key", "x"}},
         "invalid args `key` for command `get_setting`: missing required key `key`"},
        {&cmd_set_setting,
         "set_setting",
         {{"key", "x"}, {"value", nullptr}},
         "invalid args `value` for command `set_setting`: missing required key `value`"},
        {&cmd_set_setting,
         "set_setting",
         {{"key", "x"}},
         "invalid args `value` for command `set_setting`: missing required key `value`"},
        {&cmd_set_setting,
         "set_setting",
         {{"key", "x"}, {"value", 5}},
         "invalid args `value` for command `set_setting`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.name, c.h, c.args), c.expected);
    // Three of the four cases name the key x for writing; none of them may leave a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
}

TEST_F(CmdTest, CreateSessionMakesTheCurrentSession) {
    // A POSIX rule for Central European time: one hour ahead of UTC in winter, two in summer. The
    // patterns below accept +01:00 and +02:00, so the test passes at any time of the year.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    ::testing::internal::CaptureStdout();
    // run is used here because the raw reply text is needed for the checks on field order and
    // number format.
    auto reply = run("create_session", &cmd_create_session, {{"title", ""}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.ok()) << reply.text();
    const Json s = Json::parse(reply.text());
    // The form of a random UUID: the third group starts with the version digit 4, the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(s["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The two blanks before the bracket come from the empty title between them.
    EXPECT_EQ(out, "📝 Neue Session:  (" + s["id"].get<std::string>() + ")\n");
    // Field order, nulls, zeros and 0.0 as the UI receives them.
    const std::string tail =
        R"(","claude_session_id":null,"title":"","working_dir":null,"message_count":0,"token_input":0,"token_output":0,"cost_usd":0.0,"status":"active","created_at":")";
    // The fragment begins with the quote that closes the id. It follows the 7 characters of
    // {"id":" and the 36 of the UUID, so it must be found at position 43. That pins id as the
    // first field and the rest in this exact order.
    EXPECT_EQ(reply.text().find(tail), 7 + 36u) << reply.text();
    EXPECT_TRUE(reply.text().ends_with(R"(","last_message":null})"));
    EXPECT_TRUE(is_rfc3339_with_offset(s["created_at"], R"(\+0[12]:00)")) << s["created_at"];
    EXPECT_TRUE(is_rfc3339_with_offset(s["updated_at"], R"(\+0[12]:00)"));

    EXPECT_EQ(ok("get_active_session", &cmd_get_active_session), s);
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "active_session_id"}}), s["id"]);
    // Unknown arguments are ignored, even one that differs from a real name just by case.
    EXPECT_EQ(ok("get_session", &cmd_get_session, {{"id", s["id"]}, {"extra", 1}, {"Id", "x"}}), s);
    EXPECT_EQ(new_session("Mit Ordner", "/home/u/p")["working_dir"], "/home/u/p");
}

TEST_F(CmdTest, ListSessionsLimitsOrderAndWorkingDirectory) {
    // Makes 60 sessions, ten more than the default limit, with 20 each of empty, NULL and /w as
    // directory. Row 30 gets day 30 % 28 + 1 = 3 and hour 30 % 24 = 6, so 2026-04-03T06. Day and
    // hour together repeat only after 168 rows, so no two stamps are equal and the order is
    // unambiguous.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO sessions (id, title, working_dir, created_at, updated_at) "
        "SELECT 's' || i, 't', CASE WHEN i % 3 = 0 THEN '' WHEN i % 3 = 1 THEN NULL ELSE '/w' END, 'c', "
        "printf('2026-04-%02d', i % 28 + 1) || 'T' || printf('%02d', i % 24) FROM n");
    auto ids = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& s : list) out.push_back(s["id"]);
        return out;
    };
    const Json all50 = ok("list_sessions", &cmd_list_sessions);
    ASSERT_EQ(all50.size(), 50u);
    for (std::size_t i = 1; i < all50.size(); ++i)
        EXPECT_GE(all50[i - 1]["updated_at"].get<std::string>(), all50[i]["updated_at"].get<std::string>());
    // A null limit means the same as none: the default of 50, with the same rows in the same
    // order.
    EXPECT_EQ(ids(ok("list_sessions", &cmd_list_sessions, {{"limit", nullptr}})), ids(all50));
    // Zero is a real limit and does not stand for the default or for no limit.
    EXPECT_EQ(ok("list_sessions", &cmd_list_sessions, {{"limit", 0}}), Json::array());
    EXPECT_EQ(ok("list_sessions", &cmd_list_sessions, {{"limit", 100}}).size(), 60u);

    const Json empty_dir = ok("list_sessions", &cmd_list_sessions, {{"workingDir", ""}, {"limit", 100}});
    // An empty directory is a filter of its own: it matches the 20 rows with empty text, not the
    // 20 with NULL, and does not switch filtering off.
    EXPECT_EQ(empty_dir.size(), 20u);
    for (const auto& s : empty_dir) EXPECT_EQ(s["working_dir"], "");
    EXPECT_EQ(ok("list_sessions", &cmd_list_sessions, {{"workingDir", "/w"}, {"limit", 3}}).size(), 3u);

    struct Bad {
        Json limit;
        const char* reason;
    };
    // A negative integer has the right type but a wrong value, while a fraction or a string has
    // the wrong type; the wording follows that difference.
    const Bad bad[] = {{-1, "invalid value: integer `-1`, expected u64"},
                       {1.5, "invalid type: floating point `1.5`, expected u64"},
                       {"5", "invalid type: string \"5\", expected u64"}};
    for (const auto& b : bad)
        EXPECT_EQ(err("list_sessions", &cmd_list_sessions, {{"limit", b.limit}}),
                  std::string("invalid args `limit` for command `list_sessions`: ") + b.reason);
}

TEST_F(CmdTest, ResumeAndGetOfMissingSessions) {
    const Json s = new_session("a");
    const Json other = new_session("b");  // now current
    // Reading a missing session gives null, but resuming it is an error, and the failed attempt
    // leaves the current session as it was.
    EXPECT_TRUE(ok("get_session", &cmd_get_session, {{"id", "nope"}}).is_null());
    EXPECT_EQ(err("resume_session", &cmd_resume_session, {{"id", "nope"}}), "Session nope nicht gefunden");
    EXPECT_EQ(ok("get_active_session", &cmd_get_active_session)["id"], other["id"]);

    // The reply equals the session as it was created, so resuming does not touch updated_at
    // either.
    EXPECT_EQ(ok("resume_session", &cmd_resume_session, {{"id", s["id"]}}), s);
    EXPECT_EQ(ok("get_active_session", &cmd_get_active_session)["id"], s["id"]);
    // Resuming changes nothing else: the list still has `b` first.
    EXPECT_EQ(ok("list_sessions", &cmd_list_sessions)[0]["id"], other["id"]);

    // A key naming no row, or the empty text, is no current session.
    ok("set_setting", &cmd_set_setting, {{"key", "active_session_id"}, {"value", "ghost"}});
    EXPECT_TRUE(ok("get_active_session", &cmd_get_active_session).is_null());
    // Reading the current session does not repair the setting: the stale id stays stored.
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "active_session_id"}}), "ghost");
}

TEST_F(CmdTest, DeleteSessionRemovesMessagesAndClearsTheCurrentOne) {
    const Json keep = new_session("keep");
    const Json cur = new_session("current");
    // One message per session, so the empty messages table at the end shows that both deletions
    // took their messages along.
    for (const auto& sid : {keep["id"], cur["id"]})
        ok("save_message", &cmd_save_message,
           {{"message",
             {{"id", "m-" + sid.get<std::string>()},
              {"session_id", sid},
              {"role", "user"},
              {"content", "x"},
              {"timestamp", "2026-04-27T10:00:00.000Z"}}}});

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(ok("delete_session", &cmd_delete_session, {{"id", keep["id"]}}).is_null());
    EXPECT_EQ(ok("get_active_session", &cmd_get_active_session)["id"], cur["id"]);  // another one: untouched
    EXPECT_TRUE(ok("delete_session", &cmd_delete_session, {{"id", cur["id"]}}).is_null());
    // Deleting an unknown id succeeds as well and prints the same line as a real deletion.
    EXPECT_TRUE(ok("delete_session", &cmd_delete_session, {{"id", "nope"}}).is_null());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "🗑️ Session gelöscht: " + keep["id"].get<std::string>() + "\n🗑️ Session gelöscht: " +
                       cur["id"].get<std::string>() + "\n🗑️ Session gelöscht: nope\n");

    EXPECT_TRUE(ok("get_active_session", &cmd_get_active_session).is_null());
    // The setting is kept with an empty text and not removed; an absent key would read as null.
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "active_session_id"}}), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST_F(CmdTest, UpdateSessionWritesOnlyItsColumnsAndStampsNow) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    Json s = new_session("alt", "/orig");
    // No WHERE is needed with a single row. The stored values differ from those sent below, so it
    // shows which columns the command writes.
    exec("UPDATE sessions SET claude_session_id = 'c-1', updated_at = '2000-01-01T00:00:00+01:00'");
    // The request changes nearly every field. Title, status, the agent's session id, message
    // count, cost and last message are taken over; working_dir and created_at are not, updated_at
    // is stamped by the command, and the unknown field is ignored.
    s["title"] = "neu";
    s["working_dir"] = "/other";
    s["created_at"] = "1999";
    s["updated_at"] = "2099-01-01T00:00:00Z";
    s["claude_session_id"] = nullptr;
    s["status"] = "archived";
    s["message_count"] = 7;
    s["cost_usd"] = 1;  // any JSON number
    s["last_message"] = "hallo";
    s["unknown"] = true;
    EXPECT_TRUE(ok("update_session", &cmd_update_session, {{"session", s}}).is_null());
    const Json got = ok("get_session", &cmd_get_session, {{"id", s["id"]}});
    EXPECT_EQ(got["title"], "neu");
    EXPECT_EQ(got["working_dir"], "/orig");
    EXPECT_NE(got["created_at"], "1999");
    // null in the request clears the stored c-1 and does not mean "leave as it is".
    EXPECT_TRUE(got["claude_session_id"].is_null());
    EXPECT_EQ(got["status"], "archived");
    EXPECT_EQ(got["message_count"], 7);
    EXPECT_EQ(got["cost_usd"], 1.0);
    EXPECT_EQ(got["last_message"], "hallo");
    EXPECT_TRUE(is_rfc3339_with_offset(got["updated_at"], R"(\+0[12]:00)")) << got["updated_at"];
    EXPECT_GT(got["updated_at"].get<std::string>(), "2000");

    // A missing row is no error and creates nothing.
    s["id"] = "nope";
    EXPECT_TRUE(ok("update_session", &cmd_update_session, {{"session", s}}).is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);

    struct Bad {
        Json session;
        const char* reason;
    };
    // These requests still carry the id "nope", for which a well-formed session is accepted
    // silently; the errors below therefore come from reading the arguments and not from the
    // missing row.
    Json no_title = s;
    no_title.erase("title");
    Json frac = s;
    frac["token_input"] = 1.5;
    const Bad bad[] = {{no_title, "missing field `title`"},
                       {frac, "invalid type: floating point `1.5`, expected i64"},
                       {"x", "invalid type: string \"x\", expected struct Session"},
                       // No array form for a session, not even one with all twelve values in order.
                       {Json::array({s["id"], nullptr, "t", nullptr, 1, 2, 3, 0.5, "active", "c", "u", nullptr}),
                        "invalid type: sequence, expected struct Session"}};
    for (const auto& b : bad)
        EXPECT_EQ(err("update_session", &cmd_update_session, {{"session", b.session}}),
                  std::string("invalid args `session` for command `update_session`: ") + b.reason);
}

TEST_F(CmdTest, ClaudeSessionIdAndStats) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const Json s = new_session("s");
    const std::string id = s["id"];

    ::testing::internal::CaptureStdout();
    // An unknown session is no error, but nothing is printed and no row is created. Deleting
    // differs here: it prints its line in any case.
    EXPECT_TRUE(
        ok("set_claude_session_id", &cmd_set_claude_session_id, {{"sessionId", "nope"}, {"claudeSessionId", "c"}})
            .is_null());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);

    ::testing::internal::CaptureStdout();
    ok("set_claude_session_id", &cmd_set_claude_session_id, {{"sessionId", id}, {"claudeSessionId", "agent-1"}});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔗 Claude Session-ID gesetzt: " + id + " → agent-1\n");
    EXPECT_EQ(ok("get_session", &cmd_get_session, {{"id", id}})["claude_session_id"], "agent-1");

    // Values other than zero make replacing distinguishable from adding: a sum would give 105
    // tokens and 11 messages.
    exec("UPDATE sessions SET token_input = 100, message_count = 9");
    const Json args = {
        {"sessionId", id}, {"tokenInput", 5}, {"tokenOutput", 6}, {"costUsd", 0.25}, {"messageCount", 2}};
    EXPECT_TRUE(ok("update_session_stats", &cmd_update_session_stats, args).is_null());
    const Json got = ok("get_session", &cmd_get_session, {{"id", id}});
    EXPECT_EQ(got["token_input"], 5);  // replaced, not added
    EXPECT_EQ(got["token_output"], 6);
    EXPECT_EQ(got["cost_usd"], 0.25);
    EXPECT_EQ(got["message_count"], 2);
    // The offset is +00:00 although the zone is set to Central European time: this command stamps
    // in UTC, while update_session writes local time.
    EXPECT_TRUE(is_rfc3339_with_offset(got["updated_at"], R"(\+00:00)")) << got["updated_at"];

    Json big = args;
    // Above 2,147,483,647, the largest 32-bit signed value. The number is a valid 64-bit integer,
    // so it must be refused with an error and not cut down to fit.
    big["messageCount"] = 3000000000LL;
    EXPECT_EQ(err("update_session_stats", &cmd_update_session_stats, big),
              "invalid args `messageCount` for command `update_session_stats`: invalid value: integer `3000000000`, "
              "expected i32");
    Json unknown = args;
    unknown["sessionId"] = "nope";
    EXPECT_TRUE(ok("update_session_stats", &cmd_update_session_stats, unknown).is_null());
}

}  // namespace
}  // namespace velmora::testing
