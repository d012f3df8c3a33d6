// Benchmark: load_messages through the real command path (arguments, lock, query, row mapping, JSON
// reply) for sessions of 1,000 to 10,000 messages of ~1.5 KB (10,000 ≈ 15 MB). Reports median and
// p95 over repetitions and the fitted complexity (expected: linear in the messages).
#include "core/dispatcher.hpp"
#include "db/message_commands.hpp"
#include "db/store.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

using namespace velmora;

namespace {

struct Fixture {
    std::filesystem::path dir;
    std::shared_ptr<Database> db;
    AppContext app;
    std::map<int, std::string> session_of;  // message count -> session id

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-bench-db-XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, which is why it needs a writable
        // string.
        dir = mkdtemp(tmpl.data());
        db = Database::open(dir / "velmora.db").value();
        app.services.put<Database>(db);
        // These sizes must cover the Arg values at the bottom: an unlisted size would make
        // operator[] in BM_LoadMessages insert an empty session id.
        for (int n : {1000, 2500, 5000, 10000}) session_of[n] = make_session(n);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Holds the database lock throughout and wraps the inserts in one transaction, which spares a
    // commit for each of up to 10,000 rows.
    std::string make_session(int n) {
        auto g = db->lock();
        auto& c = **g;
        Session s;
        s.id = store::new_uuid_v4();
        s.title = "bench";
        s.created_at = s.updated_at = "2026-04-27T10:00:00+02:00";
        (void)store::insert_session(c, s);
        (void)c.exec("BEGIN");
        // Newlines, quotes and umlauts make the JSON reply do real escaping work. The loop stops
        // at the first whole line that reaches 1,500 bytes, not characters.
        std::string body;
        for (int i = 0; body.size() < 1500; ++i) body += "Zeile " + std::to_string(i) + ": äöü Text mit \"Zitat\"\n";
        for (int i = 0; i < n; ++i) {
            char ts[40];
            // Times rise by one second per message: i = 3661 gives 01:01:01.661. Even 10,000
            // messages stay within one day, so the hours do not wrap and the order holds.
            std::snprintf(ts, sizeof ts, "2026-04-27T%02d:%02d:%02d.%03dZ", i / 3600 % 24, i / 60 % 60, i % 60,
                          i % 1000);
            (void)store::save_message(
                c, {store::new_uuid_v4(), s.id, i % 2 ? "assistant" : "user", body, "opus", std::nullopt, ts});
        }
        (void)c.exec("COMMIT");
        return s.id;
    }
};

Fixture& fixture() {
    // Built on first use and shared by all sizes and repetitions, so the filling is paid once and
    // stays outside the timed loop.
    static Fixture f;
    return f;
}

// Gets one value per repetition, each already an average over its iterations. For 20 repetitions
// the index is 0.95 * 20 = 19, the largest value; the min keeps the index inside the list.
double p95(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[std::min(s.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(s.size())))];
}

void BM_LoadMessages(benchmark::State& state) {
    auto& f = fixture();
    const int n = static_cast<int>(state.range(0));
    const std::string args = R"({"sessionId":")" + f.session_of[n] + R"("})";
    const CommandEntry entry{"load_messages", RunMode::worker_pool, &cmd_load_messages};
    std::size_t bytes = 0;
    for (auto _ : state) {
        Reply r = Dispatcher::run(entry, args, "main", f.app);
        if (!r.ok()) state.SkipWithError(r.text().c_str());
        bytes = r.text().size();
        benchmark::DoNotOptimize(bytes);
    }
    // Size of the last reply in units of 10^6 bytes, to set the times against the data moved.
    state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
    state.SetComplexityN(n);
}

}  // namespace

// Five iterations in 20 repetitions give the median and p95 their 20 values; only the aggregates
// are printed. The linear fit relies on the message count passed to SetComplexityN.
BENCHMARK(BM_LoadMessages)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p95", p95)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
