// Shared fixture of the context tests: a real database file in a fresh temp directory, an
// AppContext with the Database registered, and helpers to run commands through their adapters.
#pragma once

#include "context/context_commands.hpp"
#include "core/command.hpp"
#include "db/database.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace velmora::testing_context {

using velmora::testing::TempDir;

class ContextDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open(dir.path() / "velmora.db");
        ASSERT_TRUE(opened.ok()) << opened.error();
        db = *opened;
        app.services.put<Database>(db);
    }

    // Runs a command adapter with a JSON argument object, the way the dispatcher does, waiting for a
    // deferred reply; argument errors reach the test as the ArgError the adapter throws.
    Reply call(Handler handler, const Json& args = Json::object(), std::string_view name = "test") {
        return call_in(app, handler, args, name);
    }
    static Reply call_in(AppContext& ctx, Handler handler, const Json& args, std::string_view name) {
        Call c{name, Args(name, args), "main", ctx};
        auto answered = std::make_shared<std::promise<Reply>>();
        auto later = answered->get_future();
        c.take_reply = [answered]() -> ReplyFn { return [answered](Reply r) { answered->set_value(std::move(r)); }; };
        Reply now = handler(c);
        return now.is_deferred() ? later.get() : now;
    }
    Json value(const Reply& r) {
        EXPECT_TRUE(r.ok()) << r.text();
        return r.ok() ? Json::parse(r.text()) : Json();
    }
    // The raw compact reply text, for checks of key order.
    std::string text(const Reply& r) {
        EXPECT_TRUE(r.ok()) << r.text();
        return r.text();
    }
    void exec(const std::string& sql) {
        auto conn = db->lock();
        ASSERT_TRUE(conn.ok());
        auto st = conn->get().exec(sql);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    TempDir dir;
    AppContext app;
    std::shared_ptr<Database> db;
};

}  // namespace velmora::testing_context
