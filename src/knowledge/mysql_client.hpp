// A small C++ wrapper over MariaDB Connector/C for the knowledge base: one connection per operation,
// prepared statements with bound parameters, typed result values, and connection attempts bounded
// by a deadline of their own. Everything here blocks the calling thread; the knowledge commands call
// it on their own pool (knowledge_pool.hpp).
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct st_mysql;

namespace velmora {
class WorkerPool;
}

namespace velmora::knowledge::mysql {

// Where and as whom to connect. Kept as separate fields end to end: nothing ever composes them
// into an address text, so no character of a password can redirect the connection.
struct Settings {
    std::string host;
    std::string user;
    std::optional<std::string> password;  // absent: no password is sent
    std::string database;
    unsigned port = 3306;
};

// Time bounds of one connection. `connect` bounds the TCP connect and the server greeting;
// `statement` bounds every read and write on the connection (login round trips and statements).
struct Bounds {
    std::chrono::seconds connect{10};
    std::chrono::seconds statement{30};
};

inline constexpr const char* kNoHostText = "Kein MySQL-Host konfiguriert (CLAUDE_MYSQL_HOST)";
// The client library would log in as the operating-system user in place of an empty name, with the
// configured password: an empty user is refused instead.
inline constexpr const char* kNoUserText = "Kein MySQL-Benutzer konfiguriert (CLAUDE_MYSQL_USER ist leer)";

// Why `settings` cannot be used for any attempt (kNoHostText, kNoUserText), or none.
std::optional<std::string> unusable_settings(const Settings& settings);

// A statement parameter.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A result value: NULL, an integer, a floating-point number or a text. Date and time columns
// arrive as text "%Y-%m-%d %H:%M:%S" (no fraction, no zone conversion).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

class Connection {
public:
    Connection() = default;
    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Connects over TCP with utf8mb4 and only password-safe login methods. Unusable settings (an
    // empty host or user) fail with their text before any attempt. Errors are the client's texts
    // (they never contain the password).
    static Result<Connection> open(const Settings& settings, const Bounds& bounds);

    // Runs one statement as a prepared statement with `params` bound in order and returns every row.
    Result<std::vector<Row>> query(std::string_view sql, const std::vector<Param>& params = {});
    // Runs one statement without a result set; gives the number of affected rows.
    Result<std::uint64_t> execute(std::string_view sql, const std::vector<Param>& params = {});
    // The id the server assigned to the last INSERT of this connection, or none.
    std::optional<std::uint64_t> last_insert_id() const;

    // Closes the connection (the end of the operation's own "pool").
    void close();
    bool is_open() const { return mysql_ != nullptr; }

private:
    explicit Connection(st_mysql* m) : mysql_(m) {}
    st_mysql* mysql_ = nullptr;
    std::uint64_t last_insert_id_ = 0;
};

// The outcome of a connection attempt that has a deadline of its own.
enum class ConnectOutcome { Connected, Failed, TimedOut };
struct DeadlineConnect {
    ConnectOutcome outcome = ConnectOutcome::Failed;
    std::optional<Connection> connection;  // when Connected
    std::string error;                     // when Failed
};

// Connects on the connection-attempt pool and waits at most `deadline` for it, measured as a whole
// (queueing, name lookup and login included). An attempt that misses the deadline is abandoned: one
// still queued then never starts; one under way ends by itself through the connection's own
// time-outs and closes whatever it got. Unusable settings fail at once, without queueing.
DeadlineConnect connect_within(const Settings& settings, const Bounds& bounds, std::chrono::milliseconds deadline);
// The same on the given pool.
DeadlineConnect connect_within(const Settings& settings, const Bounds& bounds, std::chrono::milliseconds deadline,
                               WorkerPool& attempts);

}  // namespace velmora::knowledge::mysql
