// Operations that answer later: the continuation type they take, and waiting for one on the
// calling thread.
#pragma once

#include "core/result.hpp"

#include <functional>
#include <future>
#include <memory>

namespace velmora::bridge {

template <class T>
using Done = std::function<void(Result<T>)>;

// Runs start(done) and waits on the calling thread until done was called (or dropped uncalled).
template <class T, class Start>
Result<T> wait_for_result(Start&& start) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    // A continuation dropped uncalled (its pool stopped) breaks the promise.
    start(Done<T>([promise](Result<T> r) { promise->set_value(std::move(r)); }));
    try {
        return future.get();
    } catch (const std::future_error&) {
        return Err{"Vorgang abgebrochen"};
    }
}

}  // namespace velmora::bridge
