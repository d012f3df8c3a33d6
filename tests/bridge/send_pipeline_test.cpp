// The send pipeline against the stand-in daemon: the exact "message" line with and without context
// and resume id, the daemon started when none runs, failed starts and writes, and the session the
// agent resumes when stamps carry different offsets.
#include "bridge/pipeline_support.hpp"
#include "support/scoped_tz.hpp"

#include <fcntl.h>

#include <regex>

namespace bridge_test {
namespace {

using velmora::bridge::send_chat_message;

TEST(SendPipeline, NoDaemonRunningStartsOneAndWritesTheBareLineThenTheTurnStreamsBack) {
    BridgeWorld w;
    const std::string message = std::string(49, 'a') + "ä und mehr";  // byte 50 is inside "ä"
    testing::internal::CaptureStdout();
    auto reply = run_command(*w.app, &velmora::cmd_send_message, "send_message", {{"message", message}});
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.ok()) << reply.text();
    EXPECT_EQ(reply.text(), "\"Nachricht gesendet. Antwort folgt über Events.\"");
    EXPECT_NE(out.find("📨 Nachricht empfangen: " + std::string(49, 'a') + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("📌"), std::string::npos);
    EXPECT_EQ(out.find("🔗"), std::string::npos);
    EXPECT_EQ(w.status_mode(), "uds");

    auto lines = wait_request_lines(w, "message");
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(lines[0], m, std::regex(R"re(\{"command":"message","id":"req-(\d+)","message":"(.*)"\})re")))
        << lines[0];
    EXPECT_EQ(Json::parse(lines[0])["message"], message);  // the whole message, not the preview

