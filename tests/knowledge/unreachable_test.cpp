// An unreachable or stuck knowledge server: a refused port, a silent listener, a server that
// stalls after login, and no host at all. Hints never hold a message back; commands fail with text.
#include "command_support.hpp"
#include "kb_server.hpp"
#include "silent_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using kbtest::EnvOverride;
using kbtest::run_command;
using kbtest::StdoutCapture;
using namespace knowledge;

// A listening socket that never accepts and never answers: connects complete in the kernel and
// then hear nothing.
class SilentListener {
public:
    // Nothing is thrown here: a failed socket() leaves fd_ at -1, which makes bind() fail as well,
    // so ok() covers socket, bind and listen in one answer. A test has to assert it first, or a
    // later timeout would prove nothing.
    explicit SilentListener(const char* ip) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3306);
        inet_pton(AF_INET, ip, &a.sin_addr);
        int one = 1;
        // Has to come before bind(): it lets the port be bound again while closed connections from
        // an earlier test still linger in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The backlog is what lets clients connect: the kernel completes the handshake and queues
        // them. A MySQL client then waits for the server's greeting, which is never sent.
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
    }
    ~SilentListener() { close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class Unreachable : public ::testing::Test {
protected:
    // Hint cache and session topic outlive a single test, so both are reset here; otherwise the
    // checks for an empty cache and for exact counters would depend on the test order.
    void SetUp() override {
        // 127.0.0.2 and 127.0.0.3 must be private to this run: only inside run-with-mariadb.sh.
        if (!std::getenv("CLAUDE_MYSQL_HOST")) GTEST_SKIP() << "needs the private network namespace";
        // Swallows whatever the reset prints, so that it cannot mix with the output the tests
        // compare exactly.
        StdoutCapture quiet;
        reset_session_topic();
        quiet.take();
        hint_cache().clear();
    }
    // Replaces the host alone; port, user and time bounds stay as the environment gives them.
    HintLookupConfig with_host(const char* host) {
        auto cfg = hint_config_from_env();
        cfg.settings.host = host;
        return cfg;
    }
    AppContext app;
};

// The same refused connection is taken through both paths: the hint lookups print a warning and
// still succeed, while the commands return an error result.
TEST_F(Unreachable, RefusedPortFailsTheLookupAndTheCommandsWithTheClientText) {
    const auto cfg = with_host("127.0.0.3");
    StdoutCapture out;
    EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string("CTX"), cfg), "CTX");
    auto session = fetch_session_hints(std::nullopt, cfg, hint_cache());
    const std::string printed = out.take();
    // rfind with start position 0 can match nowhere but at the beginning, so this is a "starts
    // with" test; the rest of the line is the client's own wording and is not pinned.
    EXPECT_EQ(printed.rfind("⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("127.0.0.3"), std::string::npos) << printed;
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value(), "");
    EXPECT_EQ(hint_cache().size(), 0u);  // a connection failure is not cached
    // The failed lookup still counts as a message: "Docker Frage" gives two keywords and one
    // message, with no hint shown. The session lookup does not raise the message count.
    EXPECT_EQ(kb_session_status(), "Keywords: 2 | Shown: 0 | Messages: 1 | Project: none");

    // The commands below are given no configuration, so the refusing host has to reach them
    // through the environment.
    EnvOverride host("CLAUDE_MYSQL_HOST", "127.0.0.3");
    ::testing::internal::CaptureStderr();
    auto test = run_command(app, "test_knowledge_connection", &cmd_test_knowledge_connection);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(test.ok());
    // The cause in German with the server it concerns; the client's English text is in the log.
    EXPECT_EQ(test.text().rfind("Verbindungsfehler: Verbindung abgelehnt: ", 0), 0u) << test.text();
    EXPECT_NE(test.text().find("(127.0.0.3:"), std::string::npos) << test.text();
    EXPECT_NE(log.find("ℹ️ MySQL-Verbindung: "), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.3"), std::string::npos) << log;
    auto recent = run_command(app, "get_recent_knowledge", &cmd_get_recent_knowledge);
    EXPECT_FALSE(recent.ok());
    // Both commands report the same cause, but the connection test puts "Verbindungsfehler: " in
    // front; cutting that prefix off must leave exactly the other command's text.
    EXPECT_EQ(recent.text(), test.text().substr(std::string("Verbindungsfehler: ").size()));
}

// An unset host and an empty one must give the same texts on every path.
TEST_F(Unreachable, NoHostConfiguredFailsBeforeAnyAttempt) {
    // The cast is needed because the braced list must deduce a single element type, and a bare
    // nullptr next to "" would not.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        EnvOverride host("CLAUDE_MYSQL_HOST", value);
        StdoutCapture out;
        // No configuration is passed, so the overridden environment applies. A message that came
        // without context gets none back: the result is nullopt, not an empty string.
        EXPECT_EQ(smart_hints_for_message("Docker", std::nullopt), std::nullopt);
        EXPECT_EQ(out.take(),
                  "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: Kein MySQL-Host konfiguriert (CLAUDE_MYSQL_HOST)\n");
        EXPECT_EQ(run_command(app, "test_knowledge_connection", &cmd_test_knowledge_connection).text(),
                  "Verbindungsfehler: Kein MySQL-Host konfiguriert (CLAUDE_MYSQL_HOST)");
        EXPECT_EQ(run_command(app, "save_knowledge", &cmd_save_knowledge,
                              R"({"entry":{"category":"c","title":"t","content":"x"}})")
                      .text(),
                  "Kein MySQL-Host konfiguriert (CLAUDE_MYSQL_HOST)");
        // The second pass expects the same output as the first, so session state must not carry
        // over from one host value to the next.
        reset_kb_session();
    }
}

