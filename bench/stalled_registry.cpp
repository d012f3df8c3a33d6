// Stress benchmark: 100 update requests (check_for_update and download_update, alternating) against
// a registry that accepts every connection and never says a word, and meanwhile other pool commands
// (list_sessions, get_all_settings, get_session, and a further check_for_update, refused at once
// while the update client's requests are all taken) are timed from the call to the reply. Checks
// and the user's downloads have 8 request slots each, so 16 requests reach the registry. The goal
// is that a request waiting on the network holds no worker: every other command answers within
// 100 ms.
//
//   build/test/bench/bench_stalled_registry [requests=100] [samples=50]
//
// The registry stand-in is a loopback listener of this process that accepts and holds each
// connection: the TLS handshake never completes, so each request waits for the client's 30 s head
// deadline. The samples are taken well within it.
//
// Measured on the development machine (100 requests, 50 samples each, at a load average of 25-40 on
// a shared machine), when checks and downloads still shared one limit of 8: the registry held 8
// connections; list_sessions, get_all_settings and
// get_session answered with medians of 0.03-0.52 ms and maxima of 0.1-8.2 ms. The refused
// check_for_update used to be refused on the update client's request thread, which spends tens of
// milliseconds per new TLS connection reading the system trust store: one sample per run took
// 107-721 ms and the first 92 refusals 104-1114 ms. Refused before the hand-over (the slot count is
// shared with the calling threads) it answered with medians of 0.02-0.12 ms and maxima of
// 0.04-4.4 ms, and the 92 refusals came within 32-635 ms (four runs).
#include "app/command_table.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/worker_pool.hpp"
#include "lib/command_latency.hpp"
#include "lib/loopback_listener.hpp"
#include "db/database.hpp"
#include "update/http_loop.hpp"
#include "update/running_build.hpp"
#include "update/update_download.hpp"
#include "update/verified_downloads.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using velmora::bench::print_command_latency;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Accepts on 127.0.0.1 and holds every connection until the process ends.
class SilentListener {
public:
    // Each connection is held open: never read, never answered.
    SilentListener() : listener_(512, [this](int) { ++accepted_; }) {}
    int port() const { return listener_.port(); }
    int accepted() const { return accepted_.load(); }

private:
    std::atomic<int> accepted_{0};
    bench::LoopbackListener listener_;
};

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 100;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 50;

    char tmpl[] = "/tmp/velmora-stalled-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    auto* registry = new SilentListener();  // left alive: the requests hold its connections
    const std::string origin = "https://127.0.0.1:" + std::to_string(registry->port());
    ::setenv("VELMORA_UPDATE_REGISTRY", origin.c_str(), 1);
    ::setenv("VELMORA_UPDATE_OWNER", "me", 1);
    ::setenv("VELMORA_UPDATE_TOKEN", "bench-token", 1);
    ::unsetenv("VELMORA_NIX_WRAPPER");
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);

    auto* app = new AppContext();  // left alive: requests may still answer while main returns
    auto* pool = new WorkerPool(8, 64);
    app->pool = pool;
    app->cache_dir = dir / "cache";
    auto loop = std::make_shared<HttpLoop>();
    app->services.put(loop);
    app->services.put(std::make_shared<UpdateDownloads>(loop));
    app->services.put(std::make_shared<VerifiedDownloads>());
    app->services.put(std::make_shared<RunningBuild>(RunningBuild{"20260427-1558"}));
    app->services.put<Database>(Database::open(dir / "velmora.db").value());
    auto* dispatcher = new Dispatcher(command_table(), *pool, *app);

    std::atomic<int> answered{0};
    const auto started = Clock::now();
    for (int i = 0; i < requests; ++i) {
        if (i % 2 == 0) dispatcher->invoke("check_for_update", "{}", "main", [&answered](Reply) { ++answered; });
        else
            dispatcher->invoke("download_update",
                               R"({"downloadUrl":")" + origin + "/b" + std::to_string(i) + R"(.AppImage"})", "main",
                               [&answered](Reply) { ++answered; });
    }
    // Wait until the registry holds its connections and the rest are answered (or 10 s pass).
    auto until = Clock::now() + 10s;
    const int limit = static_cast<int>(HttpLoop::kDefaultMaxRequests);
    const int expect_answered = std::max(0, requests - limit);
    while ((registry->accepted() < std::min(requests, limit) || answered < expect_answered) && Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    std::printf(
        "update requests: %d, connections held by the registry: %d, answered at once: %d in %.1f ms "
        "(workers: %zu)\n",
        requests, registry->accepted(), answered.load(),
        std::chrono::duration<double, std::milli>(Clock::now() - started).count(), pool->worker_count());

    const char* others[][2] = {
        {"list_sessions", "{}"},
        {"get_all_settings", "{}"},
        {"get_session", R"({"id":"none"})"},
        {"check_for_update", "{}"},
    };
    for (const auto& c : others) print_command_latency(*dispatcher, c[0], c[1], samples);
    std::printf("stalled update requests still waiting: %d\n", requests - answered.load());

    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fflush(stdout);
    std::_Exit(0);  // the pool and request threads may still hold their stalled calls
}
