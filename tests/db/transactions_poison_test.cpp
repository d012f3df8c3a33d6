// Multi-step commands run as one unit (a statement made to fail leaves nothing half done), and the
// poisoned lock: ordinary statement errors never poison, a fault while holding the lock does.
#include "cmd_fixture.hpp"

#include "db/context_schema.hpp"

#include <stdexcept>

namespace velmora::testing {
namespace {

TEST_F(CmdTest, AFailingStepRollsBackTheWholeCommand) {
    // create_session: the settings write fails -> no session row.
    exec("CREATE TRIGGER fail_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings kaputt'); END");
    EXPECT_EQ(err("create_session", &cmd_create_session, {{"title", "t"}}), "settings kaputt");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    exec("DROP TRIGGER fail_settings");

    // delete_session: the session delete fails -> its messages are still there.
    const Json s = new_session("t");
    ok("save_message", &cmd_save_message,
       {{"message", {{"id", "m"}, {"session_id", s["id"]}, {"role", "user"}, {"content", "c"}, {"timestamp", "t"}}}});
    exec("CREATE TRIGGER fail_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'delete kaputt'); END");
    EXPECT_EQ(err("delete_session", &cmd_delete_session, {{"id", s["id"]}}), "delete kaputt");
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
    EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "active_session_id"}}), s["id"]);
    exec("DROP TRIGGER fail_delete");

    // compact_session: the summary write fails -> the folded messages are not lost.
    exec(
        "CREATE TRIGGER fail_summary BEFORE INSERT ON messages WHEN NEW.role = 'system' "
        "BEGIN SELECT RAISE(ABORT, 'summary kaputt'); END");
    EXPECT_EQ(err("compact_session", &cmd_compact_session, {{"sessionId", s["id"]}, {"keepLast", 0}}),
              "summary kaputt");
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = 'm'"), 1);
    exec("DROP TRIGGER fail_summary");

    // switch_project: the sticky write fails -> the project is not marked used.
    ok("save_project", &cmd_save_project,
       {{"project",
         {{"id", "p"},
          {"name", "n"},
          {"working_dir", "/w"},
          {"last_used", "x"},
          {"created_at", "c"},
          {"session_count", 4}}}});
    with([](auto& c) {
        ensure_context_schema(c);
        return ok_status();
    });
    exec("CREATE TRIGGER fail_sticky BEFORE INSERT ON sticky_context BEGIN SELECT RAISE(ABORT, 'sticky kaputt'); END");
    EXPECT_EQ(err("switch_project", &cmd_switch_project, {{"projectId", "p"}}), "sticky kaputt");
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE session_count = 4 AND last_used = 'x'"), 1);

    // None of these poisoned the lock, and nothing was left inside an open transaction.
    EXPECT_FALSE(db->poisoned());
    EXPECT_TRUE(ok("get_session", &cmd_get_session, {{"id", s["id"]}}).is_object());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
}

TEST_F(CmdTest, ConstraintAndBusyErrorsAreValuesAndNeverPoison) {
    // A second connection holding the write lock: the busy wait ends in "database is locked".
    auto other = sqlite::Connection::open(dir.path() / "velmora.db");
    ASSERT_TRUE(other.ok());
    exec("PRAGMA busy_timeout = 0");  // keep the wait short in the test
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
    EXPECT_EQ(err("set_setting", &cmd_set_setting, {{"key", "k"}, {"value", "v"}}), "database is locked");
    EXPECT_EQ(err("create_session", &cmd_create_session, {{"title", "t"}}), "database is locked");
    ASSERT_TRUE(other->exec("ROLLBACK").ok());

    exec("INSERT INTO sessions (id, title, created_at, updated_at) VALUES ('dup', 't', 'c', 'u')");
    EXPECT_EQ(with([](auto& c) {
                  Session s;
                  s.id = "dup";
                  return store::insert_session(c, s);
              }).error(),
              "UNIQUE constraint failed: sessions.id");
    EXPECT_FALSE(db->poisoned());
    EXPECT_TRUE(ok("set_setting", &cmd_set_setting, {{"key", "k"}, {"value", "v"}}).is_null());
}

// A command whose work faults while it holds the Database lock.
Reply faulty_command(Call& call) {
    auto db = call.service<Database>("dbState");
    auto g = db->lock();
    if (!g) return Reply::error(g.error());
    (void)store::set_setting(**g, "half", "done");
    throw std::runtime_error("unexpected fault");
}

