// Benchmark: the program's side of a streamed answer without the web view: daemon bytes in 8 KiB
// reads through the line splitter, the BridgeMessage decoder and the event handler into an event
// sink that only counts. Shows whether the native path could ever be the bottleneck, and that a
// single long line (no length limit) costs linear time however it is split.
#include "bridge/daemon_events.hpp"
#include "bridge/protocol.hpp"
#include "core/line_splitter.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace velmora;

namespace {

struct CountingSink : EventSink {
    std::size_t count = 0;
    bool emit_raw(std::string_view, std::string payload) override {
        count += !payload.empty();
        return true;
    }
};

std::string text_stream(int events) {
    std::string s;
    for (int i = 0; i < events; ++i)
        s += R"({"type":"event","event":"text","payload":{"text":"Ein Stück gestreamter Antwort. ","seq":)" +
             std::to_string(i) + "}}\n";
    return s;
}

void BM_TextEventsToSink(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    std::string stream = text_stream(events);
    CountingSink sink;
    AppContext app;
    app.events = &sink;
    bridge::BridgeConfig config;
    config.log = nullptr;
    auto claude = std::make_shared<bridge::ClaudeState>(config);
    for (auto _ : state) {
        LineSplitter splitter;
        auto on_line = [&](std::string_view line) {
            bridge::process_bridge_line(app, *claude, line);
            return true;
        };
        for (std::size_t at = 0; at < stream.size(); at += 8192)
            splitter.feed(std::string_view(stream).substr(at, 8192), on_line);
        splitter.finish(on_line);
    }
    state.SetItemsProcessed(state.iterations() * events);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_TextEventsToSink)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OneLongLine(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    std::string line = R"({"type":"event","event":"text","payload":{"text":")" + std::string(bytes, 'a') + "\"}}\n";
    for (auto _ : state) {
        LineSplitter splitter;
        std::size_t decoded = 0;
        auto on_line = [&](std::string_view l) {
            decoded += std::holds_alternative<bridge::BridgeMessage>(bridge::parse_bridge_message(l));
            return true;
        };
        for (std::size_t at = 0; at < line.size(); at += 8192)
            splitter.feed(std::string_view(line).substr(at, 8192), on_line);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    state.SetComplexityN(state.range(0));
}
// Up to 4 MiB: beyond that the time on this kind of machine is dominated by page faults of freshly
// mapped buffers (a bare std::string append of 16 MiB costs the same), not by the splitter.
BENCHMARK(BM_OneLongLine)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
