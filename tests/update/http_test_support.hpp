// Waiting for the update client's asynchronous requests in tests: one request run to its end on a
// loop of the test's own, and a deferred outcome handed from the loop thread to the test.
#pragma once

#include "update/http_client.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace update_test {

// The outcome of a call that answers on another thread, waited for with a deadline.
template <class T>
class Outcome {
public:
    std::function<void(T)> callback() {
        return [state = state_](T value) {
            std::lock_guard lock(state->mutex);
            if (!state->set) {
                state->set = true;
                state->promise.set_value(std::move(value));
            }
        };
    }
    T wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto future = state_->promise.get_future();
        if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no answer in time");
        return future.get();
    }

private:
    struct State {
        std::mutex mutex;
        bool set = false;
        std::promise<T> promise;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Polls `condition` until it holds or `limit` passes.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// GET `url` into `sink` (which must outlive the call) and wait for the end.
inline std::optional<velmora::HttpFailure> fetch(const velmora::RegistryHttpClient& client,
                                                 const std::shared_ptr<velmora::HttpLoop>& loop, std::string_view url,
                                                 velmora::HttpBodySink& sink, velmora::HttpGetOptions options = {}) {
    Outcome<std::optional<velmora::HttpFailure>> outcome;
    client.get(loop, url, std::shared_ptr<velmora::HttpBodySink>(&sink, [](velmora::HttpBodySink*) {}),
               std::move(options), outcome.callback());
    return outcome.wait();
}

}  // namespace update_test
