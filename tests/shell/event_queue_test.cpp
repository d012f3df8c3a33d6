// The event FIFO: any thread emits without waiting, the main thread drains in order.
#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Stands in for the main loop: wake-ups are collected and run when the test says so.
struct FakeMainLoop {
    // Guards pending: producer threads push through post() while another thread takes the list in
    // run_pending().
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(fn));
    }
    // Takes the whole list under the lock but runs it after the lock is released. A function may
    // lead back to post(), as when a listener emits, and holding this non-recursive mutex
    // meanwhile would deadlock. Anything posted during the run lands in the emptied pending and
    // waits for the next call.
    void run_pending() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(pending);
        }
        for (auto& fn : now) fn();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return pending.size();
    }
};

TEST(EventQueue, KeepsEachProducersOrderAcrossThreads) {
    FakeMainLoop loop;
    // Has no lock of its own: the drainer thread appends while it runs, and the test thread
    // touches the vector again after joining it.
    std::vector<QueuedEvent> delivered;
    EventQueue queue([&](std::function<void()> fn) { loop.post(std::move(fn)); },
                     [&](const QueuedEvent& e) { delivered.push_back(e); });

    constexpr int kProducers = 4, kPerProducer = 500;
    std::atomic<bool> stop{false};
    // Drains while the producers are still emitting, so emits and deliveries overlap instead of
    // following one another.
    std::thread drainer([&] {
        while (!stop) loop.run_pending();
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                EXPECT_TRUE(queue.emit_raw("p" + std::to_string(p), std::to_string(i)));
        });
    for (auto& t : producers) t.join();
    // The order matters here. Producers are joined first, so no event can arrive later; then the
    // drainer is stopped and joined, so delivered has a single user again. The last run_pending()
    // picks up a wake-up posted after the drainer's final pass.
    stop = true;
    drainer.join();
    loop.run_pending();

    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    std::map<std::string, int> next;
    // A missing key in next starts at 0, so the payloads of p0 must read 0, 1, 2 and so on up to
    // 499. Events of different producers may interleave freely, since each name has its own
    // counter.
    for (const auto& e : delivered) EXPECT_EQ(std::stoi(e.payload_json), next[e.name]++) << e.name;
}

TEST(EventQueue, OneWakeUpPerBurstAndNothingDeliveredBeforeTheDrain) {
    FakeMainLoop loop;
    std::vector<std::string> delivered;
    EventQueue queue([&](std::function<void()> fn) { loop.post(std::move(fn)); },
                     [&](const QueuedEvent& e) { delivered.push_back(e.name); },
                     [&] { delivered.push_back("<flush>"); });
    queue.emit_raw("a", "1");
    queue.emit_raw("b", "2");
    queue.emit_raw("c", "3");
    EXPECT_TRUE(delivered.empty());
    // Three emits, one posted function: the later two join the batch that the first wake-up will
    // drain.
    EXPECT_EQ(loop.count(), 1u);
    loop.run_pending();
    // The whole burst, then one flush: the windows get it in one call.
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c", "<flush>"}));
    queue.emit_raw("d", "4");  // after a drain, the next event wakes the loop again
    EXPECT_EQ(loop.count(), 1u);
}

TEST(EventQueue, InvalidNamesAreRefusedAndNeverDelivered) {
    FakeMainLoop loop;
    std::vector<std::string> delivered;
    EventQueue queue([&](std::function<void()> fn) { loop.post(std::move(fn)); },
                     [&](const QueuedEvent& e) { delivered.push_back(e.name); });
    // Non-ASCII is not refused as such: the emoji fails here, while the umlaut in the accepted
    // list passes.
    for (const char* bad : {"", "with space", "quote'", "semi;colon", "emoji-😀", "a\nb"})
        EXPECT_FALSE(queue.emit_raw(bad, "null")) << bad;
    for (const char* good : {"claude-text", "tool:start", "ns/evt_1", "umlaut-ä"})
        EXPECT_TRUE(queue.emit_raw(good, "null")) << good;
    loop.run_pending();
    EXPECT_EQ(delivered, (std::vector<std::string>{"claude-text", "tool:start", "ns/evt_1", "umlaut-ä"}));
}

TEST(EventQueue, EmitFromADeliveredListenerGoesToTheNextBatchWithoutDeadlock) {
    FakeMainLoop loop;
    std::vector<std::string> delivered;
    // Lets the listener reach the queue whose constructor it is passed to. It is set before the
    // first emit, and the listener reads it during run_pending(), so it is not null by then.
    EventQueue* self = nullptr;
    EventQueue queue([&](std::function<void()> fn) { loop.post(std::move(fn)); },
                     [&](const QueuedEvent& e) {
                         delivered.push_back(e.name);
                         if (e.name == "first") self->emit_raw("reaction", "null");
                     });
    self = &queue;
    queue.emit_raw("first", "null");
    queue.emit_raw("second", "null");
    loop.run_pending();
    // The reaction was emitted while first was being delivered, before second, yet it is absent
    // from this batch. Its own wake-up delivers it in the next run_pending().
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second"}));
    loop.run_pending();
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second", "reaction"}));
}

}  // namespace
}  // namespace velmora
