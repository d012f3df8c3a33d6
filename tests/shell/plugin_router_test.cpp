// The shell's plugin commands: event broadcast, URL opening under the open rule, dialogs run
// outside the delivering signal, and the not-found answer.
#include "shell/plugin_router.hpp"
#include "shell/uri_launcher.hpp"

#include "shell/plugin_router_harness.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velmora {
namespace {

using Router = testing::RouterHarness;

TEST(PluginRouter, EventEmitBroadcastsNameAndPayload) {
    Router r;
    r.call("plugin:event|emit", R"({"event":"session-created","payload":{"id":"s1","n":[1,2]}})");
    // Leaves out the payload, which must then be broadcast as the JSON text null instead of being
    // refused.
    r.call("plugin:event|emit", R"({"event":"focus-chat-input"})");
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_TRUE(r.replies[0].ok());
    EXPECT_EQ(r.replies[0].text(), "null");
    ASSERT_EQ(r.events.events.size(), 2u);
    EXPECT_EQ(r.events.events[0].name, "session-created");
    // Compares parsed values, so key order and spacing in the forwarded text do not matter.
    EXPECT_EQ(Json::parse(r.events.events[0].payload), Json::parse(R"({"id":"s1","n":[1,2]})"));
    EXPECT_EQ(r.events.events[1].payload, "null");
}

TEST(PluginRouter, PageEmitsAreToldWithTheirWindowBeforeTheBroadcast) {
    Router r;
    std::vector<std::string> seen;
    // Notes how many events the sink holds at the moment of the call. The expected "after 0" thus
    // proves the observer runs before the broadcast; had the broadcast come first, it would read
    // "after 1".
    r.router.set_page_emit_observer([&](std::string_view window, std::string_view event) {
        seen.push_back(std::string(window) + " " + std::string(event) + " after " +
                       std::to_string(r.events.events.size()));
    });
    // Goes to the router directly because the harness's call() passes no window name.
    r.router.handle(
        "plugin:event|emit", R"({"event":"presentation-ready"})", [](Reply) {}, "presentation");
    // The bad name must reach neither the observer nor the sink, so seen and the sink both keep
    // just the first emit.
    r.router.handle(
        "plugin:event|emit", R"({"event":"bad name"})", [](Reply) {}, "main");
    EXPECT_EQ(seen, std::vector<std::string>{"presentation presentation-ready after 0"});
    ASSERT_EQ(r.events.events.size(), 1u);
    EXPECT_EQ(r.events.events[0].name, "presentation-ready");
}

TEST(PluginRouter, EventEmitRefusesBadNamesAndMissingEvent) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"event":"bad name"})", "Ungültiger Eventname: `bad name`"},
        {R"({"event":"x');alert(1);//"})", "Ungültiger Eventname"},
        {R"({"payload":1})", "invalid args `event` for command `plugin:event|emit`: missing required key `event`"},
        {R"({"event":7})", "invalid args `event` for command `plugin:event|emit`"},
    };
    for (auto [args, expected] : cases) {
        Router r;
        r.call("plugin:event|emit", args);
        ASSERT_EQ(r.replies.size(), 1u) << args;
        EXPECT_FALSE(r.last().ok()) << args;
        // Searches for a part of the text, since some rows give only the stable beginning of the
        // message, such as the row with a number as event.
        EXPECT_NE(r.last().text().find(expected), std::string::npos) << args << " -> " << r.last().text();
        EXPECT_TRUE(r.events.events.empty()) << args;
    }
}

