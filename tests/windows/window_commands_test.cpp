// The window commands against a recording window control: which window they ask for, what they
// emit and what they answer, also when a window is missing, fails or goes while a slide waits.
#include "windows/window_commands.hpp"

#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

// Keeps events in the order they were emitted, each as name, blank and payload, so an event
// without data reads like "chat-detached null".
class RecordingSink : public EventSink {
public:
    bool emit_raw(std::string_view name, std::string payload_json) override {
        events.push_back(std::string(name) + " " + payload_json);
        return true;
    }
    std::vector<std::string> events;
};

// Windows as a map of label to its close handler; callbacks run at once, as on one GUI thread.
class FakeWindows : public UiWindowControl {
public:
    std::map<std::string, std::function<void()>> open_windows;
    // Requests are noted before their outcome is decided, so failed and ineffective ones are
    // listed too.
    std::vector<std::string> calls;
    // Holds the setups of windows really created; an open that finds its window leaves no entry
    // here.
    std::vector<UiWindowSetup> created;
    std::optional<std::string> fail_with;  // every open or close fails with this text
    bool page_ready = true;                // false: the window goes while a page wait runs
    bool page_loading = false;             // true: waits are held until expire() or announce_ready()
    std::vector<std::pair<std::chrono::milliseconds, std::function<void(bool)>>> held;

    // The waits with this limit run out (they go on as the page's readiness does: with true).
    void expire(std::chrono::milliseconds limit) {
        // The list is emptied before callbacks run, so a callback may begin a new wait without
        // disturbing the loop. Waits with another limit go back in their old order.
        auto due = std::move(held);
        held.clear();
        for (auto& [l, fn] : due)
            if (l == limit) fn(true);
            else held.emplace_back(l, std::move(fn));
    }
    // The page announces it listens: every held wait ends, in the order they began.
    void announce_ready() {
        auto due = std::move(held);
        held.clear();
        for (auto& entry : due) entry.second(true);
    }

    // Answers true for a created window, false for one already open and an error when fail_with is
    // set. For an open window the new close handler is dropped and the first one stays.
    void open(UiWindowSetup setup, IfOpen if_open, std::function<void()> on_closed,
              std::function<void(Result<bool>)> done) override {
        calls.push_back(std::string(if_open == IfOpen::Present ? "present-or-create " : "create-if-missing ") +
                        setup.label);
        if (fail_with) return done(Err{*fail_with});
        if (open_windows.count(setup.label)) return done(false);
        // The window is entered before done runs, because done may go straight on to a page wait
        // that looks the label up.
        open_windows[setup.label] = std::move(on_closed);
        created.push_back(setup);
        done(true);
    }
    void close(std::string label, std::function<void(Result<bool>)> done) override {
        calls.push_back("close " + label);
        if (fail_with) return done(Err{*fail_with});
        if (!open_windows.count(label)) return done(false);
        // The close handler runs before done, so events from the handler come ahead of those the
        // command emits after the answer.
        destroy(label);
        done(true);
    }
    void when_page_ready(std::string label, std::string ready_event, std::chrono::milliseconds limit,
                         std::function<void(bool)> fn) override {
        calls.push_back("wait " + label + " " + ready_event + " " + std::to_string(limit.count()));
        // The window goes before the hold check below, so a wait on it ends at once with false
        // instead of being held.
        if (open_windows.count(label) && !page_ready) destroy(label);
        if (page_loading && open_windows.count(label)) {
            held.emplace_back(limit, std::move(fn));
            return;
        }
        fn(open_windows.count(label) > 0);
    }
    // The window is destroyed (by close() or by the user): its close handler runs.
    void destroy(const std::string& label) {
        // The handler is moved out and the entry erased first, so the handler already sees the
        // window as gone. The label must be open, as at() throws otherwise.
        auto handler = std::move(open_windows.at(label));
        open_windows.erase(label);
        if (handler) handler();
    }
};

// The tests steer the fake through windows while the commands reach the same object through the
// app's services. The app holds a plain pointer to sink, which is declared before it and so
// outlives it.
struct WindowCommandsTest : ::testing::Test {
    RecordingSink sink;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    AppContext app;

    WindowCommandsTest() {
        app.events = &sink;
        // The explicit type files the fake under the interface, not under its own class.
        app.services.put<UiWindowControl>(windows);
    }
    // Builds the command entry on the spot, so no command table is needed, and returns the reply
    // directly. Tests that hold page waits use the callback form of Dispatcher::run instead.
    Reply run(std::string_view name, Handler handler, const std::string& args = "{}") {
        return Dispatcher::run(CommandEntry{name, RunMode::worker_pool, handler}, args, "main", app);
    }
};

