// Opening velmora.db: the start-up schema, pragmas, reopening, start-up failures and the monitor
// cleanup trigger.
#include "core/debug_notation.hpp"
#include "db_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <vector>

namespace velmora::testing {
namespace {

// Checks the database layer from three sides: what SQLite's own catalogue says about a freshly
// opened file, how opening behaves on old, broken or unreachable files, and what the cleanup
// trigger leaves behind after bulk inserts. The catalogue tests take the fixture's lock, reach the
// connection through the guard and compare what columns_of and sql_of return with literal
// expectations. The opening tests build their own files in a temporary directory and go through
// Database::open, open_app_database or setup_database. In the trigger tests the helpers fill and
// date take the lock themselves and release it on return, so the test bodies hold none.
struct Column {
    std::string name, type;
    bool notnull;
    std::string dflt;  // "" = no default
    bool pk;
};

// Returns the raw bytes, which lets a caller compare a file before and after an operation. A file
// that cannot be opened gives an empty string and no error.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Column> columns_of(sqlite::Connection& c, const std::string& table) {
    // "notnull" is quoted because it is also an SQL keyword in SQLite. The pk value is the
    // column's 1-based place in the primary key, 0 for a column outside it, hence the comparison
    // with 0 below.
    auto st = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(st.ok());
    st->bind(1, table);
    std::vector<Column> out;
    while (*st->step()) out.push_back({st->text(0), st->text(1), st->int64(2) != 0, st->text(3), st->int64(4) != 0});
    return out;
}

// Returns the CREATE text that SQLite keeps for an object, or an empty string when there is none
// of that type and name. Searching the result for an expected fragment therefore also fails when
// the object is missing.
std::string sql_of(sqlite::Connection& c, const std::string& type, const std::string& name) {
    auto st = c.prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2");
    st->bind(1, type).bind(2, name);
    return *st->step() ? st->text(0) : std::string();
}

// The catalogue is compared column by column, so a changed order, type, default or NOT NULL is
// reported under the column's own name.
TEST_F(DbTest, EveryTableHasItsColumnsConstraintsAndDefaults) {
    using C = Column;
    // Defaults are the SQL text of the expression, not its value: a text default keeps its quotes
    // ('allow'), a number is just 0. The TEXT primary keys stand with notnull false because SQLite
    // does not imply NOT NULL for them. The map sorts by table name, so the creation order needs
    // its own check below.
    const std::map<std::string, std::vector<Column>> expected = {
        {"permissions",
         {C{"id", "TEXT", false, "", true}, C{"pattern", "TEXT", true, "", false}, C{"tool", "TEXT", false, "", false},
          C{"path_pattern", "TEXT", false, "", false}, C{"action", "TEXT", true, "'allow'", false},
          C{"created_at", "TEXT", true, "", false}, C{"use_count", "INTEGER", false, "0", false},
          C{"last_used", "TEXT", false, "", false}}},
        {"audit_log",
         {C{"id", "TEXT", false, "", true}, C{"timestamp", "TEXT", true, "", false},
          C{"category", "TEXT", true, "", false}, C{"action", "TEXT", true, "", false},
          C{"item_id", "TEXT", true, "", false}, C{"item_name", "TEXT", true, "", false},
          C{"old_value", "TEXT", false, "", false}, C{"new_value", "TEXT", false, "", false},
          C{"reason", "TEXT", false, "", false}, C{"auto_corrected", "INTEGER", false, "0", false},
          C{"session_id", "TEXT", false, "", false}}},
        {"memory",
         {C{"id", "TEXT", false, "", true}, C{"category", "TEXT", true, "", false}, C{"key", "TEXT", true, "", false},
          C{"value", "TEXT", true, "", false}, C{"sticky", "INTEGER", false, "0", false},
          C{"auto_load", "INTEGER", false, "0", false}, C{"last_used", "TEXT", false, "", false},
          C{"use_count", "INTEGER", false, "0", false}}},
        {"patterns",
         {C{"id", "TEXT", false, "", true}, C{"name", "TEXT", true, "", false},
          C{"description", "TEXT", false, "", false}, C{"trigger_text", "TEXT", false, "", false},
          C{"old_approach", "TEXT", false, "", false}, C{"new_approach", "TEXT", false, "", false},
          C{"reason", "TEXT", false, "", false}, C{"occurrence_count", "INTEGER", false, "1", false},
          C{"auto_corrected", "INTEGER", false, "0", false}, C{"created_at", "TEXT", true, "", false},
          C{"updated_at", "TEXT", true, "", false}}},
        {"sessions",
         {C{"id", "TEXT", false, "", true}, C{"claude_session_id", "TEXT", false, "", false},
          C{"title", "TEXT", true, "", false}, C{"working_dir", "TEXT", false, "", false},
          C{"message_count", "INTEGER", false, "0", false}, C{"token_input", "INTEGER", false, "0", false},
          C{"token_output", "INTEGER", false, "0", false}, C{"cost_usd", "REAL", false, "0", false},
          C{"status", "TEXT", true, "'active'", false}, C{"created_at", "TEXT", true, "", false},
          C{"updated_at", "TEXT", true, "", false}, C{"last_message", "TEXT", false, "", false}}},
        {"settings",
         {C{"key", "TEXT", false, "", true}, C{"value", "TEXT", true, "", false},
          C{"updated_at", "TEXT", true, "", false}}},
        {"messages",
         {C{"id", "TEXT", false, "", true}, C{"session_id", "TEXT", true, "", false},
          C{"role", "TEXT", true, "", false}, C{"content", "TEXT", true, "", false},
          C{"model", "TEXT", false, "", false}, C{"agent_id", "TEXT", false, "", false},
          C{"timestamp", "TEXT", true, "", false}}},
        {"monitor_events",
         {C{"id", "TEXT", false, "", true}, C{"timestamp", "TEXT", true, "", false},
          C{"event_type", "TEXT", true, "", false}, C{"summary", "TEXT", true, "", false},
          C{"details", "TEXT", false, "", false}, C{"agent_id", "TEXT", false, "", false},
          C{"session_id", "TEXT", false, "", false}, C{"duration_ms", "INTEGER", false, "", false},
          C{"error", "TEXT", false, "", false}}},
        {"projects",
         {C{"id", "TEXT", false, "", true}, C{"name", "TEXT", true, "", false},
          C{"working_dir", "TEXT", true, "", false}, C{"claude_md_path", "TEXT", false, "", false},
          C{"description", "TEXT", false, "", false}, C{"last_used", "TEXT", true, "", false},
          C{"created_at", "TEXT", true, "", false}, C{"session_count", "INTEGER", false, "0", false}}},
        {"error_tracker",
         {C{"error_hash", "TEXT", false, "", true}, C{"error_message", "TEXT", true, "", false},
          C{"tool", "TEXT", true, "", false}, C{"occurrence_count", "INTEGER", false, "1", false},
          C{"first_seen", "TEXT", true, "", false}, C{"last_seen", "TEXT", true, "", false},
          C{"kb_pattern_id", "INTEGER", false, "", false}}},
        {"checkpoints",
         {C{"tool_id", "TEXT", false, "", true}, C{"session_id", "TEXT", true, "", false},
          C{"tool_name", "TEXT", true, "", false}, C{"file_path", "TEXT", true, "", false},
          C{"content_before", "TEXT", true, "", false}, C{"content_after", "TEXT", false, "", false},
          C{"status", "TEXT", true, "'pending'", false}, C{"created_at", "TEXT", true, "datetime('now')", false}}},
        {"checkpoint_gaps",
         {C{"tool_id", "TEXT", false, "", true}, C{"file_path", "TEXT", true, "", false},
          C{"reason", "TEXT", true, "", false}, C{"created_at", "TEXT", true, "datetime('now')", false}}},
    };

    // lock() returns a result around a guard: the first star unwraps the result, the second the
    // guard. The guard lives to the end of the test, and c may be used only as long as it does.
    auto g = db->lock();
    ASSERT_TRUE(g.ok());
    auto& c = **g;
    // Exactly these tables, in creation order.
    std::vector<std::string> tables;
    {
        // Rows enter sqlite_master as objects are created, so rowid order is creation order.
        // Tables that SQLite adds for itself, such as sqlite_sequence, would be listed here as
        // well and break the equality.
        auto st = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
        while (*st->step()) tables.push_back(st->text(0));
    }
    EXPECT_EQ(tables, (std::vector<std::string>{"permissions", "audit_log", "memory", "patterns", "sessions",
                                                "settings", "messages", "monitor_events", "projects", "error_tracker",
                                                "checkpoints", "checkpoint_gaps"}));
    for (const auto& [table, cols] : expected) {
        auto actual = columns_of(c, table);
        // Must be fatal: the loop indexes actual by the expected size and would read past its end
        // if a column were missing.
        ASSERT_EQ(actual.size(), cols.size()) << table;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            SCOPED_TRACE(table + "." + cols[i].name);
            EXPECT_EQ(actual[i].name, cols[i].name);
            EXPECT_EQ(actual[i].type, cols[i].type);
            EXPECT_EQ(actual[i].notnull, cols[i].notnull);
            EXPECT_EQ(actual[i].dflt, cols[i].dflt);
            EXPECT_EQ(actual[i].pk, cols[i].pk);
        }
    }
    // The cascade and the duplicate unique declaration.
    {
        // The column names are quoted because table, from and to are keywords. The assembled text
        // puts the parent table first and then the child's column: messages.session_id refers to
        // sessions.id, and that reads "sessions.session_id->id CASCADE".
        auto st = c.prepare("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('messages')");
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(0) + "." + st->text(1) + "->" + st->text(2) + " " + st->text(3),
                  "sessions.session_id->id CASCADE");
    }
    // error_hash is already the primary key, so the column list above looks the same with or
    // without this second declaration; only the stored CREATE text shows it.
    EXPECT_NE(sql_of(c, "table", "error_tracker").find("UNIQUE(error_hash)"), std::string::npos);
}

