// Benchmark of send_message from the page's command call to the request line written, with a
// sticky-context row, a session to resume and a knowledge lookup on every message (fresh topic),
// for a knowledge base that answers, one that refuses connections and one that never answers.
// The daemon's end is a socket pair drained by a thread, so only our side is timed.
//
//   build/bench/bench_send_message      (re-runs itself inside run-with-mariadb.sh when no
//                                         CLAUDE_MYSQL_HOST is set: a private server of its own)
#include "bridge/claude_state.hpp"
#include "bridge/pipeline_commands.hpp"
#include "context/context_block.hpp"
#include "core/dispatcher.hpp"
#include "db/database.hpp"
#include "db/store.hpp"
#include "knowledge/knowledge_store.hpp"
#include "knowledge/session_topic.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Both figures are milliseconds picked out of one sorted run of samples, not interpolated.
struct Stats {
    double median_ms, p95_ms;
};

// Resets the session topic before starting the clock, so the reset is not timed and no call
// inherits the topic left by the one before. n must be at least 1, because the result indexes the
// sample vector.
Stats measure(int n, const std::function<void()>& fn) {
    std::vector<double> ms;
    std::ostringstream sink;
    // The old buffer has to be put back before sink goes out of scope, or std::cout would keep
    // writing into a destroyed stream buffer.
    auto* old = std::cout.rdbuf(sink.rdbuf());
    for (int i = 0; i < n; ++i) {
        knowledge::with_session_topic([](knowledge::SessionTopic& t) { t = knowledge::SessionTopic{}; });
        auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Emptied after the clock is read, so captured output does not pile up across samples and
        // clearing it costs no measured time.
        sink.str("");
    }
    std::cout.rdbuf(old);
    std::sort(ms.begin(), ms.end());
    // With 50 samples these are indexes 25 and 47 of the sorted times; with 3 they are 1 and 2, so
    // p95 is then simply the slowest call.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

void report(const std::string& name, const Stats& s) {
    std::printf("%-44s median %9.2f ms   p95 %9.2f ms\n", name.c_str(), s.median_ms, s.p95_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("CLAUDE_MYSQL_HOST")) {
        fs::path wrapper = fs::path(__FILE__).parent_path().parent_path() / "tests/knowledge/run-with-mariadb.sh";
        // Resolved before the exec, since afterwards /proc/self/exe would name bash instead of
        // this benchmark.
        std::string self = fs::canonical("/proc/self/exe").string();
        // On success this never returns: the process becomes the wrapper, which starts the
        // benchmark again. The lines below run only if bash could not be started.
        execlp("bash", "bash", wrapper.c_str(), self.c_str(), static_cast<char*>(nullptr));
        std::perror("bash");
        return 1;
    }
    (void)argc;
    (void)argv;

    // A knowledge base with 1,000 entries that match the message.
    auto kcfg = knowledge::knowledge_config_from_env();
    auto kb = knowledge::mysql::Connection::open(kcfg.settings, kcfg.bounds);
    if (!kb) {
        std::fprintf(stderr, "no connection: %s\n", kb.error().c_str());
        return 1;
    }
    (void)kb->execute("DELETE FROM knowledge");
    // The number keeps titles and contents distinct, and i % 5 spreads the priorities 0 to 4
    // evenly, 200 rows each.
    for (int i = 0; i < 1000; ++i)
        (void)kb->execute(
            "INSERT INTO knowledge (category, title, content, tags, priority, status, created_at, "
            "updated_at) VALUES ('docker', ?, ?, 'docker', ?, 'active', NOW(), NOW())",
            {"Docker Netzwerk " + std::to_string(i), "Docker Netzwerk Problem Lösung " + std::to_string(i),
             static_cast<std::int64_t>(i % 5)});

    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vbenchXXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    AppContext app;
    auto db = Database::open(dir / "velmora.db");
    if (!db) {
        std::fprintf(stderr, "database: %s\n", db.error().c_str());
        return 1;
    }
    app.services.put(db.value());
    bridge::BridgeConfig bcfg;
    bcfg.log = [](const std::string&) {};
    auto state = std::make_shared<bridge::ClaudeState>(bcfg);
    app.services.put(state);
    (void)context::build_context_block(app);  // creates the context tables
    {
        // The inner block releases this guard before any command is run.
        auto g = db.value()->lock();
        (void)g.value()->exec(
            "INSERT INTO sticky_context (key, value, priority, updated_at) VALUES "
            "('rule:sprache', 'Immer auf Deutsch antworten', 1, '2026-01-01T00:00:00+00:00')");
        Session s;
        s.id = "s-1";
        s.claude_session_id = "claude-1";
        s.title = "Bench";
        s.created_at = s.updated_at = "2026-01-01T00:00:00+00:00";
        (void)store::insert_session(g.value().get(), s);
    }

    // sv[1] becomes the stored connection that the command writes to; sv[0] stays with the reading
    // thread.
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    {
        auto g = state->lock();
        bridge::UdsConnection c;
        c.stream = UniqueFd(sv[1]);
        bridge::store_connection(g.value().get(), std::move(c));
    }
    // Without a reader the socket buffer would fill up over the runs and stall the sender. The
    // descriptor is copied into the thread, which ends once recv reports a closed peer or an
    // error.
    std::thread([fd = sv[0]] {
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {}
    }).detach();

    const Json args{{"message", "Mein Docker Netzwerk Problem im Container"}};
    // A failed send is reported on stderr, which measure does not silence, but its time still
    // counts as a sample.
    auto send = [&] {
        if (!Dispatcher::run(CommandEntry{"send_message", RunMode::worker_pool, &cmd_send_message}, args.dump(), "main",
                             app)
                 .ok())
            std::fprintf(stderr, "send failed\n");
    };

    measure(3, send);  // warm-up
    report("send_message, knowledge base reachable", measure(50, send));

    // Copied into a string because the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::string host = std::getenv("CLAUDE_MYSQL_HOST");
    ::setenv("CLAUDE_MYSQL_HOST", "127.0.0.3", 1);
    report("send_message, knowledge base refused", measure(30, send));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3306);
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    // Nothing ever calls accept: the kernel completes the TCP handshake and queues the connection,
    // so the client connects and then waits for a server greeting that does not come. The backlog
    // of 16 leaves room for the few connections made here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        std::fprintf(stderr, "silent listener not available\n");
        return 1;
    }
    ::setenv("CLAUDE_MYSQL_HOST", "127.0.0.2", 1);
    // Few samples, as each one may have to sit out a timeout.
    report("send_message, knowledge base silent", measure(3, send));
    ::setenv("CLAUDE_MYSQL_HOST", host.c_str(), 1);
    ::close(fd);
    fs::remove_all(dir);
    return 0;
}