TEST(PluginRouter, NestingPastTheLimitIsAnArgumentErrorOfItsKey) {
    // Builds balanced empty arrays: nested(2) is [[]]. The depth equals the argument, so the limit
    // can be tested to the exact level.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        std::string name;
        std::string args;
        std::string error;
    };
    // The payload limit lies at 128 levels: 129 is refused here and 128 is accepted at the end of
    // the test. The 60000-level rows show that far deeper input also comes back as an ordinary
    // error reply. The error names the key holding the deep value, whether that is payload,
    // options or the flat title.
    const Case cases[] = {
        {"plugin:event|emit", R"({"event":"deep","payload":)" + nested(60000) + "}",
         "invalid args `payload` for command `plugin:event|emit`: recursion limit exceeded"},
        {"plugin:event|emit", R"({"event":"deep","payload":)" + nested(129) + "}",
         "invalid args `payload` for command `plugin:event|emit`: recursion limit exceeded"},
        {"plugin:dialog|open", R"({"options":)" + std::string(60000, '[') + "{}" + std::string(60000, ']') + "}",
         "invalid args `options` for command `plugin:dialog|open`: recursion limit exceeded"},
        {"plugin:dialog|open", R"({"directory":true,"title":)" + nested(60000) + "}",
         "invalid args `title` for command `plugin:dialog|open`: recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        Router r;
        r.call(c.name, c.args);
        // Prints just the start of the arguments, as a 60000-level row is about 120000 characters
        // long.
        ASSERT_EQ(r.replies.size(), 1u) << c.args.substr(0, 50);
        EXPECT_FALSE(r.last().ok());
        EXPECT_EQ(r.last().text(), c.error);
        EXPECT_TRUE(r.events.events.empty());
        // The refusal comes before any work is handed on, so no dialog is waiting to run.
        EXPECT_TRUE(r.deferred.empty());
    }
    Router r;
    r.call("plugin:event|emit", R"({"event":"deep","payload":)" + nested(128) + "}");
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_TRUE(r.last().ok()) << r.last().text();
    ASSERT_EQ(r.events.events.size(), 1u);
    // At the limit the payload arrives character for character, not merely as an equal value.
    EXPECT_EQ(r.events.events[0].payload, nested(128));
}

TEST(PluginRouter, ShellOpenFollowsTheOpenRule) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/docs", true},
        {"http://a.b", true},
        {"mailto:dev@example.com", true},
        {"tel:+4930123", false},  // "+" is not a word character
        {"tel:030123", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"/usr/bin/xterm", false},
    };
    for (auto [target, allowed] : cases) {
        Router r;
        // Builds the arguments with the JSON library so that the target is quoted and escaped
        // correctly.
        r.call("plugin:shell|open", Json{{"path", target}}.dump());
        ASSERT_EQ(r.replies.size(), 1u) << target;
        EXPECT_EQ(r.last().ok(), allowed) << target << " -> " << r.last().text();
        // Checks the launcher as well as the reply: an allowed target is opened once, and a
        // refused one leaves no trace. For tel:+4930123 that means an error and an empty list, for
        // tel:030123 success and one entry.
        EXPECT_EQ(r.launcher.opened.size(), allowed ? 1u : 0u) << target;
    }
}

// One router serves three dialogs in a row, so the expected reply count climbs from 1 to 3. Each
// call queues its dialog, and run_deferred() then runs it and produces the answer.
TEST(PluginRouter, DialogsRunDeferredAndAnswerOnce) {
    Router r;
    r.dialogs.picked = "/home/u/projekt";
    r.call("plugin:dialog|open",
           R"({"options":{"directory":true,"multiple":false,"title":"Projekt","defaultPath":"/home/u"}})");
    EXPECT_TRUE(r.replies.empty()) << "the picker must not run inside the delivering call";
    // Deferral covers the dialog itself, not just its answer: the picker has not been asked yet.
    EXPECT_TRUE(r.dialogs.pickers.empty());
    r.run_deferred();
    ASSERT_EQ(r.replies.size(), 1u);
    // The reply text is JSON, so the chosen path arrives with its quotes.
    EXPECT_EQ(r.last().text(), "\"/home/u/projekt\"");
    ASSERT_EQ(r.dialogs.pickers.size(), 1u);
    EXPECT_EQ(r.dialogs.pickers[0].title, "Projekt");
    EXPECT_EQ(r.dialogs.pickers[0].start_directory, "/home/u");

    // Flat options and a cancelled picker.
    r.dialogs.picked.reset();
    // The same option is accepted without the options wrapper. With picked emptied, the cancelled
    // picker answers null as a success value rather than an error.
    r.call("plugin:dialog|open", R"({"directory":true})");
    r.run_deferred();
    ASSERT_EQ(r.replies.size(), 2u);
    EXPECT_EQ(r.last().text(), "null");

    r.call("plugin:dialog|message", R"({"message":"Gespeichert ✓","title":"Hinweis"})");
    r.run_deferred();
    ASSERT_EQ(r.replies.size(), 3u);
    EXPECT_EQ(r.last().text(), "null");
    ASSERT_EQ(r.dialogs.messages.size(), 1u);
    EXPECT_EQ(r.dialogs.messages[0].text, "Gespeichert ✓");
    EXPECT_EQ(r.dialogs.messages[0].title, "Hinweis");
}