// Compares table, key columns, direction and the partial condition of each index. The trigger is
// checked only by fragments of its text here; its effect is tested with real rows further down.
TEST_F(DbTest, IndexesAndTriggerAsDeclared) {
    struct Idx {
        const char* name;
        const char* table;
        std::vector<std::pair<std::string, bool>> cols;  // column, descending
        bool partial;
    };
    // The order inside cols matters: idx_messages_session leads with session_id and then
    // timestamp, which serves a lookup of one session's messages in time order. Swapped columns
    // would make the comparison fail.
    const Idx expected[] = {
        {"idx_audit_timestamp", "audit_log", {{"timestamp", true}}, false},
        {"idx_audit_category", "audit_log", {{"category", false}}, false},
        {"idx_memory_category", "memory", {{"category", false}}, false},
        {"idx_memory_sticky", "memory", {{"sticky", false}}, true},
        {"idx_sessions_updated", "sessions", {{"updated_at", true}}, false},
        {"idx_sessions_status", "sessions", {{"status", false}}, false},
        {"idx_messages_session", "messages", {{"session_id", false}, {"timestamp", false}}, false},
        {"idx_monitor_timestamp", "monitor_events", {{"timestamp", true}}, false},
        {"idx_monitor_type", "monitor_events", {{"event_type", false}}, false},
        {"idx_projects_last_used", "projects", {{"last_used", true}}, false},
        {"idx_error_tracker_count", "error_tracker", {{"occurrence_count", true}}, false},
        {"idx_checkpoints_session", "checkpoints", {{"session_id", false}, {"created_at", true}}, false},
    };
    auto g = db->lock();
    auto& c = **g;
    for (const auto& ix : expected) {
        SCOPED_TRACE(ix.name);
        auto st = c.prepare("SELECT tbl_name, sql FROM sqlite_master WHERE type = 'index' AND name = ?1");
        st->bind(1, ix.name);
        // Fatal, because the reads below need a row; a missing index ends the test with its name
        // in the trace.
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(0), ix.table);
        // Works in both directions: the sticky index must carry the condition, and the others must
        // not have it.
        EXPECT_EQ(st->text(1).find("WHERE sticky = 1") != std::string::npos, ix.partial);
        // index_xinfo is used because index_info does not report the direction. It also lists the
        // rowid that SQLite appends to an index, with key = 0, so the filter keeps just the
        // declared columns.
        auto info = c.prepare("SELECT name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
        info->bind(1, ix.name);
        std::vector<std::pair<std::string, bool>> cols;
        while (*info->step()) cols.emplace_back(info->text(0), info->int64(1) != 0);
        EXPECT_EQ(cols, ix.cols);
    }
    const std::string trig = sql_of(c, "trigger", "cleanup_old_monitor_events");
    EXPECT_NE(trig.find("AFTER INSERT ON monitor_events"), std::string::npos);
    // The bound is strict: 50,000 rows are still allowed, and the 50,001st is the first to start a
    // cleanup.
    EXPECT_NE(trig.find("> 50000"), std::string::npos);
}

