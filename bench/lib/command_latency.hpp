// Timing of commands through the real dispatcher for the load benchmarks: one call's reply time,
// and a command sampled repeatedly with its median, p95 and maximum printed.
#pragma once

#include "core/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::bench {

using namespace std::chrono_literals;

inline constexpr auto kReplyBound = 3000ms;  // a reply later than this counts as none

// Milliseconds from the call to its reply; kReplyBound when none came in time.
inline double timed_call(Dispatcher& dispatcher, const std::string& command, const std::string& args) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto wait = std::make_shared<Wait>();
    auto t0 = std::chrono::steady_clock::now();
    dispatcher.invoke(command, args, "main", [wait](Reply) {
        std::lock_guard lock(wait->m);
        wait->done = true;
        wait->cv.notify_all();
    });
    std::unique_lock lock(wait->m);
    if (!wait->cv.wait_for(lock, kReplyBound, [&] { return wait->done; }))
        return std::chrono::duration<double, std::milli>(kReplyBound).count();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Calls `command` up to `samples` times (stopping after two calls without a reply: a starved pool
// would only make every further sample wait) and prints its reply times.
inline void print_command_latency(Dispatcher& dispatcher, const char* command, const char* args, int samples) {
    const double bound = std::chrono::duration<double, std::milli>(kReplyBound).count();
    std::vector<double> ms;
    int unanswered = 0;
    for (int i = 0; i < samples; ++i) {
        const double t = timed_call(dispatcher, command, args);
        ms.push_back(t);
        if (t >= bound && ++unanswered >= 2) break;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-20s median %8.2f ms   p95 %8.2f ms   max %8.2f ms   no reply within %lld ms: %d of %zu\n", command,
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back(),
                static_cast<long long>(kReplyBound.count()), unanswered, ms.size());
}

}  // namespace velmora::bench
