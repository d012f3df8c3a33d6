// Thin RAII wrapper over sqlite3: connection, prepared statement with bind/column helpers, and a
// transaction guard. Error texts are SQLite's own (sqlite3_errmsg), unchanged.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::sqlite {

class Connection;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Positional parameters, 1-based.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::nullptr_t);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Advances one row: true when a row is available, false when done, Err on failure.
    Result<bool> step();
    // Runs to completion (for statements without rows).
    Status run();
    void reset();

    bool is_null(int col) const;
    std::string text(int col) const;  // NULL reads as ""
    // The column's text without a copy; valid until the next step/reset. NULL reads as "".
    std::string_view text_view(int col) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::int64_t int64(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    double real(int col) const;

    sqlite3_stmt* handle() const { return stmt_; }
    bool valid() const { return stmt_ != nullptr; }

    // The database's text for a column value of the wrong type, e.g.
    // "Invalid column type Null at index: 2, name: title".
    std::string column_type_error(int col) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Err error() const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int bind_error_ = 0;  // first failed bind, reported by step()
};

class Connection {
public:
    Connection() = default;
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens (creating) the file read-write, URI names allowed, extended result codes on; the
    // handle is close-on-exec. A path holding a NUL byte is refused.
    static Result<Connection> open(const std::filesystem::path& path);

    // Waits up to `ms` for another process's lock before a statement fails with "database is locked".
    void set_busy_timeout(int ms);

    bool is_open() const { return db_ != nullptr; }
    // Runs one or more statements without parameters.
    Status exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    int changes() const;  // rows changed by the last statement
    std::string error_message() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Reads the columns of the current row with the store's type rules: a non-optional column that is
// NULL or of another type records the first such error and yields a default value; check error()
// after mapping the row. Never throws.
class Row {
public:
    explicit Row(const Statement& stmt) : stmt_(stmt) {}
    std::string text(int col);                       // TEXT only
    std::optional<std::string> opt_text(int col);    // TEXT or NULL
    std::int64_t int64(int col);                     // INTEGER only
    std::optional<std::int64_t> opt_int64(int col);  // INTEGER or NULL
    double real(int col);                            // REAL or INTEGER
    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void fail(int col);
    const Statement& stmt_;
    std::optional<std::string> error_;
};

// BEGIN IMMEDIATE on construction (check ok()), ROLLBACK on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    const Status& begun() const { return begun_; }
    Status commit();

private:
    Connection& conn_;
    Status begun_;
    bool done_ = false;
};

}  // namespace velmora::sqlite