// WAL mode is stored in the database file, but foreign_keys and busy_timeout belong to the
// connection and are lost when it closes. They have to be set at each opening, which is why they
// are read back from the live connection.
TEST_F(DbTest, PragmasOfTheConnection) {
    auto g = db->lock();
    auto& c = **g;
    auto text_of = [&](const char* sql) {
        auto st = c.prepare(sql);
        EXPECT_TRUE(*st->step());
        return st->text(0);
    };
    EXPECT_EQ(text_of("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(text_of("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(text_of("PRAGMA busy_timeout"), "5000");
    // Foreign keys enforced: a session row's deletion takes its messages along.
    ASSERT_TRUE(
        c.exec("INSERT INTO sessions (id, title, created_at, updated_at) VALUES ('s', 't', 'c', 'u');"
               "INSERT INTO messages (id, session_id, role, content, timestamp) VALUES ('m', 's', 'user', 'x', 't');"
               "DELETE FROM sessions WHERE id = 's';")
            .ok());
    // With enforcement off, the delete would still succeed but leave message m behind, and the
    // count would be 1.
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM messages"), "0");
}

// Opening an existing file leaves its tables and rows alone but replaces the trigger. The old file
// is built by hand through a plain connection, without the start-up schema.
TEST(DatabaseOpen, ReopenKeepsRowsAndOldTablesButRenewsTheTrigger) {
    TempDir dir;
    const auto file = dir.path() / "velmora.db";
    {
        // An earlier build's file: sessions without last_message, and another trigger body.
        auto c = sqlite::Connection::open(file);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c->exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, claude_session_id TEXT, title TEXT NOT NULL, "
                            "working_dir TEXT, message_count INTEGER DEFAULT 0, token_input INTEGER DEFAULT 0, "
                            "token_output INTEGER DEFAULT 0, cost_usd REAL DEFAULT 0, status TEXT NOT NULL DEFAULT "
                            "'active', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                            "INSERT INTO sessions (id, title, created_at, updated_at) VALUES ('s1', 'Alt', 'a', 'b');"
                            "CREATE TABLE monitor_events (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, event_type "
                            "TEXT NOT NULL, summary TEXT NOT NULL, details TEXT, agent_id TEXT, session_id TEXT, "
                            "duration_ms INTEGER, error TEXT);"
                            "CREATE TRIGGER cleanup_old_monitor_events AFTER INSERT ON monitor_events BEGIN "
                            "DELETE FROM monitor_events; END;")
                        .ok());
    }
    // The first round opens the old file, the second one that has already been through a start. db
    // is local to the loop body, so each round opens the file anew.
    for (int round = 0; round < 2; ++round) {
        auto db = Database::open(file);
        ASSERT_TRUE(db.ok()) << db.error();
        auto g = (*db)->lock();
        auto& c = **g;
        // A fresh sessions table has twelve columns, this one eleven: opening does not add
        // last_message.
        EXPECT_EQ(columns_of(c, "sessions").size(), 11u);  // kept as it was
        // The semicolon directly after the table name marks the old, unconditional delete. A body
        // that limits its delete has more text there and does not match.
        EXPECT_EQ(sql_of(c, "trigger", "cleanup_old_monitor_events").find("DELETE FROM monitor_events;"),
                  std::string::npos);
        auto got = store::get_session(c, "s1");  // names last_message: the database's own error
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "no such column: last_message");
        // The id carries the round number, so the second insert adds a row and does not replace
        // the first: the count is 1 after round 0 and 2 after round 1.
        ASSERT_TRUE(c.exec("INSERT OR REPLACE INTO monitor_events (id, timestamp, event_type, summary) "
                           "VALUES ('m" +
                           std::to_string(round) + "', 't', 'x', 'y')")
                        .ok());
        auto n = c.prepare("SELECT COUNT(*) FROM monitor_events");
        ASSERT_TRUE(*n->step());
        EXPECT_EQ(n->int64(0), round + 1);  // the old trigger would have emptied the table
        auto s = c.prepare("SELECT title FROM sessions WHERE id = 's1'");
        ASSERT_TRUE(*s->step());
        EXPECT_EQ(s->text(0), "Alt");
    }
}