TEST_F(Unreachable, EmptyUserIsRefusedBeforeAnyAttempt) {
    // Set but empty: the client library would log in as the operating-system user instead.
    kbtest::SilentServer server("127.0.0.2", 3306);
    // The host points at a server that is really listening, so a connection attempt would show up
    // in its accepted() count instead of merely failing.
    EnvOverride host("CLAUDE_MYSQL_HOST", "127.0.0.2"), user("CLAUDE_MYSQL_USER", "");
    const std::string refused = "Kein MySQL-Benutzer konfiguriert (CLAUDE_MYSQL_USER ist leer)";
    StdoutCapture out;
    EXPECT_EQ(smart_hints_for_message("Docker", std::nullopt), std::nullopt);
    auto session = run_command(app, "get_session_hints", &cmd_get_session_hints, R"({"projectName":null})");
    // The first warning belongs to the message lookup; the query line and the second warning
    // belong to the session lookup. With projectName null the query has no project word in front.
    EXPECT_EQ(out.take(), "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: " + refused +
                              "\n📋 Proaktive KB-Abfrage: 'fehler workaround aktiv'\n"
                              "⚠️ KB-Hints: DB-Verbindung fehlgeschlagen: " +
                              refused + "\n");
    EXPECT_TRUE(session.ok());
    // The command succeeds with an empty hint text, and its result is JSON, so an empty string
    // shows as two quote characters.
    EXPECT_EQ(session.text(), "\"\"");
    EXPECT_EQ(run_command(app, "test_knowledge_connection", &cmd_test_knowledge_connection).text(),
              "Verbindungsfehler: " + refused);
    EXPECT_EQ(run_command(app, "save_knowledge", &cmd_save_knowledge,
                          R"({"entry":{"category":"c","title":"t","content":"x"}})")
                  .text(),
              refused);
    EXPECT_EQ(run_command(app, "get_tool_hints", &cmd_get_tool_hints, R"({"tool":"Bash"})").text(), refused);
    // Checked last, so that it covers the hint lookups and all the commands above.
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(Unreachable, SilentListenerIsCutByTheThreeSecondDeadline) {
    SilentListener listener("127.0.0.2");
    ASSERT_TRUE(listener.ok());
    const auto cfg = with_host("127.0.0.2");
    StdoutCapture out;
    EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string("CTX"), cfg), "CTX");
    auto session = fetch_session_hints(std::string("velmora"), cfg, hint_cache());
    // Each of the two lookups runs into its own deadline and reports it, so this test takes about
    // six seconds. The project name leads the proactive query.
    EXPECT_EQ(out.take(),
              "⚠️ KB-Hints: DB-Timeout (3s)\n"
              "📋 Proaktive KB-Abfrage: 'velmora fehler workaround aktiv'\n"
              "⚠️ KB-Hints: DB-Timeout (3s)\n");
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value(), "");
    // A timeout must not be remembered as "no hints", or the lookup would stay empty after the
    // server recovers.
    EXPECT_EQ(hint_cache().size(), 0u);
}

