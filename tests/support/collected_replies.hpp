// Command replies collected from the dispatcher: they arrive on pool (and loop) threads, possibly
// after a failed test has left its scope, so the collection is shared state held by each reply.
#pragma once

#include "core/command.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct CollectedReplies {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Reply>> got;

    // The reply function for one call, recorded under `name`.
    static ReplyFn slot(std::shared_ptr<CollectedReplies> self, std::string name) {
        return [self, name = std::move(name)](Reply r) {
            std::lock_guard lock(self->m);
            self->got.emplace_back(name, std::move(r));
            self->cv.notify_all();
        };
    }
    bool wait_for_count(std::size_t n, std::chrono::milliseconds bound) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, bound, [&] { return got.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard lock(m);
        return got.size();
    }
    // The replies from index `from` on.
    std::vector<std::pair<std::string, Reply>> since(std::size_t from) {
        std::lock_guard lock(m);
        return {got.begin() + static_cast<std::ptrdiff_t>(std::min(from, got.size())), got.end()};
    }
};

}  // namespace velmora::testing
