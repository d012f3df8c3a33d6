// Shared fixtures of the bridge tests: a recording event sink, captured progress lines, a temp
// directory with a real SQLite database, and a client for the stand-in daemon's control channel.
#pragma once

#include "bridge/daemon_connection.hpp"
#include "bridge/daemon_events.hpp"
#include "bridge/daemon_process.hpp"
#include "bridge/file_snapshot.hpp"
#include "bridge/mcp_sync.hpp"
#include "bridge/request_lines.hpp"
#include "core/app_context.hpp"
#include "core/line_reader.hpp"
#include "core/worker_pool.hpp"
#include "db/database.hpp"
#include "db/store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bridge_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmora::Json;

// Upper bound for waiting on the daemon; only a hang ever reaches it.
inline constexpr auto kWait = 15s;

struct Event {
    std::string name;
    Json payload;
};

class RecordingSink : public velmora::EventSink {
public:
    bool emit_raw(std::string_view name, std::string payload_json) override {
        if (!velmora::is_valid_event_name(name)) return false;
        std::lock_guard lock(m_);
        events_.push_back({std::string(name), Json::parse(payload_json)});
        cv_.notify_all();
        return true;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(m_);
        return events_;
    }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Waits until `count` events of this name arrived.
    bool wait_for(const std::string& name, std::size_t count = 1) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, kWait, [&] {
            std::size_t n = 0;
            for (auto& e : events_) n += e.name == name;
            return n >= count;
        });
    }
    void clear() {
        std::lock_guard lock(m_);
        events_.clear();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

class LogCapture {
public:
    void add(const std::string& line) {
        std::lock_guard lock(m_);
        lines_.push_back(line);
        cv_.notify_all();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    std::size_t count(const std::string& needle) const {
        std::size_t n = 0;
        for (auto& l : lines())
            if (l.find(needle) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& needle) const { return count(needle) > 0; }
    bool wait_for(const std::string& needle, std::size_t n = 1) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, kWait, [&] {
            std::size_t c = 0;
            for (auto& l : lines_) c += l.find(needle) != std::string::npos;
            return c >= n;
        });
    }
    std::string dump() const {
        std::string s;
        for (auto& l : lines()) s += l + "\n";
        return s;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Waits until a checkpoint announced from now on counts `p` as untouched by its tool: its
// modification and change times lie further back than their granularity plus the time a reader may
// have last seen its stream empty before the announcement came in.
inline void wait_until_at_rest(const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    const timespec gran = velmora::bridge::file_time_granularity(st);
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    const std::int64_t rest = std::max(ns(st.st_mtim), ns(st.st_ctim)) + ns(gran) +
                              2 * std::int64_t{velmora::kStreamEmptyCheckMs} * 1'000'000;
    for (auto until = std::chrono::steady_clock::now() + kWait;;) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (ns(now) > rest) return;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "clock never passed the file's times";
        std::this_thread::sleep_for(2ms);
    }
}

inline std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// One bridge world: its own temp directory (short, for socket paths), paths, database, HOME,
// recording sink and captured log. The AppContext is never freed: detached reader threads keep
// using it after the test body ends.
class BridgeWorld {
public:
    explicit BridgeWorld(bool with_db = true, std::function<void(velmora::bridge::BridgeConfig&)> tweak = {}) {
        dir = scratch.path();
        socket_path = dir / "s.sock";
        pid_file = dir / "d.pid";
        request_log = dir / "requests.log";
        control_path = dir / "c.sock";
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("VELMORA_TEST_BRIDGE_PID", pid_file.c_str(), 1);
        ::setenv("VELMORA_TEST_BRIDGE_LOG", request_log.c_str(), 1);
        ::setenv("VELMORA_TEST_BRIDGE_CONTROL", control_path.c_str(), 1);
        ::unsetenv("VELMORA_TEST_BRIDGE_SCENARIO");
        app = new velmora::AppContext();
        app->events = &sink;
        app->pool = &pool;
        auto config = make_config();
        if (tweak) tweak(config);
        state = std::make_shared<velmora::bridge::ClaudeState>(config);
        app->services.put(state);
        if (with_db) {
            auto opened = velmora::Database::open(dir / "velmora.db");
            EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
            if (opened.ok()) {
                db = opened.value();
                app->services.put(db);
            }
        }
    }
    ~BridgeWorld() { kill_daemon(); }

    velmora::bridge::BridgeConfig make_config() {
        velmora::bridge::BridgeConfig c;
        c.socket_path = socket_path.string();
        c.pid_file = pid_file.string();
        c.script = std::string(VELMORA_REPO_DIR) + "/scripts/claude-bridge.js";
        c.socket_poll = 100ms;
        c.stale_grace = 50ms;
        c.reconnect_unit = 100ms;
        c.log = [&log = log](const std::string& l) { log.add(l); };
        return c;
    }

    // Ends a socket daemon this world started: by its pid file, and, for one still starting (no pid
    // file yet on a busy machine), by the pid-file path in its environment.
    void kill_daemon() {
        auto text = read_file(pid_file);
        int pid = std::atoi(text.c_str());
        if (pid > 0) ::kill(pid, SIGTERM);
        const std::string marker = "VELMORA_TEST_BRIDGE_PID=" + pid_file.string();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int other = std::atoi(name.c_str());
            if (other == ::getpid()) continue;
            const std::string env = read_file(entry.path() / "environ");
            const std::string cmdline = read_file(entry.path() / "cmdline");
            if (cmdline.find("claude-bridge.js") == std::string::npos) continue;
            std::size_t at = 0;
            for (std::size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
                if (env.compare(at, end - at, marker) == 0) {
                    ::kill(other, SIGTERM);
                    break;
                }
        }
    }

    void set_setting(const std::string& key, const std::string& value) {
        auto g = db->lock();
        ASSERT_TRUE(g.ok());
        ASSERT_TRUE(velmora::store::set_setting(g.value().get(), key, value).ok());
    }

    // Sends one control command to the stand-in and waits for its answer.
    std::string control(const Json& cmd) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, control_path.c_str());
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::close(fd);
                return "no control channel";
            }
            std::this_thread::sleep_for(20ms);
        }
        std::string line = cmd.dump() + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::string answer;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
        ::close(fd);
        return answer;
    }

    std::vector<Json> requests() {
        std::vector<Json> out;
        for (auto& l : read_lines(request_log)) out.push_back(Json::parse(l));
        return out;
    }

    // A turn of this program runs, as after its "message" line: the daemon's turn events apply.
    void open_turn() {
        auto g = state->lock();
        g.value()->turn_open = true;
    }

    std::string status_mode() { return velmora::bridge::get_bridge_status(*state)["mode"].get<std::string>(); }

    // Under /tmp whatever TMPDIR says: socket paths must stay short.
    velmora::testing::TempDir scratch{"/tmp"};
    fs::path dir, socket_path, pid_file, request_log, control_path;
    // A second program run against the same daemon paths (same sink and log, a fresh ClaudeState).
    velmora::AppContext* restarted_app() {
        auto* a = new velmora::AppContext();
        a->events = &sink;
        a->pool = &pool;
        a->services.put(std::make_shared<velmora::bridge::ClaudeState>(state->config()));
        return a;
    }

    // Leaked on purpose: detached reader threads may still report after the test body ends.
    RecordingSink& sink = *new RecordingSink;
    velmora::WorkerPool& pool = *new velmora::WorkerPool(2, 64);  // the runtime's workers and timer
    LogCapture& log = *new LogCapture;
    velmora::AppContext* app = nullptr;
    std::shared_ptr<velmora::bridge::ClaudeState> state;
    std::shared_ptr<velmora::Database> db;
};

// A connected socket pair standing in for the daemon's end: requests written by the program are
// read back here, one line at a time.
struct FakeDaemonEnd {
    int ours = -1;
    explicit FakeDaemonEnd(velmora::bridge::ClaudeState& state) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        ours = sv[0];
        auto g = state.lock();
        velmora::bridge::UdsConnection c;
        c.daemon_pid = 4242;
        c.stream = velmora::UniqueFd(sv[1]);
        velmora::bridge::store_connection(g.value().get(), std::move(c));
    }
    ~FakeDaemonEnd() { ::close(ours); }
    std::string read_line() {
        for (;;) {
            auto nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            char buf[65536];
            ssize_t n = ::recv(ours, buf, sizeof buf, 0);
            if (n <= 0) return std::exchange(pending, std::string());
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string pending;
};

}  // namespace bridge_test