TEST_F(Unreachable, ServerStallingAfterLoginIsCutByTheStatementBound) {
    // The server accepts the login, then the statement waits on a table lock that never lifts in time.
    auto cmd_cfg = knowledge_config_from_env();
    // Opened before the statement bounds are shortened below, so the lock holder keeps the
    // configured ones.
    auto holder = mysql::Connection::open(cmd_cfg.settings, cmd_cfg.bounds);
    ASSERT_TRUE(holder.ok()) << holder.error();
    // A WRITE lock makes other sessions' reads of the table wait until UNLOCK TABLES or the end of
    // this session, so holder has to stay open during both lookups.
    ASSERT_TRUE(holder->execute("LOCK TABLES knowledge WRITE").ok());

    auto cfg = hint_config_from_env();
    // One second keeps the test short; the lock is held until both lookups have returned, so the
    // bound has to end them.
    cfg.bounds.statement = std::chrono::seconds(1);
    cmd_cfg.bounds.statement = std::chrono::seconds(1);
    StdoutCapture out;
    EXPECT_EQ(smart_hints_for_message("Docker Frage", std::string("CTX"), cfg), "CTX");
    const std::string printed = out.take();
    auto search = search_knowledge(cmd_cfg, "Docker", std::nullopt, 20);
    // Released before the results are checked, because a failing ASSERT leaves the test at once.
    ASSERT_TRUE(holder->execute("UNLOCK TABLES").ok());

    EXPECT_EQ(printed.rfind("⚠️ KB-Hints Fehler (ignoriert): ", 0), 0u) << printed;
    // Prefix plus line break is what an empty cause would print; being longer proves that a cause
    // is named.
    EXPECT_GT(printed.size(), std::string("⚠️ KB-Hints Fehler (ignoriert): \n").size());
    ASSERT_FALSE(search.ok());
    EXPECT_FALSE(search.error().empty());
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using kbtest::EnvOverride;
using kbtest::run_command;

TEST(MariaDbSettings, PasswordWithAddressCharactersReachesTheServerAsOneField) {
    const char* special = std::getenv("KNOWLEDGE_TEST_SPECIAL_PASSWORD");
    // The null check also guards the std::string built from special further down.
    if (!std::getenv("CLAUDE_MYSQL_HOST") || !special) GTEST_SKIP() << "needs the test server";
    EnvOverride user("CLAUDE_MYSQL_USER", "claude_special"), pass("CLAUDE_MYSQL_PASS", special);
    AppContext app;
    auto r = run_command(app, "get_knowledge_categories", &cmd_get_knowledge_categories);
    EXPECT_TRUE(r.ok()) << r.text();
    // The client's error texts never carry the password.
    EnvOverride wrong("CLAUDE_MYSQL_PASS", (std::string(special) + "x").c_str());
    auto denied = run_command(app, "get_knowledge_categories", &cmd_get_knowledge_categories);
    EXPECT_FALSE(denied.ok());
    // The rejected password is the real one plus "x", so searching for the real one finds either
    // of them in the text.
    EXPECT_EQ(denied.text().find(special), std::string::npos) << denied.text();
}

}  // namespace
}  // namespace velmora
