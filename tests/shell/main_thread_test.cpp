// The main-thread hop: functions posted from other threads run later, on the loop's thread, in order.
#include "shell/main_thread.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(MainThreadHop, PostedFunctionsRunOnTheLoopThreadInOrderAndNeverInline) {
    // Comes before any on_main_thread() check, as it makes the test's thread the one that counts
    // as main.
    remember_main_thread();
    EXPECT_TRUE(on_main_thread());

    // Needs no lock: the posted functions write it on this thread, not on the worker.
    std::vector<int> ran;
    std::vector<bool> on_main;
    post_to_main([&] { ran.push_back(0); });
    EXPECT_TRUE(ran.empty()) << "a post from the main thread must not run inline";

    std::thread worker([&] {
        EXPECT_FALSE(on_main_thread());
        for (int i = 1; i <= 3; ++i)
            post_to_main([&, i] {
                ran.push_back(i);
                on_main.push_back(on_main_thread());
            });
    });
    // With the worker finished, all three of its posts are queued behind the 0 before the loop
    // first turns, which fixes the expected order.
    worker.join();

    // Iterates without blocking, so a lost post ends in a failed comparison after five seconds
    // rather than a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ran.size() < 4 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    // Three entries, not four: the function that pushes 0 does not record its thread.
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace velmora
