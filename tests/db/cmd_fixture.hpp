// Command-path fixture: the Database registered as a service, commands run exactly as the
// dispatcher runs them (argument errors and faults become error replies).
#pragma once

#include "core/dispatcher.hpp"
#include "db/db_commands.hpp"
#include "db_fixture.hpp"

#include <string>

namespace velmora::testing {

class CmdTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        app.services.put<Database>(db);
    }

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

    Json new_session(const std::string& title, const Json& working_dir = nullptr) {
        Json args = {{"title", title}};
        if (!working_dir.is_null()) args["workingDir"] = working_dir;
        return ok("create_session", &cmd_create_session, args);
    }

    AppContext app;
};

}  // namespace velmora::testing
