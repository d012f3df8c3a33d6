// sqlite3 RAII wrapper.
#include "db/sqlite.hpp"

#include "core/error_cause.hpp"

#include <sqlite3.h>

#include <utility>

namespace velmora::sqlite {

// Wraps sqlite3 handles so that each has one owner and is released by a destructor. A Connection
// prepares Statements; a Statement is bound, stepped and then read, either directly with SQLite's
// own conversions or through Row, which insists on the stored type. Bind and column errors are
// remembered and surface later, at step() or Row::error(), so calls can be chained. Transaction
// brackets a group of statements and rolls back unless commit succeeds. Moving a handle leaves
// null behind, which the destructors skip.
Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)), bind_error_(o.bind_error_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far must be finalized first, or its handle would leak when
        // overwritten.
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(o.db_, nullptr);
        stmt_ = std::exchange(o.stmt_, nullptr);
        bind_error_ = o.bind_error_;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// sqlite3_errmsg describes the latest call on the connection, so this has to run right after the
// failing call, before anything else uses db_.
Err Statement::error() const { return Err{cause_in_german(sqlite3_errmsg(db_), "SQLite")}; }

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound. The length is
    // passed explicitly, so the view needs no terminator. An empty std::string has a non-null
    // data() and is therefore bound as '' and not as NULL.
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    // Only the first failure is kept, since later binds often fail as a consequence of it.
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}
Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    // A parameter whose bind failed would run as NULL, so the statement is not executed at all.
    // For example, binding index 3 of a two-parameter statement is reported here as an
    // out-of-range error.
    if (bind_error_) return Err{sqlite3_errstr(bind_error_)};
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return error();
}

// Rows that the statement yields are stepped over and discarded.
Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::move(r).take_error();
        if (!*r) return ok_status();
    }
}

// Needed before binding new values to a statement that has been stepped. sqlite3_reset alone keeps
// the old bindings, so they are cleared as well, and a parameter not bound again is NULL.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = 0;
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
    // The text call comes before sqlite3_column_bytes because it may convert the value to UTF-8,
    // and the byte count must be that of the converted text. Using the count keeps embedded NUL
    // bytes.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::string_view Statement::text_view(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p) return {};
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_type_error(int col) const {
    // SQLITE_NULL has no case of its own and falls through to this initial value.
    const char* type = "Null";
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: type = "Integer"; break;
        case SQLITE_FLOAT: type = "Real"; break;
        case SQLITE_TEXT: type = "Text"; break;
        case SQLITE_BLOB: type = "Blob"; break;
        default: break;
    }
    const char* name = sqlite3_column_name(stmt_, col);
    return std::string("Invalid column type ") + type + " at index: " + std::to_string(col) +
           ", name: " + (name ? name : "?");
}

void Row::fail(int col) {
    // The first bad column wins, so the message names the leftmost one when a row is mapped from
    // left to right.
    if (!error_) error_ = stmt_.column_type_error(col);
}
std::string Row::text(int col) {
    // The type is checked before the value is read: SQLite would otherwise silently turn a number
    // into text, and the type is no longer reliable after a conversion.
    if (sqlite3_column_type(stmt_.handle(), col) != SQLITE_TEXT) {
        fail(col);
        return {};
    }
    return stmt_.text(col);
}
std::optional<std::string> Row::opt_text(int col) {
    int t = sqlite3_column_type(stmt_.handle(), col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) {
        fail(col);
        return std::nullopt;
    }
    return stmt_.text(col);
}
std::int64_t Row::int64(int col) {
    if (sqlite3_column_type(stmt_.handle(), col) != SQLITE_INTEGER) {
        fail(col);
        return 0;
    }
    return stmt_.int64(col);
}
std::optional<std::int64_t> Row::opt_int64(int col) {
    int t = sqlite3_column_type(stmt_.handle(), col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_INTEGER) {
        fail(col);
        return std::nullopt;
    }
    return stmt_.int64(col);
}
double Row::real(int col) {
    int t = sqlite3_column_type(stmt_.handle(), col);
    // Integers are accepted too, because a whole number such as 0 may be stored as INTEGER;
    // sqlite3_column_double converts it.
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
        fail(col);
        return 0;
    }
    return stmt_.real(col);
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        // sqlite3_close_v2 defers the actual close until the last statement is finalized, so a
        // Statement may outlive its Connection object.
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}
Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const std::string& name = path.native();
    // c_str() ends at the first NUL, so without this check a path "a.db", NUL, "x" would open the
    // different file "a.db".
    if (name.find('\0') != std::string::npos)
        return Err{"path contains a NUL byte: " + name.substr(0, name.find('\0'))};
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection. Two threads must
    // therefore never use it at once, and callers have to serialize access.
    int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
#ifdef SQLITE_OPEN_CLOEXEC
    flags |= SQLITE_OPEN_CLOEXEC;
#endif
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is copied before
        // the close, which frees its memory, and the handle still has to be closed.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return Err{msg};
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

void Connection::set_busy_timeout(int ms) {
    if (db_) sqlite3_busy_timeout(db_, ms);
}

Status Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string owned(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string text = msg ? msg : sqlite3_errmsg(db_);
        sqlite3_free(msg);
        return Err{text};
    }
    return ok_status();
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of sql is compiled and anything after it is ignored. Text without a
    // statement succeeds with a null handle, which valid() reveals.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return Err{sqlite3_errmsg(db_)};
    return Statement(db_, stmt);
}

int Connection::changes() const { return sqlite3_changes(db_); }
std::string Connection::error_message() const { return db_ ? sqlite3_errmsg(db_) : "database not open"; }

// IMMEDIATE takes the write lock at once, so a competing writer makes the start fail and not a
// statement in the middle.
Transaction::Transaction(Connection& conn) : conn_(conn), begun_(conn.exec("BEGIN IMMEDIATE")) {
    // Without this, a BEGIN refused because a transaction is already open would make the
    // destructor roll back that outer transaction.
    if (!begun_) done_ = true;
}
Transaction::~Transaction() {
    if (!done_) (void)conn_.exec("ROLLBACK");
}
Status Transaction::commit() {
    // After a failed BEGIN this returns the BEGIN error; after a successful commit a second one
    // gets its own error.
    if (done_) return begun_.ok() ? Status(Err{"transaction already finished"}) : begun_;
    auto st = conn_.exec("COMMIT");
    // A failed COMMIT (e.g. busy) leaves the transaction open: the destructor rolls it back.
    if (st) done_ = true;
    return st;
}

}  // namespace velmora::sqlite
