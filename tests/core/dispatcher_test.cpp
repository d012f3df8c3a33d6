// Dispatcher over a small test table: exact matching, argument errors, exactly-once replies.
#include "core/dispatcher.hpp"
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora {
namespace {

struct Item {
    std::string id;
    std::optional<std::int64_t> count;
    // A missing `id` throws, a missing `count` becomes an empty optional. Optional does not mean
    // lenient: a count of `"1"` is still an error.
    static Item from_json(const Json& v) {
        FieldReader r(v);
        return Item{r.req<std::string>("id"), r.opt<std::int64_t>("count")};
    }
};

// `get` throws when the key is absent, null or of the wrong type, and the dispatcher turns that
// into the error reply, so the handler needs no checks of its own.
Reply echo_key(Call& c) { return Reply::value(Json(c.args.get<std::string>("key"))); }
// An absent limit and an explicit null both give 50.
Reply limit_default(Call& c) { return Reply::value(Json(c.args.opt<std::uint32_t>("limit").value_or(50))); }
Reply record_arg(Call& c) { return Reply::value(Json(c.args.get<Item>("item").id)); }
// Not an argument error, so it exercises the handling of an arbitrary exception.
Reply throws(Call&) { throw std::runtime_error("boom"); }
Reply sync_window(Call& c) { return Reply::value(Json(c.window)); }
Reply echo_json(Call& c) { return Reply::value(c.args.get<Json>("value")); }
// Answers 50 ms later from the pool's timer, holding no worker meanwhile.
Reply later_reply(Call& c) {
    // `defer()` runs now, while the lambda is built, and the lambda owns the result. It must not
    // touch `c`, as the call may be over when the timer fires.
    c.app.pool->post_after(std::chrono::milliseconds(50), [reply = c.defer()] { reply(Reply::value(Json("spät"))); });
    return Reply::deferred();
}
// The reply slot is destroyed at once without an answer, and the dispatcher has to reply in its
// place.
Reply dropped_reply(Call& c) {
    (void)c.defer();
    return Reply::deferred();
}

// `echo_json` is entered under both run modes so that deep arguments can be sent through the
// worker path and the main-thread path.
const CommandEntry kTable[] = {
    {"get_setting", RunMode::worker_pool, &echo_key},
    {"list_sessions", RunMode::worker_pool, &limit_default},
    {"save_item", RunMode::worker_pool, &record_arg},
    {"explode", RunMode::worker_pool, &throws},
    {"get_current_version", RunMode::main_thread, &sync_window},
    {"ide_call", RunMode::worker_pool, &limit_default},
    {"echo_json", RunMode::worker_pool, &echo_json},
    {"sync_json", RunMode::main_thread, &echo_json},
    {"later_reply", RunMode::worker_pool, &later_reply},
    {"dropped_reply", RunMode::worker_pool, &dropped_reply},
};

class DispatcherTest : public ::testing::Test {
protected:
    // Makes the callback look like a plain call by waiting on a future. A second reply would make
    // `set_value` throw, as a promise can be set only once.
    Reply call(std::string_view name, std::string args, bool* routed = nullptr) {
        std::promise<Reply> p;
        auto f = p.get_future();
        bool r = dispatcher.invoke(name, std::move(args), "main", [&p](Reply rep) { p.set_value(std::move(rep)); });
        if (routed) *routed = r;
        // For an unknown name the callback is not expected to run, so waiting on the future would
        // hang.
        if (!r) return Reply::error("<not routed>");
        return f.get();
    }
    // Declared before the dispatcher, which is built from the pool and the context. Members are
    // destroyed in reverse order, so the dispatcher goes first.
    WorkerPool pool{2, 4};
    AppContext app;
    Dispatcher dispatcher{kTable, pool, app};
};

TEST_F(DispatcherTest, MatchesWholeNamesExactly) {
    struct Case {
        std::string_view name;
        bool routed;
    };
    // Neither case, blanks nor prefixes are forgiven. The last name is the 8 letters of `ide_call`
    // plus a NUL byte; a comparison as C strings would stop at the NUL and wrongly match.
    const Case cases[] = {
        {"get_current_version", true},
        {"Get_current_version", false},
        {"get_current_version ", false},
        {"get_current_versio", false},
        {"get_current", false},
        {"get_current_version_x", false},
        {"ide_call", true},
        {"", false},
        {std::string_view("ide_call\0", 9), false},
    };
    for (const auto& c : cases) {
        bool routed = false;
        call(c.name, "{}", &routed);
        EXPECT_EQ(routed, c.routed) << c.name;
    }
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        std::string_view cmd;
        std::string args;
        bool ok;
        std::string text;
    };
    // Key names are case-sensitive, so `Key` leaves `key` missing, and a null counts as missing
    // too. Extra keys are ignored. An error inside a record is reported under the argument, as
    // with `item`, whose inner `count` is not named.
    const Case cases[] = {
        {"get_setting", R"({"key":"a"})", true, R"("a")"},
        {"get_setting", R"({"Key":"a"})", false,
         "invalid args `key` for command `get_setting`: missing required key `key`"},
        {"get_setting", R"({"key":null})", false,
         "invalid args `key` for command `get_setting`: missing required key `key`"},
        {"get_setting", R"({"key":5})", false,
         "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string"},
        {"list_sessions", "{}", true, "50"},
        {"list_sessions", R"({"limit":null})", true, "50"},
        {"list_sessions", R"({"limit":7,"extra":[1]})", true, "7"},
        {"list_sessions", R"({"limit":"5"})", false,
         "invalid args `limit` for command `list_sessions`: invalid type: string \"5\", expected u32"},
        {"list_sessions", R"({"limit":-1})", false,
         "invalid args `limit` for command `list_sessions`: invalid value: integer `-1`, expected u32"},
        {"save_item", R"({"item":{"id":"x"}})", true, R"("x")"},
        {"save_item", R"({"item":{"count":1}})", false,
         "invalid args `item` for command `save_item`: missing field `id`"},
        {"save_item", R"({"item":{"id":"x","count":"1"}})", false,
         "invalid args `item` for command `save_item`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        Reply r = call(c.cmd, c.args);
        EXPECT_EQ(r.ok(), c.ok) << c.args;
        EXPECT_EQ(r.text(), c.text) << c.args;
    }
}

// `levels` nested arrays around 1, e.g. 2 -> [[1]].
std::string nested_array(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST_F(DispatcherTest, ArgumentsNestedPastTheLimitAreRefusedForTheirKey) {
    const std::string refused = "recursion limit exceeded";
    struct Case {
        std::string_view cmd;
        std::string args;
        bool ok;
        std::string text;
    };
    // An object is a level like an array: `{"a":` around 127 arrays makes 128 and passes, around
    // 128 it makes 129 and is refused.
    const Case cases[] = {
        // 128 levels pass; 129 (as array, as object, or inside a record field) do not.
        {"echo_json", R"({"value":)" + nested_array(128) + "}", true, nested_array(128)},
        {"echo_json", R"({"value":)" + nested_array(129) + "}", false,
         "invalid args `value` for command `echo_json`: " + refused},
        {"echo_json", R"({"value":{"a":)" + nested_array(127) + "}}", true, R"({"a":)" + nested_array(127) + "}"},
        {"echo_json", R"({"value":{"a":)" + nested_array(128) + "}}", false,
         "invalid args `value` for command `echo_json`: " + refused},
        {"save_item", R"({"item":{"id":"x","extra":)" + nested_array(128) + "}}", false,
         "invalid args `item` for command `save_item`: " + refused},
        // A deep value under a key the command does not read is ignored like any unknown key.
        {"get_setting", R"({"key":"k","other":)" + nested_array(5000) + "}", true, R"("k")"},
        // Far past the limit: answered, not a stack overflow (sync and async paths).
        {"echo_json", R"({"value":)" + nested_array(60000) + "}", false,
         "invalid args `value` for command `echo_json`: " + refused},
        {"sync_json", R"({"value":)" + nested_array(60000) + "}", false,
         "invalid args `value` for command `sync_json`: " + refused},
    };
    for (const auto& c : cases) {
        Reply r = call(c.cmd, c.args);
        // Only the first 40 characters are shown on failure, since the longest arguments run to
        // more than 120,000.
        EXPECT_EQ(r.ok(), c.ok) << c.args.substr(0, 40);
        EXPECT_EQ(r.text(), c.text) << c.args.substr(0, 40);
    }
}

TEST_F(DispatcherTest, ThrowingHandlerAnswersAnErrorAndPoolSurvives) {
    Reply r = call("explode", "{}");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text().find("boom"), std::string::npos);
    // The exception must not have ended the worker: a later command on the same pool still gets
    // its answer.
    EXPECT_TRUE(call("list_sessions", "{}").ok());
}

TEST_F(DispatcherTest, SynchronousCommandAnswersBeforeReturning) {
    bool answered = false;
    std::thread::id where;
    // The callback may write to plain local variables because it runs inside `invoke`, on the
    // calling thread; the checks below prove both.
    ASSERT_TRUE(dispatcher.invoke("get_current_version", "{}", "chat-detached", [&](Reply r) {
        answered = true;
        where = std::this_thread::get_id();
        EXPECT_EQ(r.text(), R"("chat-detached")");
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(DispatcherTest, DeferredRepliesArriveLaterAndADroppedOneStillAnswers) {
    // `later_reply` posts to the timer of this pool, so the context has to point to it before the
    // call.
    app.pool = &pool;
    // Replies hold JSON text, hence the quotes around the string.
    EXPECT_EQ(call("later_reply", "{}").text(), "\"spät\"");
    Reply dropped = call("dropped_reply", "{}");
    EXPECT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.text(), "Befehl `dropped_reply` wurde abgebrochen");
    // The blocking form waits for the deferred answer.
    EXPECT_EQ(
        Dispatcher::run(CommandEntry{"later_reply", RunMode::worker_pool, &later_reply}, "{}", "main", app).text(),
        "\"spät\"");
    // Without a dispatcher's reply slot a handler cannot defer: an internal error, not a hang.
    Call bare{"later_reply", Args("later_reply", Json::object()), "main", app};
    EXPECT_THROW(later_reply(bare), std::logic_error);
}

TEST(WorkerPoolTest, GrowsWhenAllWorkersBlockAndDroppedTasksStillAnswer) {
    std::atomic<int> done{0};
    std::promise<void> release;
    // A shared future lets all four tasks wait on the same signal, each through its own copy.
    std::shared_future<void> gate = release.get_future().share();
    {
        // Starts with 2 workers and may grow to 8.
        WorkerPool pool(2, 8);
        for (int i = 0; i < 4; ++i) pool.post([gate] { gate.wait(); });
        std::promise<void> quick;
        pool.post([&] { quick.set_value(); });
        // Four blocked tasks on two initial workers: the quick one still runs because the pool grew.
        EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // Four workers are stuck at the gate, so at least a fifth was needed for the quick task.
        EXPECT_GE(pool.worker_count(), 5u);
        // Must happen before the block ends, because the blocked tasks could not finish otherwise.
        // For the same reason the checks above use EXPECT: an ASSERT would return early and skip
        // the release.
        release.set_value();
        // Posted right before the pool is destroyed, so it may still be queued at that moment. The
        // check after the block requires that the destructor let it run.
        pool.post([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 1);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The numbers are built as signed 64-bit values, so the range check has to work for signed storage
// too. A bare cast would turn 300 into 44 and 2^40 into 0 without notice; both must throw, while
// 255 just fits.
TEST(ParseValueTest, UnsignedTargetsRejectOutOfRangeSignedValues) {
    EXPECT_EQ(parse_value<std::uint8_t>(Json(std::int64_t{255})), 255);
    EXPECT_THROW(parse_value<std::uint8_t>(Json(std::int64_t{300})), ShapeError);
    EXPECT_THROW(parse_value<std::uint32_t>(Json(std::int64_t{1} << 40)), ShapeError);
}

}  // namespace
}  // namespace velmora