TEST_F(CmdTest, AFaultInsideTheLockPoisonsEveryLaterStoreOperation) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(err("faulty", &faulty_command), "Interner Fehler in `faulty`: unexpected fault");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db->poisoned());

    const std::string poisoned = "poisoned lock: another task failed inside";
    struct Case {
        const char* name;
        Handler h;
        Json args;
    };
    const Case cases[] = {
        {"get_setting", &cmd_get_setting, {{"key", "half"}}},
        {"get_all_settings", &cmd_get_all_settings, Json::object()},
        {"create_session", &cmd_create_session, {{"title", "t"}}},
        {"list_sessions", &cmd_list_sessions, Json::object()},
        {"get_active_session", &cmd_get_active_session, Json::object()},
        {"delete_session", &cmd_delete_session, {{"id", "x"}}},
        {"load_messages", &cmd_load_messages, {{"sessionId", "x"}}},
        {"compact_session", &cmd_compact_session, {{"sessionId", "x"}}},
        {"accept_change", &cmd_accept_change, {{"toolId", "x"}}},
        {"reject_change", &cmd_reject_change, {{"toolId", "x"}}},
        {"list_checkpoints", &cmd_list_checkpoints, {{"sessionId", "x"}}},
        {"rewind_to_checkpoint", &cmd_rewind_to_checkpoint, {{"sessionId", "x"}, {"toolId", "y"}}},
        {"switch_project", &cmd_switch_project, {{"projectId", "x"}}},
        {"clear_all_monitor_events", &cmd_clear_all_monitor_events, Json::object()},
        {"get_db_stats", &cmd_get_db_stats, Json::object()},
    };
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) EXPECT_EQ(err(c.name, c.h, c.args), poisoned) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing ran, nothing printed
    // The bridge reader's direct calls meet the same text.
    EXPECT_EQ(store::with_lock(*db, [](auto& c) { return store::get_setting(c, "x"); }).error(), poisoned);
    EXPECT_EQ(
        store::with_lock(*db, [](auto& c) { return store::create_checkpoint(c, "t", "s", "n", "/p", ""); }).error(),
        poisoned);
}

// Commands that run out of memory halfway through a transaction, as a huge reply or row does: the
// library's own failures, std::bad_alloc and std::length_error.
Reply bad_alloc_command(Call& call) {
    return to_reply(store::with_lock(*call.service<Database>("dbState"), [](sqlite::Connection& c) -> Status {
        sqlite::Transaction tx(c);
        (void)store::set_setting(c, "half", "done");
        std::string huge;
        huge.reserve(huge.max_size());                     // far more than any machine has
        asm volatile("" : : "g"(huge.data()) : "memory");  // keep the allocation
        return tx.commit();
    }));
}
Reply length_error_command(Call& call) {
    return to_reply(store::with_lock(*call.service<Database>("dbState"), [](sqlite::Connection& c) -> Status {
        sqlite::Transaction tx(c);
        (void)store::set_setting(c, "half", "done");
        std::string huge;
        huge.reserve(huge.max_size() + 1);
        return tx.commit();
    }));
}

TEST_F(CmdTest, AnAllocationFailureIsAnOrdinaryErrorAndNeverPoisons) {
    struct Case {
        const char* name;
        Handler h;
        const char* text;
    };
    const Case cases[] = {{"bad_alloc", &bad_alloc_command, "std::bad_alloc"},
                          {"length_error", &length_error_command, "basic_string::_M_create"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(err(c.name, c.h), c.text);  // answered as such, not as an internal fault
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(db->poisoned());
        // The half-done transaction was rolled back, and the next command opens its own.
        EXPECT_TRUE(ok("get_setting", &cmd_get_setting, {{"key", "half"}}).is_null());
        const Json s = new_session("danach");
        EXPECT_EQ(ok("get_setting", &cmd_get_setting, {{"key", "active_session_id"}}), s["id"]);
    }
}

TEST_F(CmdTest, AMissingServiceIsAnErrorNotACrash) {
    AppContext bare;
    CommandEntry entry{"get_setting", RunMode::worker_pool, &cmd_get_setting};
    auto r = Dispatcher::run(entry, R"({"key":"k"})", "main", bare);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.text(), "Dienst `dbState` für Befehl `get_setting` ist nicht registriert");
}

}  // namespace
}  // namespace velmora::testing
