// The session-start context sent when a window starts: the status record, the "set-context" line
// that reaches the daemon's socket, and the failures (no daemon to start, a send that does not
// arrive).
#include "bridge/claude_state.hpp"
#include "bridge/daemon_process.hpp"
#include "bridge/pipeline_commands.hpp"
#include "context/context_block.hpp"
#include "context/context_fixture.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

using context::build_context_block;
using testing_context::ContextDbTest;

// Seeds rows through the app's own commands rather than direct SQL, so each test starts from what
// those commands really store.
class SessionContextTest : public ContextDbTest {
protected:
    // A failed ASSERT here returns from the helper only; the calling test is marked as failed but
    // keeps running.
    void sticky(const std::string& key, const std::string& value, int priority = 2) {
        ASSERT_TRUE(call(&cmd_set_sticky_context, {{"key", key}, {"value", value}, {"priority", priority}}).ok());
    }
    // The entry's key is derived from its id: id "m" is stored under key "k-m", the name a test
    // must look for in the block.
    void memory(const std::string& id, const std::string& category, const Json& value, bool auto_load) {
        Json entry = {{"id", id},        {"category", category},   {"key", "k-" + id}, {"value", value},
                      {"sticky", false}, {"auto_load", auto_load}, {"use_count", 0}};
        ASSERT_TRUE(call(&cmd_save_memory_entry, {{"entry", entry}}).ok());
    }
};

// A connected bridge whose daemon end is a socket the test reads.
class InitStickyTest : public SessionContextTest {
protected:
    // The base set-up runs first because the paths, the services and the later calls use its dir
    // and app.
    void SetUp() override {
        SessionContextTest::SetUp();
        bridge::BridgeConfig cfg;
        cfg.socket_path = (dir.path() / "bridge.sock").string();
        cfg.pid_file = (dir.path() / "bridge.pid").string();
        cfg.script = (dir.path() / "claude-bridge.js").string();
        // This path does not exist, so a test without a connected peer gets a start error instead
        // of a running daemon.
        cfg.node = (dir.path() / "no-such-node").string();
        cfg.log = [](const std::string&) {};
        state = std::make_shared<bridge::ClaudeState>(cfg);
        app.services.put<bridge::ClaudeState>(state);
        hints(std::string());  // no knowledge base in these tests
    }
    // peer stays -1 in tests that never connect, and is set back to -1 by a test that closes it
    // early, so no descriptor is closed twice.
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }
    // Makes a connected socket pair: one end is handed to the bridge state, owned by its UniqueFd,
    // and the other stays in peer for the test to read. With a connection stored, the command can
    // write at once and needs no daemon start. The lock is released on return, before a command
    // runs.
    void connect_peer() {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        bridge::UdsConnection conn;
        conn.stream = UniqueFd(fds[0]);
        auto g = state->lock();
        bridge::store_connection(g.value().get(), std::move(conn));
    }
    // Reads byte by byte so nothing past the newline is consumed and a second call starts at the
    // next request. It blocks until a line arrives; at end of stream or on an error it returns
    // what it has so far. Needs connect_peer first.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(peer, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Registers a source that gives the same answer on every fetch, text or error, and records the
    // project it was asked for. Tests call it again to change the answer. The lambda holds this,
    // so the source must not be used after the fixture is gone.
    void hints(Result<std::string> answer) {
        auto source = std::make_shared<context::SessionHintsSource>();
        source->fetch = [this, answer](const std::optional<std::string>& project) {
            seen_project = project;
            return answer;
        };
        app.services.put<context::SessionHintsSource>(source);
    }

    std::shared_ptr<bridge::ClaudeState> state;
    int peer = -1;
    // The starting text tells a fetch that never happened from one made without a project, which
    // leaves nullopt.
    std::optional<std::string> seen_project = "not called";
};

// No peer is connected and the node path is missing, yet the command replies normally: with
// neither block nor hints it ends before it needs a daemon.
TEST_F(InitStickyTest, NothingToSendRepliesTheCountsAndSendsNothing) {
    hints(std::string());
    ::testing::internal::CaptureStdout();
    auto r = call(&cmd_init_sticky_context);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text(r), R"({"loaded":false,"entries":0,"estimated_tokens":0,"has_user_info":false,)"
                       R"("has_project":false,"credentials_count":0,"rules_count":0})");
    // nullopt in place of the starting text shows that hints were asked for even though no sticky
    // entry exists.
    EXPECT_EQ(seen_project, std::nullopt);
    EXPECT_NE(out.find("📌 Initialisiere Sticky Context...\n"), std::string::npos);
    EXPECT_NE(out.find("ℹ️ Kein Sticky Context konfiguriert\n"), std::string::npos);
    EXPECT_EQ(state->lock().value()->request_counter, 0u);
}

