// Benchmark of the per-message knowledge hints: lookup latency against table size (1,000 and
// 10,000 rows that all match), the cost of a message that is not looked up, and the send-path cost
// with the server refusing connections and with a server that never answers.
//
//   bash tests/knowledge/run-with-mariadb.sh build/bench/bench_knowledge_hints
// (a private MariaDB in its own network namespace; the table is filled by the benchmark itself).
#include "knowledge/hint_engine.hpp"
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
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora::knowledge;
using Clock = std::chrono::steady_clock;

namespace {

struct Stats {
    double median_ms, p90_ms, max_ms;
};

// Runs `fn` n times with the engine's log lines silenced; `prepare` runs untimed before each call.
Stats measure(int n, const std::function<void()>& prepare, const std::function<void()>& fn) {
    std::vector<double> ms;
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    for (int i = 0; i < n; ++i) {
        prepare();
        auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        sink.str("");
    }
    std::cout.rdbuf(old);
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.back()};
}

void report(const std::string& name, const Stats& s) {
    std::printf("%-48s median %9.2f ms   p90 %9.2f ms   max %9.2f ms\n", name.c_str(), s.median_ms, s.p90_ms, s.max_ms);
}

// A fresh topic without the reset line: every call becomes a lookup message that finds new rows.
void fresh_topic() {
    with_session_topic([](SessionTopic& t) { t = SessionTopic{}; });
}

bool fill(mysql::Connection& c, int rows) {
    if (!c.execute("DELETE FROM knowledge").ok()) return false;
    const int batch = 200;
    for (int done = 0; done < rows; done += batch) {
        const int n = std::min(batch, rows - done);
        std::string sql =
            "INSERT INTO knowledge (category, title, content, tags, priority, status, created_at, updated_at) VALUES ";
        std::vector<mysql::Param> params;
        for (int i = 0; i < n; ++i) {
            sql += i ? ",(?, ?, ?, ?, ?, 'active', NOW(), NOW())" : "(?, ?, ?, ?, ?, 'active', NOW(), NOW())";
            const int id = done + i;
            params.emplace_back(std::string("docker"));
            params.emplace_back("Docker Netzwerk Eintrag " + std::to_string(id));
            params.emplace_back("Container im Docker Netzwerk erreichen einander nicht. Variante " +
                                std::to_string(id) + std::string(400, 'x'));
            params.emplace_back(std::string("docker,netzwerk"));
            params.emplace_back(static_cast<std::int64_t>(id % 5));
        }
        auto r = c.execute(sql, params);
        if (!r) {
            std::fprintf(stderr, "insert failed: %s\n", r.error().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    if (!std::getenv("CLAUDE_MYSQL_HOST")) {
        std::fprintf(stderr, "run through tests/knowledge/run-with-mariadb.sh (needs the private test server)\n");
        return 2;
    }
    auto cfg = knowledge_config_from_env();
    auto conn = mysql::Connection::open(cfg.settings, cfg.bounds);
    if (!conn) {
        std::fprintf(stderr, "no connection: %s\n", conn.error().c_str());
        return 1;
    }
    const auto hints = hint_config_from_env();
    const std::string message = "Docker Netzwerk Problem";

    for (int rows : {1000, 10000}) {
        if (!fill(conn.value(), rows)) return 1;
        // Warm the server's caches once.
        fresh_topic();
        measure(3, fresh_topic, [&] { smart_hints_for_message(message, std::string("CTX"), hints); });
        report("lookup message, " + std::to_string(rows) + " matching rows",
               measure(50, fresh_topic, [&] { smart_hints_for_message(message, std::string("CTX"), hints); }));
    }
    // Messages 2 and 3 of a cycle only update the topic.
    report("message without lookup", measure(
                                         200, [] { with_session_topic([](SessionTopic& t) { t.message_count = 1; }); },
                                         [&] { smart_hints_for_message(message, std::string("CTX"), hints); }));

    auto refused = hints;
    refused.settings.host = "127.0.0.3";
    report("lookup message, server refused",
           measure(20, fresh_topic, [&] { smart_hints_for_message(message, std::string("CTX"), refused); }));

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3306);
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        std::fprintf(stderr, "silent listener not available\n");
        return 1;
    }
    auto silent = hints;
    silent.settings.host = "127.0.0.2";
    report("lookup message, server silent",
           measure(3, fresh_topic, [&] { smart_hints_for_message(message, std::string("CTX"), silent); }));
    close(fd);
    return 0;
}
