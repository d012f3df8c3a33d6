// Stress benchmark: 200 desktop commands whose child programs hang (notify-send, dbus-send and a
// region screenshot that waits for a selection never end), and meanwhile other pool commands
// (xvfb_status, dbus_list_actions, ide_status, get_tts_voices) are timed from the call to the reply.
// The goal is that a hung child holds no worker: every other command answers within 100 ms.
//
//   build/test/bench/bench_hung_children [hung=200] [samples=50]
//
// Measured on the development machine (200 hung, 30 samples each): with every child waited for on
// a worker, the 64 workers were all held, no other pool command answered within 3 s and 136 hung
// commands had not even started; with the runner's watch thread, all 200 children ran at once and
// the other commands answered with medians of 0.01-0.33 ms, p95 under 20 ms and maxima of 5-45 ms
// (one sample of 115 ms in four runs, taken at a load average near 80 on a shared machine).
//
// The hung stand-ins are small scripts in a private PATH directory; each writes its pid before it
// sleeps, and the benchmark ends every one of them (by process group) before it exits.
#include "app/command_table.hpp"
#include "core/app_context.hpp"
#include "core/dispatcher.hpp"
#include "core/worker_pool.hpp"
#include "lib/command_latency.hpp"
#include "desktop/ide_connector_state.hpp"
#include "desktop/xvfb_state.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace velmora;
using velmora::bench::print_command_latency;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_stand_in(const fs::path& dir, const std::string& name, const fs::path& pid_dir) {
    const fs::path file = dir / name;
    std::ofstream(file) << "#!/bin/sh\necho $$ > '" << pid_dir.string() << "/'$$\nexec sleep 60\n";
    ::chmod(file.c_str(), 0755);
}

std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

void end_stand_ins(const fs::path& pid_dir) {
    for (const auto& entry : fs::directory_iterator(pid_dir)) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid > 0) {
            ::kill(-pid, SIGKILL);  // each awaited child leads its own group
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int hung = argc > 1 ? std::atoi(argv[1]) : 200;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 50;

    char tmpl[] = "/tmp/velmora-hung-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path bin = dir / "bin", pids = dir / "pids";
    fs::create_directories(bin);
    fs::create_directories(pids);
    for (const char* name : {"notify-send", "dbus-send", "scrot"}) write_stand_in(bin, name, pids);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);

    auto* app = new AppContext();  // left alive: worker tasks may still answer while main returns
    auto* pool = new WorkerPool(8, 64);
    app->pool = pool;
    app->services.put(std::make_shared<XvfbState>());
    app->services.put(std::make_shared<IdeConnector>());
    auto* dispatcher = new Dispatcher(command_table(), *pool, *app);

    std::atomic<int> answered{0};
    const char* hanging[][2] = {
        {"dbus_run_action", R"({"actionId":"notify","arg":"x"})"},
        {"dbus_list_services", R"({"session":true})"},
        {"capture_screenshot", R"({"region":true})"},
    };
    for (int i = 0; i < hung; ++i) {
        const auto& c = hanging[i % 3];
        dispatcher->invoke(c[0], c[1], "main", [&answered](Reply) { ++answered; });
    }
    // Wait until the children are running (or as many as the program gets to start).
    auto until = Clock::now() + 10s;
    while (count_files(pids) < static_cast<std::size_t>(hung) && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    std::printf("hung children running: %zu of %d (workers: %zu)\n", count_files(pids), hung, pool->worker_count());

    const char* others[][2] = {
        {"xvfb_status", "{}"},
        {"dbus_list_actions", "{}"},
        {"ide_status", "{}"},
        {"get_tts_voices", "{}"},
    };
    for (const auto& c : others) print_command_latency(*dispatcher, c[0], c[1], samples);

    // A starved pool starts the queued commands' children as workers come free: end those too.
    until = Clock::now() + 20s;
    do {
        end_stand_ins(pids);
        std::this_thread::sleep_for(50ms);
    } while (answered < hung && Clock::now() < until);
    end_stand_ins(pids);
    std::printf("hung commands answered after their children were ended: %d of %d\n", answered.load(), hung);
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::fflush(stdout);
    std::_Exit(0);  // the pool's threads may still be winding down
}
