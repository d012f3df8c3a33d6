// A plugin router on recording fakes for unit tests: replies are collected, and work the router
// hands to the main thread waits in `deferred` until the test runs it (or drops it).
#pragma once

#include "shell/fakes.hpp"
#include "shell/plugin_router.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct RouterHarness {
    RecordingSink events;
    FakeLauncher launcher;
    FakeDialogs dialogs;
    std::vector<std::function<void()>> deferred;
    PluginRouter router{events, launcher, dialogs,
                        [this](std::function<void()> fn) { deferred.push_back(std::move(fn)); }};

    // Calls and collects the replies; deferred work runs only when run_deferred() is called.
    std::vector<Reply> replies;
    void call(std::string_view name, const std::string& args) {
        router.handle(name, args, [this](Reply r) { replies.push_back(std::move(r)); });
    }
    void run_deferred() {
        auto now = std::move(deferred);
        deferred.clear();
        for (auto& fn : now) fn();
    }
    const Reply& last() const { return replies.back(); }
};

}  // namespace velmora::testing
