// Opening velmora.db: directory, pragmas, the start-up schema and the monitor cleanup trigger.
#include "db/database.hpp"

#include "core/debug_notation.hpp"
#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace velmora {

// Opens the database file in stages and registers it as a shared service. setup_database calls
// open_app_database, which makes the directory and calls Database::open; that one inspects an
// existing file without writing, then configures the connection and runs this batch in a
// transaction. The batch runs at every open, so tables and indexes are guarded by IF NOT EXISTS,
// while the trigger is dropped and created again and so takes on an edited body even in an old
// file. Errors travel up as text, and database_open_cause finds the German explanation by
// searching that text.
const char* const kStartupSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS permissions (
    id TEXT PRIMARY KEY,
    pattern TEXT NOT NULL,
    tool TEXT,
    path_pattern TEXT,
    action TEXT NOT NULL DEFAULT 'allow',
    created_at TEXT NOT NULL,
    use_count INTEGER DEFAULT 0,
    last_used TEXT
);

CREATE TABLE IF NOT EXISTS audit_log (
    id TEXT PRIMARY KEY,
    timestamp TEXT NOT NULL,
    category TEXT NOT NULL,
    action TEXT NOT NULL,
    item_id TEXT NOT NULL,
    item_name TEXT NOT NULL,
    old_value TEXT,
    new_value TEXT,
    reason TEXT,
    auto_corrected INTEGER DEFAULT 0,
    session_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_audit_timestamp ON audit_log(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_audit_category ON audit_log(category);

CREATE TABLE IF NOT EXISTS memory (
    id TEXT PRIMARY KEY,
    category TEXT NOT NULL,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    sticky INTEGER DEFAULT 0,
    auto_load INTEGER DEFAULT 0,
    last_used TEXT,
    use_count INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_memory_category ON memory(category);
CREATE INDEX IF NOT EXISTS idx_memory_sticky ON memory(sticky) WHERE sticky = 1;

CREATE TABLE IF NOT EXISTS patterns (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    trigger_text TEXT,
    old_approach TEXT,
    new_approach TEXT,
    reason TEXT,
    occurrence_count INTEGER DEFAULT 1,
    auto_corrected INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    claude_session_id TEXT,
    title TEXT NOT NULL,
    working_dir TEXT,
    message_count INTEGER DEFAULT 0,
    token_input INTEGER DEFAULT 0,
    token_output INTEGER DEFAULT 0,
    cost_usd REAL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'active',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_message TEXT
);
CREATE INDEX IF NOT EXISTS idx_sessions_updated ON sessions(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_sessions_status ON sessions(status);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    model TEXT,
    agent_id TEXT,
    timestamp TEXT NOT NULL,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id, timestamp);

CREATE TABLE IF NOT EXISTS monitor_events (
    id TEXT PRIMARY KEY,
    timestamp TEXT NOT NULL,
    event_type TEXT NOT NULL,
    summary TEXT NOT NULL,
    details TEXT,
    agent_id TEXT,
    session_id TEXT,
    duration_ms INTEGER,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_monitor_timestamp ON monitor_events(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_monitor_type ON monitor_events(event_type);

DROP TRIGGER IF EXISTS cleanup_old_monitor_events;
CREATE TRIGGER cleanup_old_monitor_events
AFTER INSERT ON monitor_events
WHEN (SELECT COUNT(*) FROM monitor_events) > 50000
BEGIN
    DELETE FROM monitor_events
    WHERE timestamp < datetime('now', '-7 days')
       OR id IN (
            SELECT id FROM monitor_events
            ORDER BY timestamp ASC
            LIMIT MAX((SELECT COUNT(*) FROM monitor_events) - 30000, 0)
       );
END;

CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    working_dir TEXT NOT NULL,
    claude_md_path TEXT,
    description TEXT,
    last_used TEXT NOT NULL,
    created_at TEXT NOT NULL,
    session_count INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_projects_last_used ON projects(last_used DESC);

CREATE TABLE IF NOT EXISTS error_tracker (
    error_hash TEXT PRIMARY KEY,
    error_message TEXT NOT NULL,
    tool TEXT NOT NULL,
    occurrence_count INTEGER DEFAULT 1,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    kb_pattern_id INTEGER,
    UNIQUE(error_hash)
);
CREATE INDEX IF NOT EXISTS idx_error_tracker_count ON error_tracker(occurrence_count DESC);

CREATE TABLE IF NOT EXISTS checkpoints (
    tool_id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    tool_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    content_before TEXT NOT NULL,
    content_after TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_checkpoints_session ON checkpoints(session_id, created_at DESC);

CREATE TABLE IF NOT EXISTS checkpoint_gaps (
    tool_id TEXT PRIMARY KEY,
    file_path TEXT NOT NULL,
    reason TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

namespace {

// An existing file that SQLite could not use is refused before SQLite opens it: SQLite would
// otherwise fall back to reading it only, put a WAL file beside it or switch its journal mode
// before it finds out. Empty files are new databases. Only looks, never writes.
Status check_existing_database(const std::filesystem::path& file) {
    // O_RDWR makes a file without write permission fail here, before SQLite could settle for
    // reading it. Without O_CREAT a missing file stays missing, and O_NONBLOCK keeps the open from
    // waiting on a special file.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        // A missing file is the normal first start: SQLite creates it later, or reports a missing
        // directory itself.
        if (errno == ENOENT) return ok_status();
        // The system's error text is appended because database_open_cause looks for its "(os error
        // N)" part.
        return Err{"unable to open database file: " + os_error_text(errno)};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{"unable to open database file: " + os_error_text(errno)};
    // kNotRegularFile is also an entry of kSystemCauses, so this message gets its own explanation
    // although its beginning matches a more general one.
    if (!S_ISREG(st.st_mode)) return Err{"unable to open database file: " + std::string(kNotRegularFile)};
    // Must come before the header check: an empty file yields 0 of the 16 bytes and would be
    // refused as a foreign file.
    if (st.st_size == 0) return ok_status();
    static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
    char head[sizeof kHeader] = {};
    ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    if (n < 0) return Err{"disk I/O error: " + os_error_text(errno)};
    // The length is tested first, so a 10-byte file is refused without comparing the zero padding
    // in head. The text is SQLite's own for this case, which lets kCauses translate both alike.
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kHeader, sizeof head) != 0)
        return Err{"file is not a database"};
    return ok_status();
}

}  // namespace

// Each step returns its error at once, and the connection reaches other code only when all of them
// have succeeded. Until then no lock is needed, since nothing else can see it.
Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& file) {
    // c_str() ends at the first NUL, so the check would look at another file than the one named;
    // such a path goes straight to Connection::open.
    if (file.native().find('\0') == std::string::npos)
        if (auto st = check_existing_database(file); !st) return std::move(st).take_error();
    // The descriptor of the check is already closed here. On POSIX, closing any descriptor of a
    // file drops the process's record locks on it, so the check must not move behind this open.
    auto conn = sqlite::Connection::open(file);
    if (!conn) return std::move(conn).take_error();
    // Set before the first statement, so that a lock held by another program is waited for (SQLite
    // counts in milliseconds, so up to 5 seconds) instead of failing at once.
    conn->set_busy_timeout(5000);
    if (auto st = conn->exec("PRAGMA foreign_keys=ON;"); !st) return std::move(st).take_error();
    // The schema in one transaction, before the journal mode is switched: a file of another
    // version (a table without a column an index names) is refused with nothing changed, not even
    // its header, and one commit means one sync before the window's first page.
    if (auto st = conn->exec("BEGIN"); !st) return std::move(st).take_error();
    // IF NOT EXISTS skips a table that is already there, whatever its columns: a column added to
    // the batch does not reach existing files, and an index naming it fails here with "no such
    // column".
    if (auto st = conn->exec(kStartupSchemaSql); !st) {
        (void)conn->exec("ROLLBACK");
        // The result of ROLLBACK is dropped so that the caller gets the schema's error, the one
        // that explains the refusal.
        return std::move(st).take_error();
    }
    if (auto st = conn->exec("COMMIT"); !st) return std::move(st).take_error();
    // SQLite cannot change into or out of WAL inside a transaction, so this has to follow COMMIT.
    // The mode is stored in the file and stays for later opens.
    if (auto st = conn->exec("PRAGMA journal_mode=WAL;"); !st) return std::move(st).take_error();
    return std::make_shared<Database>(std::move(conn).value());
}

// Prints the path before opening, so the output names the file even when the open fails. The
// error_code overload keeps a directory failure from throwing.
Result<std::shared_ptr<Database>> open_app_database(const std::filesystem::path& data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);  // a failure shows up in the open below
    const auto file = app_database_file(data_dir);
    std::cout << "📦 Datenbank: " << quoted_debug(file.native()) << std::endl;
    return Database::open(file);
}

// Only joins the path and touches no disk: "/a" gives "/a/velmora.db".
std::filesystem::path app_database_file(const std::filesystem::path& data_dir) { return data_dir / "velmora.db"; }

Status setup_database(AppContext& app) {
    auto db = open_app_database(app.data_dir);
    if (!db) {
        std::cerr << "Datenbank konnte nicht geöffnet werden: " << db.error() << std::endl;
        return Err{db.error()};
    }
    app.services.put<Database>(std::move(db).value());
    return ok_status();
}

// Searches for known fragments anywhere in the text, because the messages carry prefixes and
// system details; the first match in table order wins.
std::string database_open_cause(std::string_view error) {
    struct Cause {
        std::string_view english;
        const char* german;
    };
    // SQLite's texts of its result codes (sqlite3_errstr), as its open and first statements give them.
    static constexpr Cause kCauses[] = {
        {"file is not a database", "Die Datei ist keine SQLite-Datenbank."},
        {"database disk image is malformed", "Die Datenbankdatei ist beschädigt."},
        {"unable to open database file",
         "Die Datei lässt sich nicht öffnen (fehlt das Verzeichnis oder das Recht dazu?)."},
        {"attempt to write a readonly database", "Die Datei oder ihr Verzeichnis ist schreibgeschützt."},
        {"disk I/O error", "Beim Lesen oder Schreiben der Datei trat ein Ein-/Ausgabefehler auf."},
        {"database or disk is full", "Der Speicherplatz ist voll."},
        {"database is locked", "Die Datenbank ist von einem anderen Programm gesperrt."},
        {"access permission denied", "Der Zugriff auf die Datei wurde verweigert."},
        // The start-up schema meets tables of another layout.
        {"no such column", "Die Datei stammt von einer anderen Version von Velmora: ihr Aufbau passt nicht."},
        {"no such table", "Die Datei stammt von einer anderen Version von Velmora: ihr Aufbau passt nicht."},
        {"has no column named", "Die Datei stammt von einer anderen Version von Velmora: ihr Aufbau passt nicht."},
    };
    // The system's causes of a refused open first: they are more precise than SQLite's text.
    static constexpr Cause kSystemCauses[] = {
        {"(os error 1)", "Der Zugriff auf die Datei ist nicht erlaubt (schreibgeschützt oder gesperrt)."},
        {"(os error 13)", "Der Zugriff auf die Datei wurde verweigert."},
        {"(os error 30)", "Die Datei liegt auf einem schreibgeschützten Dateisystem."},
        {"(os error 5)", "Beim Lesen der Datei trat ein Ein-/Ausgabefehler auf."},
        {"(os error 21)", "An ihrer Stelle liegt ein Verzeichnis."},
        {kNotRegularFile, "An ihrer Stelle liegt keine gewöhnliche Datei."},
    };
    // A text such as "unable to open database file: ... (os error 13)" fits both tables; searching
    // this one first gives the denied access instead of the general sentence. The closing
    // parenthesis in each entry keeps "(os error 1)" from matching "(os error 13)".
    for (const auto& c : kSystemCauses)
        if (error.find(c.english) != std::string_view::npos) return c.german;
    for (const auto& c : kCauses)
        if (error.find(c.english) != std::string_view::npos) return c.german;
    // Unknown causes pass through unchanged, so no detail is lost.
    return std::string(error);
}

}  // namespace velmora