// Covers the full path: the counts come from the stored entries, the text from block plus hints,
// and the project passed to the hints from the settings row, "Velmora", not from the "P" of
// project:current.
TEST_F(InitStickyTest, SendsBlockAndHintsAsOneSetContextLine) {
    connect_peer();
    sticky("user_info", "Jan", 1);
    sticky("cred:ok", R"({"name":"DB","host":"h"})");
    sticky("cred:unparsable", "nope");
    sticky("project:current", R"({"id":"p","name":"P"})", 10);
    sticky("rule:1", "R", 3);
    sticky("misc", "x", 4);
    {
        auto g = db->lock();
        ASSERT_TRUE(
            g->get()
                .exec("INSERT INTO settings (key, value, updated_at) VALUES ('current_project_name','Velmora','t')")
                .ok());
    }
    const std::string hint_text(50, 'h');
    hints(hint_text);
    ::testing::internal::CaptureStdout();
    auto r = call(&cmd_init_sticky_context);
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string block = *build_context_block(app);
    // The credential whose value is not JSON is left out of the block but still counts in the
    // reply: entries is 6 and credentials_count is 2.
    EXPECT_EQ(block.find("nope"), std::string::npos);
    const std::string sent = block + "\n\n" + hint_text;
    EXPECT_EQ(read_line(), dump_json(Json{{"command", "set-context"}, {"context", sent}, {"id", "req-1"}}));
    EXPECT_EQ(seen_project, "Velmora");
    // The reply is compared as text, so the key order matters and an ordered object is used. The
    // estimate is bytes of the joined text divided by 4, rounded down.
    OrderedJson expected = {{"loaded", true},        {"entries", 6},        {"estimated_tokens", sent.size() / 4},
                            {"has_user_info", true}, {"has_project", true}, {"credentials_count", 2},
                            {"rules_count", 1}};
    EXPECT_EQ(text(r), dump_json(expected));
    EXPECT_NE(out.find("📋 Proaktive Session-Hints: 50 Bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("✅ Sticky Context geladen: 6 Einträge, ~" + std::to_string(sent.size() / 4) +
                       " Token (inkl. proaktive Hints)\n"),
              std::string::npos)
        << out;
}

// Either half is enough by itself: hints without entries still load, with entries at 0, and a
// hints error is only printed while the block goes out alone.
TEST_F(InitStickyTest, HintsAloneOrHintErrorIgnored) {
    connect_peer();
    hints(std::string("<knowledge-hints>x</knowledge-hints>"));
    auto r = value(call(&cmd_init_sticky_context));
    EXPECT_EQ(r["loaded"], true);
    EXPECT_EQ(r["entries"], 0);
    EXPECT_EQ(Json::parse(read_line())["context"], "<knowledge-hints>x</knowledge-hints>");

    sticky("user_info", "Jan");
    hints(Err{"Verbindung verweigert"});
    ::testing::internal::CaptureStdout();
    r = value(call(&cmd_init_sticky_context));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("⚠️ Proaktive Hints Fehler (ignoriert): Verbindung verweigert\n"), std::string::npos);
    EXPECT_EQ(Json::parse(read_line())["context"], "<critical-context>\n**User:** Jan\n</critical-context>");
    // The block is 18 + 1 + 13 + 1 + 19 = 52 bytes, so the estimate is 13.
    EXPECT_EQ(r["estimated_tokens"], std::string("<critical-context>\n**User:** Jan\n</critical-context>").size() / 4);
}

