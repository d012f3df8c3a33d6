// MariaDB Connector/C behind the knowledge base's own connection type: connect with time bounds,
// prepared statements with typed parameter and result binding, two-phase fetch of text columns.
#include "knowledge/mysql_client.hpp"

#include "core/error_cause.hpp"
#include "core/worker_pool.hpp"
#include "knowledge/knowledge_pool.hpp"
#include "knowledge/mariadb_library.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

namespace velmora::knowledge::mysql {

namespace {

// The client library's functions. Reached only through a connection, and opening one has opened
// the library.
const MariaDbLibrary& db() { return *mariadb_library(); }

// Login methods that never send the password in clear text.
constexpr const char* kAllowedAuth = "mysql_native_password,client_ed25519,caching_sha2_password";

// The text belongs to the statement handle, so it must be fetched before the handle is closed. The
// callers build their error while the Prepared object still lives.
std::string stmt_error(MYSQL_STMT* stmt) {
    const char* e = db().stmt_error(stmt);
    return e ? cause_in_german(e, "MySQL-Anweisung") : std::string("MySQL-Fehler");
}

// A date gets midnight appended, so 1 May 2024 reads "2024-05-01 00:00:00" and has the same shape
// as a full timestamp. A pure time can be negative and may run past 99 hours, as the width of two
// is only a minimum. Fractions of a second are dropped.
std::string format_time(const MYSQL_TIME& t) {
    char buf[64];
    if (t.time_type == MYSQL_TIMESTAMP_DATE) {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u 00:00:00", t.year, t.month, t.day);
    } else if (t.time_type == MYSQL_TIMESTAMP_TIME) {
        std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", t.hour, t.minute, t.second);
    } else {
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    }
    return buf;
}

// Owns one prepared statement and the buffers bound to it.
class Prepared {
public:
    explicit Prepared(MYSQL* m) : stmt_(db().stmt_init(m)), mysql_(m) {}
    // The handle is null when stmt_init failed. Otherwise it is closed here, which must happen
    // while the connection is open; query and execute ensure that by keeping the object local.
    ~Prepared() {
        if (stmt_) db().stmt_close(stmt_);
    }
    // A copy would close the same statement handle a second time.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    // Prepares, binds and executes, in that order, and stops at the first failure. fetch_all and
    // the reads through handle() depend on a successful run.
    Status run(std::string_view sql, const std::vector<Param>& params) {
        // Without a statement handle the reason can only be asked of the connection.
        if (!stmt_) return Err{db().error(mysql_)};
        if (db().stmt_prepare(stmt_, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            return Err{stmt_error(stmt_)};
        // The client reads as many bindings as the statement has placeholders, so a shorter list
        // would make it read past the end of the array.
        if (db().stmt_param_count(stmt_) != params.size()) return Err{"Falsche Anzahl an Parametern"};
        // These vectors run parallel to the parameters and get their full size before the loop.
        // The bindings store addresses of their elements, which a later resize would invalidate.
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<unsigned long> lengths(params.size());
        std::vector<my_bool> nulls(params.size());
        // Bound buffers must outlive the execute call: keep copies of the numbers.
        std::vector<long long> ints(params.size());
        std::vector<double> reals(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            // Unset fields of the C structure must be zero, since the client would read leftover
            // bytes as pointers or flags.
            std::memset(&b, 0, sizeof b);
            const Param& p = params[i];
            if (std::holds_alternative<std::nullptr_t>(p)) {
                b.buffer_type = MYSQL_TYPE_NULL;
                nulls[i] = 1;
                b.is_null = &nulls[i];
            } else if (auto* v = std::get_if<std::int64_t>(&p)) {
                ints[i] = *v;
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
            } else if (auto* d = std::get_if<double>(&p)) {
                reals[i] = *d;
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &reals[i];
            } else {
                // Texts are bound in place without a copy, so the caller's parameters must stay
                // alive until execute returns. The explicit length lets a text contain zero bytes.
                // The cast only satisfies the C structure; input buffers are not written to.
                const auto& s = std::get<std::string>(p);
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(s.data());
                b.buffer_length = static_cast<unsigned long>(s.size());
                lengths[i] = static_cast<unsigned long>(s.size());
                b.length = &lengths[i];
            }
        }
        // A statement without placeholders has nothing to bind and skips the call.
        if (!binds.empty() && db().stmt_bind_param(stmt_, binds.data()) != 0) return Err{stmt_error(stmt_)};
        if (db().stmt_execute(stmt_) != 0) return Err{stmt_error(stmt_)};
        return ok_status();
    }

    // Asks for the column description, buffers the result, binds one receiver per column and then
    // copies row by row. The returned rows own their data and outlive the statement.
    Result<std::vector<Row>> fetch_all() {
        std::vector<Row> rows;
        MYSQL_RES* meta = db().stmt_result_metadata(stmt_);
        if (!meta) {
            // Null metadata has two meanings: an error when the statement carries an error number,
            // otherwise a statement such as INSERT that yields no rows.
            if (db().stmt_errno(stmt_) != 0) return Err{stmt_error(stmt_)};
            return rows;  // no result set
        }
        // Frees the metadata on every way out, including the error returns in the loop.
        struct MetaGuard {
            MYSQL_RES* r;
            ~MetaGuard() { db().free_result(r); }
        } guard{meta};

        // Brings the complete result to the client before the first row is read, so its memory use
        // grows with the result; callers limit large listings in SQL.
        if (db().stmt_store_result(stmt_) != 0) return Err{stmt_error(stmt_)};

        const unsigned n = db().num_fields(meta);
        MYSQL_FIELD* fields = db().fetch_fields(meta);
        enum class Kind { Int, Real, Time, Text };
        // One slot per column in each vector, whichever kind is used. The slots are overwritten by
        // every fetch, so values must be copied out before the next one.
        std::vector<Kind> kinds(n);
        std::vector<MYSQL_BIND> binds(n);
        std::vector<long long> ints(n);
        std::vector<double> reals(n);
        std::vector<MYSQL_TIME> times(n);
        std::vector<unsigned long> lengths(n);
        std::vector<my_bool> nulls(n), errors(n);
        for (unsigned i = 0; i < n; ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            b.is_null = &nulls[i];
            b.length = &lengths[i];
            b.error = &errors[i];
            // Reduces the server's column types to four kinds. The receiver type chosen here
            // decides which buffer the fetch loop reads, so the kind and the buffer type must be
            // changed together.
            switch (fields[i].type) {
                case MYSQL_TYPE_TINY:
                case MYSQL_TYPE_SHORT:
                case MYSQL_TYPE_LONG:
                case MYSQL_TYPE_INT24:
                case MYSQL_TYPE_LONGLONG:
                case MYSQL_TYPE_YEAR:
                    // Every integer width is received as 64 bits, so a TINYINT and a BIGINT reach
                    // value_int alike.
                    kinds[i] = Kind::Int;
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &ints[i];
                    break;
                case MYSQL_TYPE_FLOAT:
                case MYSQL_TYPE_DOUBLE:
                    kinds[i] = Kind::Real;
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &reals[i];
                    break;
                case MYSQL_TYPE_DATE:
                case MYSQL_TYPE_DATETIME:
                case MYSQL_TYPE_TIMESTAMP:
                case MYSQL_TYPE_TIME:
                    kinds[i] = Kind::Time;
                    b.buffer_type = MYSQL_TYPE_DATETIME;
                    b.buffer = &times[i];
                    b.buffer_length = sizeof(MYSQL_TIME);
                    break;
                default:
                    // Texts (and anything else) in two phases: learn the length, then fetch the bytes.
                    kinds[i] = Kind::Text;
                    b.buffer_type = MYSQL_TYPE_STRING;
                    b.buffer = nullptr;
                    b.buffer_length = 0;
                    break;
            }
        }
        if (n > 0 && db().stmt_bind_result(stmt_, binds.data()) != 0) return Err{stmt_error(stmt_)};

        for (;;) {
            // Besides success, no data and 1 for an error, the client can report truncation. That
            // is the normal case here, because text columns are bound with a buffer of length
            // zero, so it must not be treated as a failure.
            int rc = db().stmt_fetch(stmt_);
            if (rc == MYSQL_NO_DATA) break;
            if (rc == 1) return Err{stmt_error(stmt_)};
            Row row;
            row.reserve(n);
            for (unsigned i = 0; i < n; ++i) {
                // NULL has to be tested first: the buffer of a NULL column may still hold the
                // value of an earlier row.
                if (nulls[i]) {
                    row.emplace_back(std::monostate{});
                    continue;
                }
                switch (kinds[i]) {
                    case Kind::Int: row.emplace_back(static_cast<std::int64_t>(ints[i])); break;
                    case Kind::Real: row.emplace_back(reals[i]); break;
                    case Kind::Time: row.emplace_back(format_time(times[i])); break;
                    case Kind::Text: {
                        // The fetch above delivered only the length. For a text of 5 bytes
                        // lengths[i] is 5, a string of that size is made, and the second call
                        // fills it from offset 0. An empty text needs no second call and stays
                        // distinct from NULL.
                        std::string text(lengths[i], '\0');
                        if (lengths[i] > 0) {
                            MYSQL_BIND col;
                            std::memset(&col, 0, sizeof col);
                            unsigned long got = 0;
                            col.buffer_type = MYSQL_TYPE_STRING;
                            col.buffer = text.data();
                            col.buffer_length = lengths[i];
                            col.length = &got;
                            if (db().stmt_fetch_column(stmt_, &col, i, 0) != 0) return Err{stmt_error(stmt_)};
                        }
                        row.emplace_back(std::move(text));
                        break;
                    }
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    // Lends the handle for reading the insert id and the affected rows; Prepared keeps ownership,
    // so callers must not close it.
    MYSQL_STMT* handle() const { return stmt_; }

private:
    MYSQL_STMT* stmt_;
    MYSQL* mysql_;
};

}  // namespace

// Emptying the source leaves exactly one owner of the handle. The moved-from connection answers
// later statements with "Verbindung geschlossen".
Connection::Connection(Connection&& o) noexcept
    : mysql_(std::exchange(o.mysql_, nullptr)), last_insert_id_(o.last_insert_id_) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    // Without this test a self-assignment would close the connection and then keep a null handle.
    // The old connection is closed first because its handle would otherwise be lost.
    if (this != &o) {
        close();
        mysql_ = std::exchange(o.mysql_, nullptr);
        last_insert_id_ = o.last_insert_id_;
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    // The member is cleared as the handle is handed over, so a second close, or the destructor
    // after an explicit close, does nothing.
    if (mysql_) db().close(std::exchange(mysql_, nullptr));
}

std::optional<std::string> unusable_settings(const Settings& settings) {
    if (settings.host.empty()) return std::string(kNoHostText);
    if (settings.user.empty()) return std::string(kNoUserText);
    return std::nullopt;
}

// Checks the settings, loads the library, sets the options and connects. Until the last line wraps
// the raw handle in a Connection, nothing frees it automatically, so a new early return after init
// has to close it.
Result<Connection> Connection::open(const Settings& s, const Bounds& bounds) {
    if (auto unusable = unusable_settings(s)) return Err{std::move(*unusable)};
    // This must come before the first db() call, which dereferences the library result without
    // checking it.
    if (const auto& library = mariadb_library(); !library) return Err{library.error()};
    MYSQL* m = db().init(nullptr);
    if (!m) return Err{"MySQL-Client konnte nicht initialisiert werden"};
    // Forces TCP, because for "localhost" the client would otherwise use a Unix socket and ignore
    // the port.
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    // The options take whole seconds as unsigned numbers. Anything below 1 is raised to 1, since a
    // negative bound would become a huge one in the cast.
    unsigned connect_timeout = static_cast<unsigned>(std::max<long long>(1, bounds.connect.count()));
    unsigned io_timeout = static_cast<unsigned>(std::max<long long>(1, bounds.statement.count()));
    unsigned no_local_infile = 0;  // the server may not ask us for local files
    // All options have to be set before real_connect, which applies them while connecting.
    db().optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    db().optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    db().optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    db().optionsv(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    db().optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
    db().optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
    db().optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuth);
    const char* password = s.password ? s.password->c_str() : nullptr;
    const auto started = std::chrono::steady_clock::now();
    if (!db().real_connect(m, s.host.c_str(), s.user.c_str(), password, s.database.c_str(), s.port, nullptr, 0)) {
        // The text lives in the handle, so it is copied before the handle is closed.
        std::string error = db().error(m);
        db().close(m);
        if (error.empty()) error = "Verbindung fehlgeschlagen";
        // The client names a connect that never completed by EINPROGRESS ("… (115)"): refused when it
        // ended at once, timed out when it took the connect bound.
        std::string cause_text = error;
        // Half the connect bound separates the two cases: with 30 seconds, a failure after 1
        // second counts as refused and one after 30 seconds as timed out.
        if (error.find("' (115)") != std::string::npos)
            cause_text = std::chrono::steady_clock::now() - started < bounds.connect / 2 ? "Connection refused"
                                                                                         : "Connection timed out";
        // A common cause in German, with the server it concerns; the client's own text goes to the log.
        if (auto german = german_cause(cause_text)) {
            std::cerr << "ℹ️ MySQL-Verbindung: " << error << std::endl;
            error = *german + " (" + s.host + ":" + std::to_string(s.port) + ")";
        }
        return Err{std::move(error)};
    }
    return Connection(m);
}

Result<std::vector<Row>> Connection::query(std::string_view sql, const std::vector<Param>& params) {
    if (!mysql_) return Err{"Verbindung geschlossen"};
    Prepared p(mysql_);
    // A failed run returns before the next line, so the insert id of an earlier statement stays in
    // place.
    if (auto st = p.run(sql, params); !st) return Err{st.error()};
    last_insert_id_ = db().stmt_insert_id(p.handle());
    // The rows are copied out before p is destroyed and closes the statement.
    return p.fetch_all();
}

Result<std::uint64_t> Connection::execute(std::string_view sql, const std::vector<Param>& params) {
    if (!mysql_) return Err{"Verbindung geschlossen"};
    Prepared p(mysql_);
    if (auto st = p.run(sql, params); !st) return Err{st.error()};
    last_insert_id_ = db().stmt_insert_id(p.handle());
    auto affected = db().stmt_affected_rows(p.handle());
    return static_cast<std::uint64_t>(affected);
}

std::optional<std::uint64_t> Connection::last_insert_id() const {
    // The client reports 0 when a statement generated no id, so 0 means that there is none.
    if (last_insert_id_ == 0) return std::nullopt;
    return last_insert_id_;
}

DeadlineConnect connect_within(const Settings& settings, const Bounds& bounds, std::chrono::milliseconds deadline) {
    return connect_within(settings, bounds, deadline, knowledge::connect_attempt_pool());
}

// Hands the attempt to the pool and waits for it until the deadline. The caller and the task meet
// only in Shared, under its mutex: the task sets done with a result, or the caller sets abandoned,
// and whichever comes first decides who disposes of the connection.
DeadlineConnect connect_within(const Settings& settings, const Bounds& bounds, std::chrono::milliseconds deadline,
                               WorkerPool& attempts) {
    // Unusable settings are reported at once, without taking a place in the pool's queue.
    if (auto unusable = unusable_settings(settings))
        return DeadlineConnect{ConnectOutcome::Failed, std::nullopt, *unusable};
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        std::optional<Result<Connection>> result;
    };
    // The clock starts before posting, so queueing counts: with a deadline of 2000 ms and 500 ms
    // in the queue, 1500 ms remain for connecting.
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto shared = std::make_shared<Shared>();
    // Everything is captured by value, with Shared held through a shared pointer, because the task
    // may still run after the caller has returned and its references have ended.
    attempts.post([shared, settings, bounds, until] {
        {
            // Waited for too long in the queue: the caller has gone on without it, so no attempt.
            std::lock_guard<std::mutex> lock(shared->m);
            if (shared->abandoned || std::chrono::steady_clock::now() >= until) return;
        }
        // Runs without the lock, so that the caller can give up meanwhile. An abandoned attempt
        // keeps its pool thread until open returns, which is governed by the bounds and not by the
        // deadline.
        Result<Connection> r = Connection::open(settings, bounds);
        std::lock_guard<std::mutex> lock(shared->m);
        if (shared->abandoned) return;  // nobody waits: r closes its connection here
        shared->result.emplace(std::move(r));
        shared->done = true;
        shared->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->m);
    // The predicate covers spurious wakeups and an attempt that finished before the wait began. A
    // task that skipped its attempt sends no signal; the caller then leaves by its own deadline.
    if (!shared->cv.wait_until(lock, until, [&] { return shared->done; })) {
        // Set while the lock is held, so a task finishing right now sees it and closes its
        // connection instead of leaving it in Shared.
        shared->abandoned = true;
        return DeadlineConnect{ConnectOutcome::TimedOut, std::nullopt, {}};
    }
    // The lock is still held and done is set, so the result exists and the task no longer touches
    // it; the connection is moved out to the caller, who then owns it.
    Result<Connection>& r = *shared->result;
    if (!r) return DeadlineConnect{ConnectOutcome::Failed, std::nullopt, r.error()};
    return DeadlineConnect{ConnectOutcome::Connected, std::move(r.value()), {}};
}

}  // namespace velmora::knowledge::mysql
