// Clipboard watcher: the classification table, the event payload, and the loop against a stand-in
// `xclip` (announcing, skipping, a restart within one interval, a hanging reading) and once against
// the real `xclip` under a real Xvfb.
#include "core/dispatcher.hpp"
#include "desktop/clipboard_classify.hpp"
#include "desktop/clipboard_commands.hpp"
#include "desktop/clipboard_watch_loop.hpp"
#include "guard/recording_sink.hpp"
#include "stand_ins_clip/stand_in_env.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;
using clip_testing::eventually;
using clip_testing::StandInPath;
using clip_testing::write_file;
using testing_support::RecordingSink;
using Kind = std::optional<ClipboardContentType>;

TEST(ClipboardClassifyTest, FirstMatchingRuleDecides) {
    struct Case {
        const char* what;
        std::string text;
        Kind kind;
    };
    const std::string path499 = "/" + std::string(498, 'a');
    const std::vector<Case> cases = {
        {"https address", "https://example.com/a?b=c", ClipboardContentType::Url},
        {"http address", "http://x", ClipboardContentType::Url},
        {"address with error word stays Url", "https://example.com/error/Traceback", ClipboardContentType::Url},
        {"scheme in capitals is no Url", "HTTPS://EXAMPLE.COM", std::nullopt},
        {"scheme only in the middle", "see https://example.com", std::nullopt},
        {"absolute path", "/home/user/notes.txt", ClipboardContentType::Path},
        {"path of 499 bytes", path499, ClipboardContentType::Path},
        {"path of 500 bytes", path499 + "a", std::nullopt},
        {"two paths on two lines", "/etc/hosts\n/etc/passwd", std::nullopt},
        {"500-byte path with an error word", "/" + std::string(494, 'a') + "error", ClipboardContentType::Error},
        {"traceback", "Traceback (most recent call last):\n  File \"x.py\", line 1", ClipboardContentType::Error},
        {"error word inside a word", "terrors", ClipboardContentType::Error},
        {"at line", "failed at line 4", ClipboardContentType::Error},
        {"Panic is not PANIC", "Panic now", std::nullopt},
        {"one marker only", "let x = 5", std::nullopt},
        {"marker word without its blank", "letter", std::nullopt},
        {"the same marker twice counts once", "let a; let b", std::nullopt},
        {"empty braces hold two markers", "{}", ClipboardContentType::Code},
        {"arrow and const", "const f = x => x", ClipboardContentType::Code},
        {"shebang and def", "#!/usr/bin/python\ndef main(): pass", ClipboardContentType::Code},
        {"four lines with an opening brace", "a\nb {\nc\nd", ClipboardContentType::Code},
        {"three lines with an opening brace", "a\nb {\nc", std::nullopt},
        {"four lines without a brace", "a\nb\nc\nd", std::nullopt},
        {"plain prose", "Guten Morgen", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_clipboard_text(c.text), c.kind) << c.what;
}

TEST(ClipboardClassifyTest, PayloadKeysNamesAndSuggestions) {
    struct Case {
        ClipboardContentType type;
        const char* json;
    };
    const Case cases[] = {
        {ClipboardContentType::Url, R"({"content":"t","content_type":"Url","suggestion":"URL zusammenfassen?"})"},
        {ClipboardContentType::Path, R"({"content":"t","content_type":"Path","suggestion":"Datei analysieren?"})"},
        {ClipboardContentType::Error, R"({"content":"t","content_type":"Error","suggestion":"Fehler analysieren?"})"},
        {ClipboardContentType::Code, R"({"content":"t","content_type":"Code","suggestion":"Code erklären?"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_changed_payload("t", c.type).dump(), c.json);
}

// A watcher with a short interval over a stand-in xclip; every loop has ended when a test is done.
class ClipboardLoopTest : public ::testing::Test {
protected:
    ClipboardLoopTest() : stand_ins({"xclip"}) {}

    void TearDown() override {
        stop_clipboard_watch(*watcher, options);
        EXPECT_TRUE(eventually([&] { return live_loops() == 0; })) << "a loop still runs";
    }

    void start() { start_clipboard_watch(watcher, &sink, options); }
    // Replaces the text in one step: a reading never sees a half-written file (a prefix of an
    // oversized text would be short enough to be taken).
    void set_clipboard(const std::string& bytes) {
        write_file(stand_ins.data() / "text.new", bytes);
        std::filesystem::rename(stand_ins.data() / "text.new", stand_ins.data() / "text");
    }
    int live_loops() { return (*watcher->lock())->live_loops; }
    std::string last_content() { return (*watcher->lock())->last_content; }
    // Waits until the stand-in has been read `more` further times, so the loop has handled at
    // least `more - 1` whole readings since the call.
    bool readings_pass(std::size_t more) {
        auto target = stand_ins.xclip_runs() + more;
        return eventually([&] { return stand_ins.xclip_runs() >= target; });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(lines_mutex);
        return printed;
    }

    StandInPath stand_ins;
    std::shared_ptr<ClipboardWatcher> watcher = std::make_shared<ClipboardWatcher>();
    RecordingSink sink;
    std::mutex lines_mutex;
    std::vector<std::string> printed;
    ClipboardWatchOptions options{40ms, 2s, [this](const std::string& line) {
                                      std::lock_guard lock(lines_mutex);
                                      printed.push_back(line);
                                  }};
};

TEST_F(ClipboardLoopTest, AnnouncesANewTextOnceTrimmedAndRemembersUnclassifiedText) {
    set_clipboard("  \n https://example.com/seite \t\n");
    start();
    ASSERT_TRUE(eventually([&] { return sink.events().size() == 1; }));
    ASSERT_TRUE(readings_pass(4));
    ASSERT_EQ(sink.events().size(), 1u) << "the same text was announced again";
    EXPECT_EQ(sink.events()[0].name, "clipboard-changed");
    EXPECT_EQ(sink.raw()[0],
              R"({"content":"https://example.com/seite","content_type":"Url","suggestion":"URL zusammenfassen?"})");

    // No kind: no event, but the text is remembered, so it is never announced later.
    set_clipboard("let x = 5");
    ASSERT_TRUE(eventually([&] { return last_content() == "let x = 5"; }));
    ASSERT_TRUE(readings_pass(3));
    EXPECT_EQ(sink.events().size(), 1u);

    // Invalid UTF-8 is read with replacement characters, never refused; U+00A0 trims as white space.
    set_clipboard(
        "\xC2\xA0"
        "Error: bad byte \xFF\n");
    ASSERT_TRUE(eventually([&] { return sink.events().size() == 2; }));
    EXPECT_EQ(sink.events()[1].payload["content"], "Error: bad byte \xEF\xBF\xBD");
    EXPECT_EQ(sink.events()[1].payload["content_type"], "Error");
}

TEST_F(ClipboardLoopTest, SkipsOversizedEmptyAndFailedReadingsWithoutTouchingLastContent) {
    set_clipboard("/etc/hosts");
    start();
    ASSERT_TRUE(eventually([&] { return sink.events().size() == 1; }));
    EXPECT_EQ(sink.events()[0].payload["content_type"], "Path");

    const std::string at_limit = "{" + std::string(9998, ' ') + "}";  // 10000 bytes: still read
    struct Skipped {
        const char* what;
        std::string text;
        bool fail;
    };
    const Skipped skipped[] = {
        {"10001 bytes", "{" + std::string(9999, 'x') + "}", false},
        {"only white space", " \n\t ", false},
        {"empty", "", false},
        {"xclip exits 1", "https://example.com/never", true},
    };
    for (const auto& s : skipped) {
        // The failure marker goes first (the stand-in reads the text before it looks for the marker):
        // no reading can see the new text without the marker.
        if (s.fail) write_file(stand_ins.data() / "fail", "");
        set_clipboard(s.text);
        ASSERT_TRUE(readings_pass(3)) << s.what;
        EXPECT_EQ(sink.events().size(), 1u) << s.what;
        EXPECT_EQ(last_content(), "/etc/hosts") << s.what;
        if (s.fail) {
            // A reading may have taken the text just before the marker goes and look for the marker
            // just after: the text goes first, and the marker only when every reading that could
            // have seen the text has ended (readings run one after the other).
            set_clipboard("/etc/hosts");
            ASSERT_TRUE(readings_pass(2)) << s.what;
            std::filesystem::remove(stand_ins.data() / "fail");
        }
    }

    set_clipboard(at_limit);
    ASSERT_TRUE(eventually([&] { return sink.events().size() == 2; }));
    EXPECT_EQ(sink.events()[1].payload["content_type"], "Code");
}

TEST_F(ClipboardLoopTest, StopThenStartWithinOneIntervalLeavesOneLoop) {
    options.interval = 100ms;
    start();
    start();  // already running: nothing happens
    ASSERT_TRUE(readings_pass(1));
    EXPECT_EQ(live_loops(), 1);

    stop_clipboard_watch(*watcher, options);
    EXPECT_FALSE(clipboard_watch_running(*watcher));
    start();
    EXPECT_TRUE(clipboard_watch_running(*watcher));
    // The old loop notices after its current wait that it is no longer the current one.
    ASSERT_TRUE(eventually([&] { return lines().size() == 4; }));
    EXPECT_EQ(lines(), (std::vector<std::string>{"📋 Clipboard-Watch gestartet", "📋 Clipboard-Watch gestoppt",
                                                 "📋 Clipboard-Watch gestartet", "📋 Clipboard-Watch beendet"}));
    EXPECT_EQ(live_loops(), 1);

    // One loop reads once per interval: about 10 readings in 10 intervals, two loops would give 20.
    auto before = stand_ins.xclip_runs();
    std::this_thread::sleep_for(1000ms);
    auto runs = stand_ins.xclip_runs() - before;
    EXPECT_GE(runs, 3u);
    EXPECT_LE(runs, 12u);
}

TEST_F(ClipboardLoopTest, AHangingXclipIsCutAtItsTimeOutAndTheLoopGoesOn) {
    options.xclip_timeout = 200ms;
    write_file(stand_ins.data() / "hang", "");
    set_clipboard("https://example.com/after-the-hang");
    start();
    ASSERT_TRUE(eventually([&] { return clip_testing::file_lines(stand_ins.data() / "hang_pid").size() >= 2; }));
    auto first = std::stoi(clip_testing::file_lines(stand_ins.data() / "hang_pid")[0]);
    EXPECT_FALSE(clip_testing::process_exists(first)) << "the hanging xclip was not ended and reaped";
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(last_content(), "");

    std::filesystem::remove(stand_ins.data() / "hang");
    ASSERT_TRUE(eventually([&] { return sink.events().size() == 1; }));
    EXPECT_EQ(sink.events()[0].payload["content"], "https://example.com/after-the-hang");
}

TEST_F(ClipboardLoopTest, CommandsReplyNullOrTheRunningFlag) {
    AppContext app;
    app.events = &sink;
    app.services.put(watcher);
    auto run = [&](std::string_view name, Handler handler) {
        return Dispatcher::run(CommandEntry{name, RunMode::worker_pool, handler}, "{}", "main", app);
    };
    struct Step {
        std::string_view name;
        Handler handler;
        const char* reply;
    };
    const Step steps[] = {
        {"clipboard_watch_stop", &cmd_clipboard_watch_stop, "null"},
        {"clipboard_watch_status", &cmd_clipboard_watch_status, "false"},
        {"clipboard_watch_start", &cmd_clipboard_watch_start, "null"},
        {"clipboard_watch_status", &cmd_clipboard_watch_status, "true"},
        {"clipboard_watch_start", &cmd_clipboard_watch_start, "null"},
        {"clipboard_watch_stop", &cmd_clipboard_watch_stop, "null"},
        {"clipboard_watch_status", &cmd_clipboard_watch_status, "false"},
    };
    for (const auto& s : steps) {
        Reply reply = run(s.name, s.handler);
        EXPECT_TRUE(reply.ok()) << s.name;
        EXPECT_EQ(reply.text(), s.reply) << s.name;
    }
    // The commands' loop uses the 2 s interval; it ends after that wait.
    EXPECT_TRUE(eventually([&] { return live_loops() == 0; }, 5s));
}

// The real xclip against a real X server on a display Xvfb picks itself.
TEST(ClipboardRealXclipTest, TheWatcherSeesTextCopiedWithXclip) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb or xclip missing";
    clip_testing::OwnedDaemon xvfb(
        {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    ASSERT_TRUE(xvfb.ready()) << xvfb.error();
    clip_testing::ScopedEnv env;
    env.set("DISPLAY", ":" + xvfb.first_line());

    // xclip -i keeps serving the selection in the background until the X server goes.
    ProcessOptions copy;
    copy.stdin_from = StdinFrom::bytes;
    copy.stdin_bytes = "fn main() { println!(\"hi\"); }";
    copy.stdout_to = OutputTo::discard;
    copy.stderr_to = OutputTo::discard;
    copy.timeout = 10s;
    auto copied = run_process({"xclip", "-selection", "clipboard", "-i"}, copy);
    ASSERT_TRUE(copied && copied->status.success()) << (copied ? copied->status.describe() : copied.error());

    auto watcher = std::make_shared<ClipboardWatcher>();
    RecordingSink sink;
    ClipboardWatchOptions options{100ms, 5s, [](const std::string&) {}};
    start_clipboard_watch(watcher, &sink, options);
    bool seen = eventually([&] { return !sink.events().empty(); });
    stop_clipboard_watch(*watcher, options);
    EXPECT_TRUE(eventually([&] { return (*watcher->lock())->live_loops == 0; }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(sink.events()[0].payload["content"], "fn main() { println!(\"hi\"); }");
    EXPECT_EQ(sink.events()[0].payload["content_type"], "Code");
}

}  // namespace
}  // namespace velmora::desktop