// Covers a data directory that does not exist yet, two levels deep, and a name whose quotes must
// be escaped in the printed path.
TEST(DatabaseOpen, StartUpStepPrintsThePathAndCreatesTheDirectory) {
    TempDir dir;
    const auto data = dir.path() / "nested" / "velmora \"data\"";
    ::testing::internal::CaptureStdout();
    auto db = open_app_database(data);
    // The capture ends before the first fatal check. An early return with the capture still
    // running would swallow later output, and the next capture would abort.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_TRUE(std::filesystem::exists(data / "velmora.db"));
    // The whole output is compared, so an additional line on stdout would fail as well.
    EXPECT_EQ(out, "📦 Datenbank: " + quoted_debug((data / "velmora.db").string()) + "\n");
    // Spells out the escaped form literally. The line before uses quoted_debug on the expected
    // side and would not notice if its escaping changed.
    EXPECT_NE(out.find("velmora \\\"data\\\"/velmora.db\""), std::string::npos) << out;
}

// Runs failing starts and then a good one with the same AppContext, which shows that a failed
// start does not spoil the context for the next attempt.
TEST(DatabaseOpen, FailuresEndTheStartWithTheDatabaseMessage) {
    TempDir dir;
    // A file where the data directory should be: the directory step fails silently, the open reports.
    const auto blocked = dir.path() / "blocked";
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before the start tries to use the path as a directory.
    std::ofstream(blocked) << "x";
    AppContext app;
    app.data_dir = blocked / "velmora";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(setup_database(app));
    (void)::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix. The text after it comes from the database and is
    // left open.
    EXPECT_EQ(err.rfind("Datenbank konnte nicht geöffnet werden: ", 0), 0u) << err;
    EXPECT_EQ(app.services.find<Database>(), nullptr);

    // A file that is not a database, and a path SQLite cannot take.
    const auto junk = dir.path() / "junk.db";
    // The content matters: SQLite takes an empty file as a new database, and opening it would
    // succeed.
    std::ofstream(junk) << std::string(4096, 'j');
    auto bad = Database::open(junk);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "file is not a database");
    // The explicit length 3 keeps the NUL inside the name; built from the literal alone, the
    // string would end after "a". SQLite's C interface takes NUL-terminated paths and would see
    // just that shortened name, so the opening has to fail.
    EXPECT_FALSE(Database::open(dir.path() / std::string("a\0b", 3)).ok());

    // Success registers the service.
    app.data_dir = dir.path() / "ok";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(setup_database(app));
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_NE(app.services.find<Database>(), nullptr);
}