    // The answer comes back as events of the turn.
    ASSERT_TRUE(w.sink.wait_for("all-stopped"));
    EXPECT_EQ(w.sink.named("claude-text").size(), 5u);
    ASSERT_EQ(w.sink.named("claude-result").size(), 1u);
}

TEST(SendPipeline, ContextBlockAndResumeIdTravelWithTheMessage) {
    BridgeWorld w;
    add_sticky(w, "rule:sprache", "Immer auf Deutsch antworten");
    auto block = velmora::context::build_context_block(*w.app);
    ASSERT_TRUE(block.has_value());
    add_session(w, "s-old", "claude-old", "2026-03-01T10:00:00+01:00");
    add_session(w, "s-new", "claude-new", "2026-03-02T10:00:00+01:00");
    add_session(w, "s-done", "claude-done", "2026-03-09T10:00:00+01:00", "archived");
    w.set_setting("active_session_id", "s-old");  // the page's choice does not pick the agent session

    testing::internal::CaptureStdout();
    auto sent = send_chat_message(*w.app, "Bitte weiter");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_NE(out.find("📌 Sticky Context geladen (~" + std::to_string(block->size() / 4) + " Token)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("🔗 Session fortsetzen mit Claude-ID: Some(\"claude-new\")\n"), std::string::npos) << out;

    auto lines = wait_request_lines(w, "message");
    ASSERT_EQ(lines.size(), 1u);
    Json line = Json::parse(lines[0]);
    EXPECT_EQ(line["context"], *block);
    EXPECT_EQ(line["resumeSessionId"], "claude-new");
    // Keys in ascending byte order, as every request line.
    EXPECT_NE(lines[0].find(R"("command":"message","context":)"), std::string::npos);
    EXPECT_NE(lines[0].find(R"(,"message":"Bitte weiter","resumeSessionId":"claude-new"})"), std::string::npos);
}

TEST(SendPipeline, NewestActiveSessionWithoutAgentIdSendsNoResumeId) {
    BridgeWorld w;
    add_session(w, "s-1", "claude-1", "2026-03-01T10:00:00+01:00");
    add_session(w, "s-2", std::nullopt, "2026-03-02T10:00:00+01:00");
    ASSERT_TRUE(send_chat_message(*w.app, "Hallo").ok());
    auto lines = wait_request_lines(w, "message");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(Json::parse(lines[0]).contains("resumeSessionId"));
    EXPECT_FALSE(Json::parse(lines[0]).contains("context"));
}

// update_session_stats stamps UTC, every other writer local time: east of UTC the session that
// just finished a turn sorts first only when the stamps are compared as instants.
TEST(SendPipeline, ResumeFollowsTheLastTurnEastOfUtc) {
    velmora::testing::ScopedTz tz("JST-9");
    {
        BridgeWorld w;
        auto now = std::chrono::system_clock::now();
        add_session(w, "s-b", "claude-b", velmora::format_rfc3339_local(now - std::chrono::hours(2)));
        add_session(w, "s-a", "claude-a", velmora::format_rfc3339_local(now - std::chrono::minutes(1)));
        w.set_setting("active_session_id", "s-b");

        ASSERT_TRUE(send_chat_message(*w.app, "erste Nachricht").ok());
        ASSERT_TRUE(w.sink.wait_for("all-stopped"));
        // The page books the finished turn to its session (UTC stamp, the latest instant).
        {
            auto g = w.db->lock();
            ASSERT_TRUE(g.ok());
            ASSERT_TRUE(velmora::store::update_session_stats(g.value().get(), "s-b", 10, 20, 0.5, 2).ok());
            // As text, A still looks newer; stored stamps are left as they were written.
            auto a = velmora::store::get_session(g.value().get(), "s-a");
            auto b = velmora::store::get_session(g.value().get(), "s-b");
            ASSERT_TRUE(a.ok() && b.ok() && *a && *b);
            EXPECT_TRUE((**b).updated_at.ends_with("+00:00")) << (**b).updated_at;
            EXPECT_LT((**b).updated_at, (**a).updated_at);
        }
        ASSERT_TRUE(send_chat_message(*w.app, "zweite Nachricht").ok());
        auto lines = wait_request_lines(w, "message", 2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(Json::parse(lines[0])["resumeSessionId"], "claude-a");
        EXPECT_EQ(Json::parse(lines[1])["resumeSessionId"], "claude-b");
    }
}

TEST(SendPipeline, WithAConnectionNothingIsStartedAndTheLineGoesOut) {
    BridgeWorld w;
    FakeDaemonEnd daemon(*w.state);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(send_chat_message(*w.app, "schon verbunden").ok());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(daemon.read_line(), R"({"command":"message","id":"req-1","message":"schon verbunden"})");
    EXPECT_EQ(out.find("Session-Topic zurückgesetzt"), std::string::npos) << out;  // ensure_bridge never ran
    EXPECT_EQ(w.log.count("Starte"), 0u) << w.log.dump();
}

TEST(SendPipeline, FailuresEndTheSendWithTheirText) {
    {
        BridgeWorld w(true, [](velmora::bridge::BridgeConfig& c) { c.node = "/nonexistent/node"; });
        add_sticky(w, "rule:x", "Regel");
        testing::internal::CaptureStdout();
        auto r = send_chat_message(*w.app, "geht nicht");
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Bridge konnte nicht gestartet werden: No such file or directory (os error 2)");
        EXPECT_EQ(out.find("📌"), std::string::npos);  // no context built after a failed start
        EXPECT_FALSE(fs::exists(w.request_log));
    }
    {
        BridgeWorld w;
        FakeDaemonEnd daemon(*w.state);
        ::close(daemon.ours);
        daemon.ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto r = send_chat_message(*w.app, "Leser weg");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
        auto reply = run_command(*w.app, &velmora::cmd_queue_count, "queue_count");
        EXPECT_EQ(reply.text(), "0");  // a failed send is not queued
    }
    {
        BridgeWorld w;
        auto r = run_command(*w.app, &velmora::cmd_send_message, "send_message", {{"message", 5}});
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.text().find("invalid type"), std::string::npos) << r.text();
        EXPECT_EQ(w.status_mode(), "disconnected");
    }
}

}  // namespace
}  // namespace bridge_test