TEST_F(WindowCommandsTest, WithoutAWindowCloseAndClearReplyNullAndOnlyChatCloseEmits) {
    struct Case {
        std::string_view name;
        Handler handler;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"presentation_clear", &cmd_presentation_clear, {}},
        {"presentation_close", &cmd_presentation_close, {}},
        {"chat_window_close", &cmd_chat_window_close, {"chat-reattached null"}},
    };
    for (const auto& c : cases) {
        // The sink is shared by all cases, so earlier events must go before this case's list is
        // compared.
        sink.events.clear();
        Reply r = run(c.name, c.handler);
        EXPECT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r.text(), "null") << c.name;
        EXPECT_EQ(sink.events, c.events) << c.name;
    }
    EXPECT_TRUE(windows->created.empty());
}

// Opening announces the detached chat each time, even when the window was already there; closing
// is announced by the window's handler and by the close command independently.
TEST_F(WindowCommandsTest, DetachedChatOpensOnceAndEveryWayOfClosingReattaches) {
    EXPECT_EQ(run("chat_window_open", &cmd_chat_window_open).text(), "null");
    EXPECT_EQ(run("chat_window_open", &cmd_chat_window_open).text(), "null");  // only brought to the front
    ASSERT_EQ(windows->created.size(), 1u);
    // A reference into created: the later open appends to that vector and may move its elements,
    // so setup must not be used after it.
    const UiWindowSetup& setup = windows->created[0];
    EXPECT_EQ(setup.label, "chat-detached");
    EXPECT_EQ(setup.path, "/chat-window");
    EXPECT_EQ(setup.title, "Claude — Chat");
    EXPECT_EQ(std::vector<int>({setup.width, setup.height, setup.min_width, setup.min_height}),
              std::vector<int>({800, 900, 500, 400}));
    EXPECT_TRUE(setup.microphone);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"chat-detached null", "chat-detached null"}));

    // The user closes the window: its handler reattaches the chat.
    sink.events.clear();
    windows->destroy("chat-detached");
    EXPECT_EQ(sink.events, std::vector<std::string>{"chat-reattached null"});

    // Closed by the command: once by the window's handler, once by the command.
    run("chat_window_open", &cmd_chat_window_open);
    sink.events.clear();
    EXPECT_EQ(run("chat_window_close", &cmd_chat_window_close).text(), "null");
    // The fake's close destroys the window, whose handler emits the first event; the command adds
    // the second, the same one it emits when no window exists.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"chat-reattached null", "chat-reattached null"}));
    EXPECT_TRUE(windows->open_windows.empty());
}

// A failed open or close passes the window's error text on as the reply, while presentation_close
// swallows it and answers null.
TEST_F(WindowCommandsTest, WindowFailuresAreRepliedExceptByPresentationCloseAndEmitNothing) {
    // Both windows are entered as open with empty handlers, so an event could come only from a
    // command itself.
    windows->open_windows["chat-detached"] = {};
    windows->open_windows["presentation"] = {};
    windows->fail_with = "Fenster kaputt";
    struct Case {
        std::string_view name;
        Handler handler;
        std::string args;
        bool ok;
    };
    const Case cases[] = {
        {"chat_window_open", &cmd_chat_window_open, "{}", false},
        {"chat_window_close", &cmd_chat_window_close, "{}", false},
        {"presentation_open", &cmd_presentation_open, "{}", false},
        {"presentation_send_slide", &cmd_presentation_send_slide, R"({"slide":{"type":"text","content":"x"}})", false},
        {"presentation_close", &cmd_presentation_close, "{}", true},
    };
    for (const auto& c : cases) {
        Reply r = run(c.name, c.handler, c.args);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        EXPECT_EQ(r.text(), c.ok ? "null" : "Fenster kaputt") << c.name;
    }
    // The sink is not cleared between the cases, so this one check covers all five. It also shows
    // that a failed chat_window_close does not report the chat as reattached.
    EXPECT_TRUE(sink.events.empty());
}