// A database that cannot be used: the start ends with the cause, in German for the user, and the
// file is left as it was (same bytes, no journal or WAL files beside it).
TEST(DatabaseOpen, AnUnusableDatabaseIsReportedAndLeftUntouched) {
    // plant receives the exact path that the start will open and puts the obstacle there. german
    // is the sentence expected from database_open_cause for the resulting error.
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path& file)> plant;  // false: not possible here
        const char* german;
    };
    const Case cases[] = {
        {"no database", [](const auto& f) { return static_cast<bool>(std::ofstream(f) << std::string(4096, 'Z')); },
         "Die Datei ist keine SQLite-Datenbank."},
        {"a directory", [](const auto& f) { return std::filesystem::create_directory(f); },
         "An ihrer Stelle liegt ein Verzeichnis."},
        {"an immutable database",
         [](const auto& f) {
             {
                 // The inner block destroys the Database before the side files are removed and the
                 // file is locked down.
                 auto made = Database::open(f);
                 if (!made.ok()) return false;
             }
             // Leftover side files would fail the check at the end, which demands that none exist.
             // Removing a file that is not there is no error.
             for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(f.string() + side);
             const std::string cmd = f.string();
             // The immutable flag also stops a process running as root, which ordinary permission
             // bits do not. Setting it needs a privilege and a file system that supports it, so
             // this case may be impossible on a given machine.
             pid_t pid = ::fork();
             // The child silences stderr to keep chattr's complaint out of the test output. If the
             // exec fails it leaves through _exit, so the exit handlers and buffered output of the
             // copied test process do not run a second time.
             if (pid == 0) {
                 int devnull = ::open("/dev/null", O_WRONLY);
                 ::dup2(devnull, 2);
                 ::execlp("chattr", "chattr", "+i", cmd.c_str(), nullptr);
                 ::_exit(127);
             }
             int status = 0;
             ::waitpid(pid, &status, 0);
             // The exit code means something only after a normal exit, so that is tested first. A
             // missing chattr ends with 127 and counts as not possible, like a refused flag.
             return WIFEXITED(status) && WEXITSTATUS(status) == 0;
         },
         "Der Zugriff auf die Datei ist nicht erlaubt (schreibgeschützt oder gesperrt)."},
        {"a database of another version (its sessions table lacks a column an index names)",
         [](const auto& f) {
             // This table has neither updated_at nor status, which idx_sessions_updated and
             // idx_sessions_status need, so the schema cannot be applied. The old file in the
             // reopening test lacks just last_message, which no index names, and therefore opens.
             auto conn = sqlite::Connection::open(f);
             return conn.ok() && conn->exec(
                                         "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT NOT NULL);"
                                         "INSERT INTO sessions VALUES ('s1', 'alt');")
                                     .ok();
         },
         "Die Datei stammt von einer anderen Version von Velmora: ihr Aufbau passt nicht."},
    };
    // Each case gets its own directory and context, so no file or registered service carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        AppContext app;
        app.data_dir = dir.path();
        const auto file = app_database_file(app.data_dir);
        // A state that cannot be produced here is skipped with a note and does not fail the test.
        if (!c.plant(file)) {
            std::cout << "(übersprungen: " << c.name << " lässt sich hier nicht anlegen)" << std::endl;
            continue;
        }
        std::error_code ec;
        // False for the directory case, which has no bytes to compare and no flag to clear.
        const bool is_file = std::filesystem::is_regular_file(file);
        // Taken after planting and before the start. Even a mere switch to WAL mode would show up
        // later, because SQLite records it in the file header.
        const std::string before = is_file ? read_text(file) : std::string();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The result is only stored here and judged after the flag has been cleared.
        auto opened = setup_database(app);
        (void)::testing::internal::GetCapturedStdout();
        (void)::testing::internal::GetCapturedStderr();
        // Clears the immutable flag before any fatal check can leave the test, since a file that
        // still carries it cannot be deleted with the temporary directory. It runs for each
        // regular file; where the flag was never set it changes nothing, and the exit code is
        // ignored.
        if (is_file) {
            pid_t pid = ::fork();
            if (pid == 0) {
                int devnull = ::open("/dev/null", O_WRONLY);
                ::dup2(devnull, 2);
                ::execlp("chattr", "chattr", "-i", file.c_str(), nullptr);
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ASSERT_FALSE(opened);
        EXPECT_EQ(app.services.find<Database>(), nullptr);
        // The error keeps the database's original wording, and the translation happens on request.
        // The original text is printed on a mismatch.
        EXPECT_EQ(database_open_cause(opened.error()), c.german) << opened.error();
        if (is_file) EXPECT_EQ(read_text(file), before);
        // A rolled-back start could leave a journal and a started WAL mode the other two files, so
        // all three names are checked.
        for (const char* side : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file.string() + side, ec)) << side;
    }
    EXPECT_EQ(database_open_cause("database or disk is full"), "Der Speicherplatz ist voll.");
    // A message without a translation is passed through unchanged, so the user still sees a cause.
    EXPECT_EQ(database_open_cause("etwas anderes"), "etwas anderes");
}

