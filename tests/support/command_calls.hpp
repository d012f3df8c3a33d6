// CommandCalls: a test's AppContext and its commands run in it exactly as the dispatcher runs them
// (argument errors and faults become error replies), with the reply of a call that must succeed
// and the error text of one that must fail.
#pragma once

#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora::testing {

class CommandCalls {
protected:
    Reply run(std::string_view name, Handler handler, const Json& args = Json::object()) {
        CommandEntry entry{name, RunMode::worker_pool, handler};
        return Dispatcher::run(entry, args.dump(), "main", app);
    }
    // The reply's JSON of a call that must succeed.
    Json ok(std::string_view name, Handler handler, const Json& args = Json::object()) {
        auto r = run(name, handler, args);
        EXPECT_TRUE(r.ok()) << name << ": " << r.text();
        return r.ok() ? Json::parse(r.text()) : Json();
    }
    // The error text of a call that must fail.
    std::string err(std::string_view name, Handler handler, const Json& args = Json::object()) {
        auto r = run(name, handler, args);
        EXPECT_FALSE(r.ok()) << name << " answered " << r.text();
        return r.ok() ? std::string() : r.text();
    }

    AppContext app;
};

}  // namespace velmora::testing
