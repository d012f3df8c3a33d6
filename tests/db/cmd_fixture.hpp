// Command-path fixture: the Database registered as a service, commands run exactly as the
// dispatcher runs them (argument errors and faults become error replies).
#pragma once

#include "db/checkpoint_commands.hpp"
#include "db/message_commands.hpp"
#include "db/monitor_commands.hpp"
#include "db/project_commands.hpp"
#include "db/session_commands.hpp"
#include "db/settings_commands.hpp"
#include "db_fixture.hpp"
#include "support/command_calls.hpp"

#include <string>

namespace velmora::testing {

class CmdTest : public DbTest, public CommandCalls {
protected:
    void SetUp() override {
        DbTest::SetUp();
        app.services.put<Database>(db);
    }

    Json new_session(const std::string& title, const Json& working_dir = nullptr) {
        Json args = {{"title", title}};
        if (!working_dir.is_null()) args["workingDir"] = working_dir;
        return ok("create_session", &cmd_create_session, args);
    }
};

}  // namespace velmora::testing
