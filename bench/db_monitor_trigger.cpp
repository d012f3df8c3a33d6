// Benchmark: save_monitor_event through the real command path at the cleanup trigger's bound:
// an ordinary insert (table below 50,000 rows) next to the insert that crosses 50,000 and cuts the
// table to 30,000 (the table is refilled to the bound outside the timing before each one).
#include "core/dispatcher.hpp"
#include "db/monitor_commands.hpp"
#include "db/store.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace velmora;

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<Database> db;
    AppContext app;
    long next = 0;  // ids and time stamps keep rising

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-mon-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        db = Database::open(dir / "velmora.db").value();
        app.services.put<Database>(db);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::int64_t rows() {
        auto g = db->lock();
        auto st = (**g).prepare("SELECT COUNT(*) FROM monitor_events");
        (void)st->step();
        return st->int64(0);
    }
    // Adds rows (without firing a cleanup) until the table holds `target` rows.
    void fill_to(std::int64_t target) {
        const std::int64_t have = rows();
        auto g = db->lock();
        auto& c = **g;
        (void)c.exec("BEGIN");
        auto st = c.prepare(
            "INSERT INTO monitor_events (id, timestamp, event_type, summary, details) VALUES (?1, ?2, 'tool', 'Read', "
            "'{\"file\":\"src/main.cpp\"}')");
        for (std::int64_t i = have; i < target; ++i) {
            st->reset();
            st->bind(1, "f" + std::to_string(next)).bind(2, stamp(next));
            ++next;
            (void)st->run();
        }
        (void)c.exec("COMMIT");
    }
    std::string stamp(long i) {
        char ts[48];
        std::snprintf(ts, sizeof ts, "2099-01-01T00:00:00.%09ldZ", i);
        return ts;
    }
    std::string event_args() {
        const long i = next++;
        return R"({"event":{"id":"e)" + std::to_string(i) + R"(","timestamp":")" + stamp(i) +
               R"(","event_type":"api","summary":"call","duration_ms":12}})";
    }
};

const CommandEntry kSave{"save_monitor_event", RunMode::worker_pool, &cmd_save_monitor_event};

void BM_OrdinaryInsert(benchmark::State& state) {
    Fixture f;
    f.fill_to(40'000);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string args = f.event_args();
        state.ResumeTiming();
        Reply r = Dispatcher::run(kSave, args, "main", f.app);
        if (!r.ok()) state.SkipWithError(r.text().c_str());
    }
}

void BM_CleanupInsert(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.fill_to(50'000);
        const std::string args = f.event_args();
        state.ResumeTiming();
        Reply r = Dispatcher::run(kSave, args, "main", f.app);  // 50,001 rows -> cleanup
        if (!r.ok()) state.SkipWithError(r.text().c_str());
    }
    state.counters["rows_after"] = static_cast<double>(f.rows());
}

}  // namespace

BENCHMARK(BM_OrdinaryInsert)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_CleanupInsert)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