// Monitor cleanup: generated rows, then the inserts at the bound.
class MonitorTriggerTest : public DbTest {
protected:
    // `n` rows "{prefix}{i}" stamped "{day}{sep}00:00:00.{i}Z" (ascending), in one transaction.
    void fill(int n, const std::string& prefix, const std::string& day, char sep = 'T') {
        // The lock is held for the whole batch and released on return. A fatal check in here
        // leaves only fill; the calling test goes on.
        auto g = db->lock();
        auto& c = **g;
        // Without an explicit transaction each row would be committed on its own, which is very
        // slow for tens of thousands of rows.
        ASSERT_TRUE(c.exec("BEGIN").ok());
        auto st =
            c.prepare("INSERT INTO monitor_events (id, timestamp, event_type, summary) VALUES (?1, ?2, 'tool', 's')");
        for (int i = 0; i < n; ++i) {
            char ts[64];
            // The six padded digits make text order equal to number order: row 20001 gets
            // 00:00:00.020001Z and sorts after row 9999 with 00:00:00.009999Z. Without padding,
            // the oldest rows by text would not be the lowest numbers.
            std::snprintf(ts, sizeof ts, "%s%c00:00:00.%06dZ", day.c_str(), sep, i);
            // SQLite rejects new bindings on a statement that has been stepped and not reset, so
            // the reset comes first.
            st->reset();
            st->bind(1, prefix + std::to_string(i)).bind(2, ts);
            ASSERT_TRUE(st->run().ok());
        }
        ASSERT_TRUE(c.exec("COMMIT").ok());
    }
    // The values are pasted into the SQL text, so they must not contain a single quote. An
    // existing id is replaced, not reported as a conflict.
    void insert(const std::string& id, const std::string& ts) {
        exec("INSERT OR REPLACE INTO monitor_events (id, timestamp, event_type, summary) VALUES ('" + id + "', '" + ts +
             "', 'tool', 's')");
    }
    // Gives a day relative to today from SQLite's clock, which counts in UTC whatever the local
    // time zone. The modifier is an SQLite one, such as "-8 days".
    std::string date(const char* modifier) {
        auto g = db->lock();
        auto st = (**g).prepare(std::string("SELECT date('now', '") + modifier + "')");
        EXPECT_TRUE(*st->step());
        return st->text(0);
    }
};

