// Benchmark: how long a command waits for the Database lock while the bridge reader handles one
// agent edit of a big file (checkpoint-before, the file rewritten, checkpoint-after). A prober takes
// the lock as every database command does, over and over; the counter max_wait_ms is its longest
// wait. Goal: under a second for any file size.
#include "bridge/claude_state.hpp"
#include "bridge/daemon_events.hpp"
#include "db/store.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace velmora;

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<Database> db;
    std::shared_ptr<bridge::ClaudeState> state;
    AppContext app;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-cp-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        db = Database::open(dir / "velmora.db").value();
        app.services.put<Database>(db);
        bridge::BridgeConfig config;
        config.log = [](const std::string&) {};
        state = std::make_shared<bridge::ClaudeState>(config);
        auto g = db->lock();
        (void)store::set_setting(**g, "active_session_id", "bench");
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void write_text(const std::filesystem::path& p, std::size_t size, char letter) {
    std::string line(79, letter);
    line += '\n';
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    for (std::size_t n = 0; n < size; n += line.size()) out << line;
}

std::string event_line(const char* name, const std::string& path, const std::string& tool_id) {
    return Json{
        {"type", "event"}, {"event", name}, {"payload", {{"filePath", path}, {"toolId", tool_id}, {"tool", "Write"}}}}
        .dump();
}

void BM_CommandWaitBehindCheckpoint(benchmark::State& state) {
    auto& f = fixture();
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto file = f.dir / "gross.txt";
    double max_wait_ms = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_text(file, size, 'a');
        // At rest, as a file the agent opens long after it was last written.
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        const std::string tool_id = "bench-" + std::to_string(round++);
        state.ResumeTiming();

        std::atomic<bool> done{false};
        std::thread prober([&] {
            while (!done) {
                auto t0 = std::chrono::steady_clock::now();
                { auto g = f.db->lock(); }
                double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                max_wait_ms = std::max(max_wait_ms, ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        bridge::process_bridge_line(f.app, *f.state, event_line("checkpoint-before", file.string(), tool_id));
        write_text(file, size + 4096, 'b');
        bridge::process_bridge_line(f.app, *f.state, event_line("checkpoint-after", file.string(), tool_id));
        done = true;
        prober.join();
    }
    state.counters["max_wait_ms"] = max_wait_ms;
}

}  // namespace

BENCHMARK(BM_CommandWaitBehindCheckpoint)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(200)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