// Each slide asks for the window and then starts two waits, with limits of 60000 and 5000 ms;
// clear starts the same two waits but never asks for a window. Two slides and one clear thus give
// eight calls.
TEST_F(WindowCommandsTest, SlideOpensAMissingWindowWaitsForItsPageAndCarriesOnlyGivenFields) {
    // The unknown key extra must not reach the page, and the absent title and language must be
    // left out of the payload, not sent as null.
    const char* slide = R"({"slide":{"type":"code","content":"let x = 1;","extra":true}})";
    EXPECT_EQ(run("presentation_send_slide", &cmd_presentation_send_slide, slide).text(), "null");
    EXPECT_EQ(run("presentation_clear", &cmd_presentation_clear).text(), "null");
    // The keys are given out of order on purpose: the event must carry them as type, title,
    // content, language, whatever the input order.
    const char* full = R"({"slide":{"language":"rust","content":"fn main() {}","title":"Ablauf","type":"code"}})";
    EXPECT_EQ(run("presentation_send_slide", &cmd_presentation_send_slide, full).text(), "null");

    // The second slide finds the window open, so two requests lead to one creation.
    ASSERT_EQ(windows->created.size(), 1u);
    EXPECT_EQ(windows->created[0].path, "/presentation");
    EXPECT_EQ(windows->created[0].title, "Claude — Schulungsmodus");
    EXPECT_FALSE(windows->created[0].microphone);
    // A slide never takes the focus from an open window; every emit waits for the page first.
    EXPECT_EQ(windows->calls, (std::vector<std::string>{
                                  "create-if-missing presentation",
                                  "wait presentation presentation-ready 60000",
                                  "wait presentation presentation-ready 5000",
                                  "wait presentation presentation-ready 60000",
                                  "wait presentation presentation-ready 5000",
                                  "create-if-missing presentation",
                                  "wait presentation presentation-ready 60000",
                                  "wait presentation presentation-ready 5000",
                              }));
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{
                  R"(presentation-slide {"type":"code","content":"let x = 1;"})",
                  "presentation-clear null",
                  R"(presentation-slide {"type":"code","title":"Ablauf","content":"fn main() {}","language":"rust"})",
              }));
}

// A window whose page loads longer than the sender waits: the sender hears back at its limit, the
// slides wait on and reach the page, in their order, once it listens.
TEST_F(WindowCommandsTest, SlidesSentWhileThePageLoadsLongerThanTheSenderWaitsStillArrive) {
    // From here each send leaves two waits in held, one that leads to the reply and one that leads
    // to the event.
    windows->page_loading = true;
    std::vector<std::string> replies;
    // No reply exists yet when Dispatcher::run returns here, so the callback collects each one as
    // it comes.
    auto send = [&](const char* args) {
        Dispatcher::run(CommandEntry{"presentation_send_slide", RunMode::worker_pool, &cmd_presentation_send_slide},
                        args, "main", app, [&](Reply r) { replies.push_back(r.text()); });
    };
    send(R"({"slide":{"type":"text","content":"Eins"}})");
    send(R"({"slide":{"type":"text","content":"Zwei"}})");
    EXPECT_TRUE(replies.empty());
    // Ends one wait per slide, two of the four held. These bring the replies, while the other two,
    // with the longer limit, keep their order.
    windows->expire(kPresentationReadyLimit);
    EXPECT_EQ(replies, (std::vector<std::string>{"null", "null"}));
    // The null reply therefore does not mean that the slide has reached the page.
    EXPECT_TRUE(sink.events.empty());
    // Ends the two remaining waits, Eins before Zwei, and each one emits its slide.
    windows->announce_ready();
    EXPECT_EQ(sink.events, (std::vector<std::string>{
                               R"(presentation-slide {"type":"text","content":"Eins"})",
                               R"(presentation-slide {"type":"text","content":"Zwei"})",
                           }));
    // The waits that end last must not answer a second time.
    EXPECT_EQ(replies.size(), 2u);  // answered once each
}

// The command opens the window, and the fake destroys it as the first page wait begins. Both waits
// then report false, which counts neither as an error nor as leave to emit.
TEST_F(WindowCommandsTest, AWindowGoneWhileTheSlideWaitsGivesNullAndNoEvent) {
    windows->page_ready = false;
    EXPECT_EQ(
        run("presentation_send_slide", &cmd_presentation_send_slide, R"({"slide":{"type":"text","content":"Hallo"}})")
            .text(),
        "null");
    EXPECT_TRUE(sink.events.empty());
    // Shows that the window really was destroyed, so the missing event is not due to a wait still
    // held.
    EXPECT_TRUE(windows->open_windows.empty());
}

// A null content is treated like an absent one, and a missing slide object gets its own wording.
TEST_F(WindowCommandsTest, ASlideWithoutTypeOrContentIsRefusedBeforeAnyWindowWork) {
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({"slide":{"content":"x"}})",
         "invalid args `slide` for command `presentation_send_slide`: missing field `type`"},
        {R"({"slide":{"type":"text","title":"T"}})",
         "invalid args `slide` for command `presentation_send_slide`: missing field `content`"},
        {R"({"slide":{"type":"text","content":null}})",
         "invalid args `slide` for command `presentation_send_slide`: missing field `content`"},
        {R"({})", "invalid args `slide` for command `presentation_send_slide`: missing required key `slide`"},
    };
    for (const auto& c : cases) {
        Reply r = run("presentation_send_slide", &cmd_presentation_send_slide, c.args);
        EXPECT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.text(), c.error) << c.args;
    }
    // The fake notes every open, close and wait on entry, so an empty list after all four cases
    // proves that the arguments were checked before any of these requests.
    EXPECT_TRUE(windows->calls.empty());
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace velmora