TEST_F(MonitorTriggerTest, CleanupAboveFiftyThousandKeepsTheNewestThirtyThousand) {
    const std::string day = date("+0 days");
    // Creates g0 to g49998, one row short of the bound, so the two inserts that follow land
    // exactly on it and one above.
    fill(49'999, "g", day);
    insert("a", day + "T23:59:59.000Z");
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events"), 50'000);  // at the bound: no cleanup
    insert("b", day + "T23:59:59.500Z");
    // The 50,001 rows lose their oldest 20,001, which are g0 to g20000. What stays is g20001 to
    // g49998, 29,998 rows, plus a and b.
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events"), 30'000);
    // The newest remain: the two inserts and the generated rows with the largest stamps.
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events WHERE id IN ('a', 'b', 'g49998', 'g20001')"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events WHERE id = 'g20000'"), 0);
    // The next cleanup is far away again; a replacing insert counts like any other.
    insert("c", day + "T23:59:59.900Z");
    // Replaces the row just inserted, so the two inserts together add one row to the 30,000.
    insert("c", day + "T23:59:59.950Z");
    EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events"), 30'001);
}

TEST_F(MonitorTriggerTest, RowsOlderThanSevenDaysGoTooComparedAsText) {
    struct Case {
        const char* modifier;  // day of the 40,000 early rows
        char sep;              // their date/time separator
        std::int64_t left;
    };
    // left is the total after the cleanup. In the first two cases the 40,000 early rows go by age
    // and 10,000 + 1 stay; in the last one 50,001 - 20,001 = 30,000 stay. With "-8 days" the
    // separator makes no difference, because the comparison is already decided by the date.
    const Case cases[] = {
        {"-8 days", 'T', 10'001},  // older than the cut-off: all go, fewer than 30,000 remain
        {"-8 days", ' ', 10'001},
        // On the cut-off day at 00:00 in the UI's form: 'T' sorts after the cut-off's blank, so they
        // count as newer and only the 20,001 oldest go.
        {"-7 days", 'T', 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.modifier) + " sep '" + c.sep + "'");
        // Each case starts from an empty table; deleting does not fire a trigger that is declared
        // for inserts.
        exec("DELETE FROM monitor_events");
        fill(40'000, "old", date(c.modifier), c.sep);
        fill(10'000, "new", date("+0 days"));
        // The two fills end exactly at 50,000 rows, so this single row is the one that crosses the
        // bound and starts the cleanup.
        insert("last", date("+0 days") + "T23:59:59.999Z");
        EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events"), c.left);
        // new0 is the oldest row of today and new9999 the youngest generated one; both must
        // survive with the last insert, whichever rule removed the early rows.
        EXPECT_EQ(count("SELECT COUNT(*) FROM monitor_events WHERE id IN ('last', 'new0', 'new9999')"), 3);
    }
}

}  // namespace
}  // namespace velmora::testing