TEST_F(InitStickyTest, FailedSendIsNotReportedAsLoaded) {
    connect_peer();
    ::close(peer);
    // Cleared so that TearDown does not close this number again, by when it could belong to
    // another descriptor.
    peer = -1;
    sticky("user_info", "Jan");
    sticky("rule:a", "A");
    ::testing::internal::CaptureStdout();
    auto r = call(&cmd_init_sticky_context);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The counts still describe what is stored; only loaded and estimated_tokens depend on the
    // send having worked.
    EXPECT_EQ(text(r), R"({"loaded":false,"entries":2,"estimated_tokens":0,"has_user_info":true,)"
                       R"("has_project":false,"credentials_count":0,"rules_count":1})");
    // The cause is the bridge's write error for the vanished peer (EPIPE).
    EXPECT_NE(out.find("⚠️ Sticky Context nicht gesendet: "), std::string::npos) << out;
    EXPECT_NE(out.find(" (os error 32)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("✅"), std::string::npos);
}

TEST_F(InitStickyTest, UnreachableDaemonRepliesEnsureBridgeError) {
    sticky("user_info", "Jan");
    auto r = call(&cmd_init_sticky_context);
    ASSERT_FALSE(r.ok());
    // The expected text comes from a second start attempt, which fails for the same reason, so the
    // test does not depend on the wording.
    EXPECT_EQ(r.text(), bridge::ensure_bridge(app).error());
    EXPECT_EQ(state->lock().value()->request_counter, 0u);
}

// The stand-in daemon started through ensure_bridge receives the block as one "set-context" line.
class NullSink : public EventSink {
public:
    bool emit_raw(std::string_view, std::string) override { return true; }
};

TEST_F(SessionContextTest, SetContextReachesTheStandInDaemon) {
    const auto pid_file = dir.path() / "bridge.pid";
    const auto request_log = dir.path() / "requests.log";
    ::setenv("VELMORA_TEST_BRIDGE_PID", pid_file.c_str(), 1);
    ::setenv("VELMORA_TEST_BRIDGE_LOG", request_log.c_str(), 1);
    // The bridge's reader thread keeps the application handle after the test (it outlives the
    // daemon in its reconnect loop), so this handle and its sink live until the process ends.
    auto* standing = new AppContext();
    standing->events = new NullSink();
    // Shares the fixture's database, so rows seeded through app are visible to commands run on
    // this handle.
    standing->services.put<Database>(db);
    bridge::BridgeConfig cfg;
    cfg.socket_path = (dir.path() / "bridge.sock").string();
    cfg.pid_file = pid_file.string();
    cfg.script = std::string(VELMORA_REPO_DIR) + "/scripts/claude-bridge.js";
    cfg.log = [](const std::string&) {};
    auto state = std::make_shared<bridge::ClaudeState>(cfg);
    standing->services.put<bridge::ClaudeState>(state);
    auto no_hints = std::make_shared<context::SessionHintsSource>();
    no_hints->fetch = [](const std::optional<std::string>&) -> Result<std::string> { return std::string(); };
    standing->services.put<context::SessionHintsSource>(no_hints);
    // Stops the daemon on every way out of the test, including an early return from a failed
    // ASSERT. The fixture's directory still exists then, so the pid file can be read.
    struct KillDaemon {
        std::filesystem::path pid_file;
        ~KillDaemon() {
            std::ifstream in(pid_file);
            int pid = 0;
            // kill() with 0 or a negative number would signal whole process groups, hence the
            // check for a positive pid.
            if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
        }
    } kill_daemon{pid_file};

    sticky("user_info", "Jan", 1);
    sticky("rule:1", "Keine Secrets committen", 2);
    memory("m", "Critical", "immer Tests", true);
    const std::string block = *build_context_block(*standing);
    auto r = value(call_in(*standing, &cmd_init_sticky_context, Json::object(), "init_sticky_context"));
    EXPECT_EQ(r["loaded"], true);
    EXPECT_EQ(r["estimated_tokens"], block.size() / 4);

    // The daemon appends each request line it reads to its log; wait for ours to arrive.
    Json set_context;
    // Gives up after 200 rounds of 50 ms, about 10 seconds.
    for (int i = 0; i < 200 && set_context.is_null(); ++i) {
        // Reopened each round and read from the start, so lines appended since the last look are
        // seen.
        std::ifstream in(request_log);
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a half-written line gives a discarded value, which is_object()
            // rejects; a later round reads it complete.
            Json j = Json::parse(line, nullptr, false);
            if (j.is_object() && j.value("command", "") == "set-context") set_context = j;
        }
        if (set_context.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(set_context.is_null()) << "no set-context line reached the daemon";
    EXPECT_EQ(set_context, (Json{{"command", "set-context"}, {"context", block}, {"id", "req-1"}}));
    // The memory value is a JSON string and appears in the block with its quotes.
    EXPECT_NE(block.find("- **k-m** (Critical): \"immer Tests\"\n"), std::string::npos) << block;
}

}  // namespace
}  // namespace velmora
