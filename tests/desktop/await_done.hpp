// Waiting in a test for an operation that answers through a callback: started with a bare
// application context (no pool: continuations run on threads of their own) and awaited, bounded.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace velmora::testing {

inline AppContext& bare_app() {
    static AppContext app;
    return app;
}

// The answer `start` hands to its callback; an error when none comes within `bound`.
template <class T, class Start>
Result<T> await_done(Start start, std::chrono::milliseconds bound = std::chrono::milliseconds(60'000)) {
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    start([answer](Result<T> r) { answer->set_value(std::move(r)); });
    if (future.wait_for(bound) != std::future_status::ready) return Err{"keine Antwort in der Frist"};
    return future.get();
}

}  // namespace velmora::testing
