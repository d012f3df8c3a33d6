// The program's own command table and dispatcher with a knowledge server that accepts and never
// answers: a hundred hanging knowledge calls leave every other command served at once, and each
// knowledge call is still answered with its usual reply once the server goes away.
#include "app/command_table.hpp"
#include "command_support.hpp"
#include "core/worker_pool.hpp"
#include "silent_server.hpp"
#include "support/collected_replies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Replies = testing::CollectedReplies;

struct KnowledgeCall {
    const char* name;
    const char* args;
};

// Every knowledge command that talks to the server, with valid arguments.
const KnowledgeCall kServerCalls[] = {
    {"get_tool_hints", R"({"tool":"Bash","command":"git status"})"},
    {"format_tool_hints", R"({"tool":"Read","command":"src/main.rs"})"},
    {"search_knowledge", R"({"query":"docker"})"},
    {"get_knowledge", R"({"id":7})"},
    {"save_knowledge", R"({"entry":{"category":"c","title":"t","content":"x"}})"},
    {"get_knowledge_categories", "{}"},
    {"get_recent_knowledge", R"({"limit":3})"},
    {"test_knowledge_connection", "{}"},
    {"get_session_hints", R"({"projectName":"velmora"})"},
    {"auto_save_error_pattern", R"({"errorHash":"h","errorMessage":"m","tool":"Bash","occurrenceCount":3})"},
};

TEST(UnreachableCommandPool, HangingKnowledgeCallsLeaveOtherCommandsServed) {
    // 127.0.0.2:3306 must be private to this run: only inside run-with-mariadb.sh.
    if (!std::getenv("CLAUDE_MYSQL_HOST")) GTEST_SKIP() << "needs the private network namespace";
    kbtest::SilentServer server("127.0.0.2", 3306);
    kbtest::EnvOverride host("CLAUDE_MYSQL_HOST", "127.0.0.2");

    WorkerPool pool{8, 64};  // the program's command pool
    AppContext app;
    app.pool = &pool;
    Dispatcher dispatcher(command_table(), pool, app);
    auto knowledge = std::make_shared<Replies>();

    constexpr std::size_t kCalls = 100;
    for (std::size_t i = 0; i < kCalls; ++i) {
        const auto& c = kServerCalls[i % std::size(kServerCalls)];
        ASSERT_TRUE(dispatcher.invoke(c.name, c.args, "main", knowledge->slot(knowledge, c.name)));
    }
    const auto deadline = Clock::now() + 10s;
    while (server.accepted() < 16 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_GE(server.accepted(), 16) << "the knowledge calls never reached the server";

    // Unrelated commands while the knowledge calls hang (no guard-rail service is registered here,
    // so get_blocked_patterns answers its missing-service error: only how soon it answers counts).
    for (const char* name : {"extract_message_keywords", "get_kb_session_status", "get_blocked_patterns"}) {
        auto other = std::make_shared<Replies>();
        const auto start = Clock::now();
        ASSERT_TRUE(dispatcher.invoke(name, R"({"message":"Docker Frage"})", "main", other->slot(other, name)));
        EXPECT_TRUE(other->wait_for_count(1, 100ms)) << name << " waited behind the knowledge calls";
        EXPECT_LT(Clock::now() - start, 100ms) << name;
    }
    {
        std::lock_guard lock(knowledge->m);
        for (const auto& [name, reply] : knowledge->got)
            EXPECT_EQ(name, "get_session_hints") << "answered before the server went away: " << reply.text();
    }

    // The server goes away: every hanging and queued call ends with its usual answer.
    server.stop();
    ASSERT_TRUE(knowledge->wait_for_count(kCalls, 60s)) << knowledge->got.size() << " of " << kCalls;
    std::map<std::string, int> answered;
    for (const auto& [name, reply] : knowledge->got) {
        ++answered[name];
        if (name == "get_session_hints") {
            // A connection failure or time-out is no hint, not an error.
            EXPECT_TRUE(reply.ok()) << reply.text();
            EXPECT_EQ(reply.text(), "\"\"");
            continue;
        }
        ASSERT_FALSE(reply.ok()) << name << ": " << reply.text();
        if (name == "test_knowledge_connection")
            EXPECT_EQ(reply.text().rfind("Verbindungsfehler: ", 0), 0u) << reply.text();
        else EXPECT_EQ(reply.text().find("Verbindungsfehler"), std::string::npos) << name << ": " << reply.text();
        EXPECT_FALSE(reply.text().empty());
        for (const char* foreign : {"abgebrochen", "Interner Fehler", "invalid args"})
            EXPECT_EQ(reply.text().find(foreign), std::string::npos) << name << ": " << reply.text();
    }
    for (const auto& c : kServerCalls) EXPECT_EQ(answered[c.name], 10) << c.name;
}

}  // namespace
}  // namespace velmora
