// The pauses of the chat pipeline (200 ms after a daemon start, 500 ms before a local query or the
// sticky context, 500 ms after each flushed row) run on the runtime's timer: on a pool of a single worker, a task posted
// during a pause runs before the paused command goes on.
#include "bridge/pipeline_support.hpp"
#include "core/worker_pool.hpp"

#include <atomic>
#include <future>

namespace bridge_test {
namespace {

using Clock = std::chrono::steady_clock;

// A pool of exactly one worker, so a held worker shows at once; leaked like the world's other
// parts (detached readers may still reach the context).
velmora::WorkerPool& single_worker_pool() { return *new velmora::WorkerPool(1, 1); }

// Posts a task to `pool` and returns when it ran (bounded).
Clock::time_point probe(velmora::WorkerPool& pool) {
    auto ran = std::make_shared<std::promise<Clock::time_point>>();
    auto at = ran->get_future();
    pool.post([ran] { ran->set_value(Clock::now()); });
    EXPECT_EQ(at.wait_for(kWait), std::future_status::ready);
    return at.valid() && at.wait_for(0s) == std::future_status::ready ? at.get() : Clock::time_point::max();
}

struct ReplyWatch {
    std::promise<std::pair<velmora::Reply, Clock::time_point>> promise;
    std::future<std::pair<velmora::Reply, Clock::time_point>> future = promise.get_future();
    velmora::ReplyFn fn() {
        return [this](velmora::Reply r) { promise.set_value({std::move(r), Clock::now()}); };
    }
};

struct StartCase {
    const char* name;
    velmora::Handler handler;
    Json args;
    const char* request;  // the request line the command writes after its pause
    void (*arrange)(BridgeWorld&) = nullptr;
};

TEST(TimerPause, CommandsThatStartTheDaemonWaitWithoutHoldingTheWorker) {
    const StartCase cases[] = {
        {"send_message", &velmora::cmd_send_message, {{"message", "Hallo"}}, "message"},
        {"set_model", &velmora::cmd_set_model, {{"model", "haiku"}}, "set-model"},
        {"set_agent_mode", &velmora::cmd_set_agent_mode, {{"mode", "experten"}}, "set-mode"},
        {"local_query", &velmora::cmd_local_query, {{"message", "2+2?"}}, "local-query"},
        {"init_sticky_context", &velmora::cmd_init_sticky_context, Json::object(), "set-context",
         [](BridgeWorld& w) { add_sticky(w, "user_info", "Jan"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeWorld w;
        if (c.arrange) c.arrange(w);
        auto& pool = single_worker_pool();
        w.app->pool = &pool;
        velmora::CommandEntry entry{c.name, velmora::RunMode::worker_pool, c.handler};
        ReplyWatch reply;
        pool.post([&, fn = reply.fn()] { velmora::Dispatcher::run(entry, c.args.dump(), "main", *w.app, fn); });

        // The connection is made on the worker; the settle pause follows it.
        ASSERT_TRUE(w.log.wait_for("✅ UDS-Verbindung hergestellt")) << w.log.dump();
        Clock::time_point probed = probe(pool);
        ASSERT_EQ(reply.future.wait_for(kWait), std::future_status::ready);
        auto [answer, answered] = reply.future.get();
        EXPECT_TRUE(answer.ok()) << answer.text();
        EXPECT_LT(probed, answered) << "the worker was held through the pause";
        EXPECT_FALSE(wait_request_lines(w, c.request).empty());
    }
}

TEST(TimerPause, AFlushHoldsNoWorkerBetweenItsRows) {
    BridgeWorld w;
    auto& pool = single_worker_pool();
    w.app->pool = &pool;
    for (const char* m : {"eins", "zwei", "drei"})
        ASSERT_TRUE(run_command(*w.app, &velmora::cmd_queue_message, "queue_message", {{"message", m}}).ok());
    FakeDaemonEnd daemon(*w.state);
    velmora::CommandEntry entry{"flush_offline_queue", velmora::RunMode::worker_pool,
                                &velmora::cmd_flush_offline_queue};
    ReplyWatch reply;
    Clock::time_point started = Clock::now();
    pool.post([&, fn = reply.fn()] { velmora::Dispatcher::run(entry, "{}", "main", *w.app, fn); });

    std::vector<Clock::time_point> probes, lines;
    for (const char* m : {"eins", "zwei", "drei"}) {
        EXPECT_EQ(Json::parse(daemon.read_line())["message"], m);
        lines.push_back(Clock::now());
        probes.push_back(probe(pool));
    }
    ASSERT_EQ(reply.future.wait_for(kWait), std::future_status::ready);
    auto [answer, answered] = reply.future.get();
    EXPECT_EQ(answer.text(), "3");
    // Each probe ran in the pause after its row, before the next row (or the reply) went out.
    EXPECT_LT(probes[0], lines[1]);
    EXPECT_LT(probes[1], lines[2]);
    EXPECT_LT(probes[2], answered);
    // The pauses themselves still happen: three of 500 ms.
    EXPECT_GE(answered - started, 1500ms);
}

}  // namespace
}  // namespace bridge_test