TEST(PluginRouter, RefusesWhatItDoesNotOffer) {
    // Names of the same plugins with commands that are not offered: sharing the prefix of a known
    // command is not enough.
    const std::pair<std::string, std::string> cases[] = {
        {"plugin:shell|execute", "Befehl `plugin:shell|execute` nicht gefunden"},
        {"plugin:shell|spawn", "Befehl `plugin:shell|spawn` nicht gefunden"},
        {"plugin:event|listen", "Befehl `plugin:event|listen` nicht gefunden"},
        {"plugin:dialog|ask", "Befehl `plugin:dialog|ask` nicht gefunden"},
    };
    for (const auto& [name, expected] : cases) {
        Router r;
        r.call(name, "{}");
        ASSERT_EQ(r.replies.size(), 1u) << name;
        EXPECT_FALSE(r.last().ok());
        EXPECT_EQ(r.last().text(), expected);
    }
    // Names are whole byte strings: a NUL does not end them, and the answer shows it escaped
    // (the page receives error texts as C strings).
    const std::pair<std::string, std::string> with_nul[] = {
        {std::string("plugin:event|emit\0junk", 22), "Befehl `plugin:event|emit\\u0000junk` nicht gefunden"},
        {std::string("plugin:shell|open\0", 18), "Befehl `plugin:shell|open\\u0000` nicht gefunden"},
    };
    // The explicit lengths keep the NUL inside the string: 17 characters of plugin:event|emit, the
    // NUL and 4 of junk make 22. Built from the literal alone, the string would end at the NUL and
    // become the valid command.
    for (const auto& [name, expected] : with_nul) {
        Router r;
        // Carries both event and path, so the arguments would satisfy either command. If the name
        // were cut at the NUL, the sink or the launcher would show an entry.
        r.call(name, R"({"event":"x","path":"https://example.com/a"})");
        ASSERT_EQ(r.replies.size(), 1u);
        EXPECT_EQ(r.last().text(), expected);
        EXPECT_TRUE(r.events.events.empty());
        EXPECT_TRUE(r.launcher.opened.empty());
    }
    // Other control bytes are escaped as well, including 0x7f, which lies above the printable
    // ASCII range. The length is 19 for the name plus 3 control bytes.
    EXPECT_EQ(command_not_found_text(std::string("get_current_version\0\x1f\x7f", 22)),
              "Befehl `get_current_version\\u0000\\u001f\\u007f` nicht gefunden");

    // Three refusals that concern arguments, not names: a picker for files, a picker for several
    // directories and text that is not JSON. They are answered at once, and the empty deferred
    // list shows that neither dialog was queued.
    Router r;
    r.call("plugin:dialog|open", R"({"options":{"directory":false}})");
    r.call("plugin:dialog|open", R"({"options":{"directory":true,"multiple":true}})");
    r.call("plugin:event|emit", "{not json");
    ASSERT_EQ(r.replies.size(), 3u);
    for (const auto& reply : r.replies) EXPECT_FALSE(reply.ok()) << reply.text();
    EXPECT_TRUE(r.deferred.empty());
}

TEST(RecordingUriLauncher, PrintsAllowedTargetsInsteadOfOpening) {
    std::ostringstream out;
    RecordingUriLauncher launcher(out);
    EXPECT_TRUE(launcher.open("https://example.com/x?y=1").ok());
    auto refused = launcher.open("file:///etc/passwd");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Öffnen nicht erlaubt: file:///etc/passwd");
    // A single line although two targets were tried: the refused one is reported through the
    // returned error and prints nothing.
    EXPECT_EQ(out.str(), "🧪 open https://example.com/x?y=1\n");
}

}  // namespace
}  // namespace velmora
