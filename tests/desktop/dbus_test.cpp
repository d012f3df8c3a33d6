// D-Bus calls and desktop actions: ListNames parsing, the name checks, CommandOutput, the action
// table and each action's program and arguments (stand-in programs on PATH), and the listing and
// calls against two private dbus-daemons standing in for the session and the system bus.
#include "core/dispatcher.hpp"
#include "desktop/command_output.hpp"
#include "desktop/dbus_calls.hpp"
#include "desktop/dbus_commands.hpp"
#include "desktop/desktop_actions.hpp"
#include "await_done.hpp"
#include "stand_ins_clip/stand_in_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace velmora::desktop {
namespace {

using namespace std::chrono_literals;
using clip_testing::eventually;
using clip_testing::StandInPath;
using clip_testing::write_file;
using Strings = std::vector<std::string>;

// The operations as a caller that waits for them sees them.
Result<CommandOutput> run_desktop_action(const std::string& id, const std::optional<std::string>& arg) {
    // The `desktop::` prefix is required. Plain lookup would stop at this wrapper, which has the
    // same name in the unnamed namespace. The qualified name finds the callback version, because
    // declarations made directly in `desktop` come before those reached through the unnamed
    // namespace.
    return testing::await_done<CommandOutput>(
        [&](auto done) { desktop::run_desktop_action(testing::bare_app(), id, arg, done); });
}
Result<CommandOutput> run_desktop_program(const std::string& program, const std::vector<std::string>& args) {
    return testing::await_done<CommandOutput>(
        [&](auto done) { desktop::run_desktop_program(testing::bare_app(), program, args, done); });
}
Result<std::vector<std::string>> dbus_list_services(bool session) {
    return testing::await_done<std::vector<std::string>>(
        [&](auto done) { desktop::dbus_list_services(testing::bare_app(), session, done); });
}
Result<CommandOutput> dbus_call(const DbusCallRequest& request) {
    return testing::await_done<CommandOutput>(
        [&](auto done) { desktop::dbus_call(testing::bare_app(), request, done); });
}

Reply run_command(std::string_view name, Handler handler, const Json& args) {
    // A fresh context with neither pool nor services set here, so a handler run through this
    // helper has to do without both. The arguments go in as JSON text, which puts their parsing
    // under test too.
    AppContext app;
    return Dispatcher::run(CommandEntry{name, RunMode::worker_pool, handler}, args.dump(), "main", app);
}

TEST(DbusNamesTest, ListNamesReplyGivesWellKnownNamesInReplyOrder) {
    // Each line probes one rule: a repeated name, a CRLF ending, a unique name with a leading
    // colon, a tab in front with blanks behind, a name that is itself one quote, a lone quote with
    // no partner, a word that merely begins with "string", and a name without its closing quote.
    const std::string reply =
        "method return time=1.2 sender=org.freedesktop.DBus -> destination=:1.9 serial=3 reply_serial=2\n"
        "   array [\n"
        "      string \"org.zeta\"\n"
        "      string \"org.zeta\"\r\n"
        "      string \":1.9\"\n"
        "\t string \"com.alpha\"  \n"
        "      string \"\"\"\n"
        "      string \"\n"
        "      strings \"not.this\"\n"
        "      string \"open.ended\n"
        "   ]\n";
    // Four of the eight string lines survive. Both "org.zeta" entries stay, because parsing
    // neither sorts nor removes repeats; dbus_list_services does that on top. The line with three
    // quotes yields the middle one as its name.
    EXPECT_EQ(list_dbus_names(reply), (Strings{"org.zeta", "org.zeta", "com.alpha", "\""}));
    EXPECT_TRUE(list_dbus_names("").empty());
}

TEST(DbusNamesTest, ServicePathAndMethodAllowLettersDigitsAndTheirSeparators) {
    struct Case {
        const char* what;
        DbusCallRequest request;
        std::optional<std::string> error;
    };
    // Fills in no arguments and the session bus (the final true), since the cases differ in the
    // three names alone.
    auto req = [](std::string s, std::string p, std::string m) { return DbusCallRequest{s, p, m, {}, true}; };
    // An error of {} is an empty optional, meaning the request is accepted. Empty names pass
    // because the check looks for forbidden characters and finds none. Dashes inside a name pass
    // as well; a leading dash is refused, as the dbus_call cases further down show.
    const std::vector<Case> cases = {
        {"bus itself", req("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"), {}},
        {"all empty", req("", "", ""), {}},
        {"dash and underscore", req("org.my-app_2", "/a-b/c_d.e", "do-it_now"), {}},
        {"letters and digits of other scripts", req("org.bücher.東京", "/straße/٣", "größe"), {}},
        {"unique connection name", req(":1.42", "/", "m"), "Ungültiger Service-Name"},
        {"slash in service", req("org/x", "/", "m"), "Ungültiger Service-Name"},
        {"emoji in service", req("org.📁", "/", "m"), "Ungültiger Service-Name"},
        {"invalid UTF-8 in service", req("org.\xFF", "/", "m"), "Ungültiger Service-Name"},
        {"blank in path", req("org.x", "/org/x y", "m"), "Ungültiger D-Bus Pfad"},
        {"colon in path", req("org.x", "/org:x", "m"), "Ungültiger D-Bus Pfad"},
        {"blank in method", req("org.x", "/", "Get Id"), "Ungültiger Methodenname"},
        {"slash in method", req("org.x", "/", "a/b"), "Ungültiger Methodenname"},
        {"service checked first", req("a b", "c d", "e f"), "Ungültiger Service-Name"},
        {"path before method", req("org.x", "c d", "e f"), "Ungültiger D-Bus Pfad"},
    };
    // Several bad fields still give one error, the first in the order service, path, method. "a
    // b", "c d", "e f" therefore reports the service.
    for (const auto& c : cases) EXPECT_EQ(dbus_name_error(c.request), c.error) << c.what;
}

TEST(CommandOutputTest, StatusAndStreamsOfAFinishedChild) {
    // "\xFF" can never occur in UTF-8, and "\xE2\x82" is a three-byte character cut off after two
    // bytes. Child output may hold either, while the JSON reply has to be valid UTF-8.
    ProcessOutput exited{{3, 0}, "a\xFFz\n", "warn \xE2\x82", false};
    // Each bad spot becomes one U+FFFD (EF BF BD). The two bytes of the cut-off character together
    // give a single replacement, not two.
    EXPECT_EQ(OrderedJson(command_output_of(exited)).dump(),
              "{\"success\":false,\"stdout\":\"a\xEF\xBF\xBDz\\n\",\"stderr\":\"warn \xEF\xBF\xBD\",\"exit_code\":3}");
    ProcessOutput killed{{-1, 9}, "", "", false};
    // A child that did not exit by itself has no exit code; the -1 is passed on unchanged and
    // counts as a failure.
    EXPECT_EQ(command_output_of(killed).exit_code, -1);
    EXPECT_FALSE(command_output_of(killed).success);
    EXPECT_TRUE(command_output_of(ProcessOutput{{0, 0}, "", "", false}).success);
    // A program that is started without waiting has no real status or output yet, so the reply is
    // made up from its name, with exit code 0 and a German "started" text.
    EXPECT_EQ(OrderedJson(started_program_output("dolphin")).dump(),
              R"({"success":true,"stdout":"dolphin gestartet","stderr":"","exit_code":0})");
}

TEST(DesktopActionsTest, ListActionsRepliesTheTenRowsInOrder) {
    Reply reply = run_command("dbus_list_actions", &cmd_dbus_list_actions, Json::object());
    // Stops here on an error reply, whose text is not the JSON array that the next line parses.
    ASSERT_TRUE(reply.ok()) << reply.text();
    auto rows = OrderedJson::parse(reply.text());
    // Fatal on purpose: the checks below index rows 5 and 9 directly.
    ASSERT_EQ(rows.size(), 10u);
    Strings ids;
    for (const auto& row : rows) ids.push_back(row["id"]);
    EXPECT_EQ(ids, (Strings{"dolphin", "dolphin_path", "kate", "kate_file", "notify", "konsole", "konsole_cmd",
                            "firefox", "firefox_url", "lock_screen"}));
    // Comparing the dumped text also fixes the order of the keys, which OrderedJson keeps as they
    // were written.
    EXPECT_EQ(rows[0].dump(), R"({"id":"dolphin","name":"Dolphin öffnen","icon":"📁","category":"Dateimanager",)"
                              R"("description":"Dolphin Dateimanager im aktuellen Verzeichnis öffnen"})");
    // Written as escapes because the icon ends in U+FE0F, a variation selector that cannot be seen
    // in an editor and is easily lost when the text is copied.
    EXPECT_EQ(rows[5]["icon"], "\U0001F5A5\uFE0F");
    EXPECT_EQ(rows[9]["description"], "KDE Bildschirmsperre aktivieren");
}

class DesktopActionRunTest : public ::testing::Test {
protected:
    DesktopActionRunTest() : stand_ins({"dolphin", "kate", "konsole", "firefox", "notify-send", "loginctl"}) {}

    // The record of the next stand-in run (started programs write theirs shortly after the reply).
    std::optional<Strings> next_call() {
        // With two records already handed out, this waits until a third exists. On a time-out
        // `seen` stays as it was, so a later call waits for the same record again.
        std::size_t want = seen + 1;
        if (!eventually([&] { return stand_ins.calls().size() >= want; }, 5s)) return std::nullopt;
        // Advancing `seen` hands out each record once, in the order recorded. A test that skips a
        // call here gets the earlier run's record next time.
        return stand_ins.calls()[seen++];
    }

    StandInPath stand_ins;
    // Number of records next_call has already returned, and so the index of the next one.
    std::size_t seen = 0;
};

TEST_F(DesktopActionRunTest, TextWithNulIsRefusedBeforeAnythingStarts) {
    // The explicit length of 1 matters: built from "\0" alone, the string would end at the NUL and
    // be empty.
    const std::string nul("\0", 1);
    struct Case {
        const char* action;
        std::string arg;
    };
    // A C string ends at the NUL: each of these would run with a shorter value and report success.
    const std::vector<Case> cases = {
        {"konsole_cmd", "a" + nul + "b"},
        {"firefox_url", "https://x" + nul + " --new-instance"},
        {"notify", "Fertig" + nul + "!"},
        {"dolphin_path", "/tmp" + nul + "/x"},
        {"kate_file", nul},
        {"kate", "ignored" + nul},
    };
    // "kate" takes no argument, yet its NUL is refused as well, so the check does not depend on
    // whether the action uses the text.
    for (const auto& c : cases) {
        auto out = run_desktop_action(c.action, c.arg);
        ASSERT_FALSE(out) << c.action;
        EXPECT_EQ(out.error(), "Argument `arg` enthält ein NUL-Zeichen") << c.action;
    }
    // Placed second in its argument list below, to show that the error names the position counted
    // from zero: args[1].
    const std::string with_nul = "string:a" + nul + "b";
    struct CallCase {
        DbusCallRequest request;
        std::string error;
    };
    // Names with a leading dash are refused because dbus-send would read them as options:
    // "--system" in place of the path would switch the bus instead of naming an object. A NUL in
    // the path gets the ordinary path error.
    const std::vector<CallCase> calls = {
        {{"org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetId", {"string:ok", with_nul}, true},
         "Argument `args[1]` enthält ein NUL-Zeichen"},
        {{"org.freedesktop.DBus", "--system", "org.freedesktop.DBus.GetId", {}, true}, "Ungültiger D-Bus Pfad"},
        {{"org.freedesktop.DBus", "-", "org.freedesktop.DBus.GetId", {}, true}, "Ungültiger D-Bus Pfad"},
        {{"org.freedesktop.DBus", "/", "--print-reply", {}, true}, "Ungültiger Methodenname"},
        {{"org.freedesktop.DBus", "/a" + nul, "m", {}, true}, "Ungültiger D-Bus Pfad"},
    };
    for (const auto& c : calls) {
        auto out = dbus_call(c.request);
        ASSERT_FALSE(out) << c.error;
        EXPECT_EQ(out.error(), c.error);
    }
    EXPECT_EQ(stand_ins.calls().size(), 0u) << "a program was started";
}

TEST_F(DesktopActionRunTest, HungNotificationAnswersAtItsDeadlineWithoutAWorker) {
    write_file(stand_ins.data() / "hang_notify-send", "");
    AppContext app;
    WorkerPool pool(1, 1);  // one worker: a waiting notification must not take it
    app.pool = &pool;
    // A promise cannot be copied, but a callback may have to be. The shared pointer allows that
    // and keeps the promise alive for as long as the callback exists.
    auto hung = std::make_shared<std::promise<Result<CommandOutput>>>();
    auto hung_answer = hung->get_future();
    desktop::run_desktop_action(app, "notify", "x", [hung](Result<CommandOutput> r) { hung->set_value(std::move(r)); });
    // The record proves that notify-send is running, so the checks that follow really happen while
    // the action waits for it.
    ASSERT_TRUE(eventually([&] { return stand_ins.calls().size() == 1; }, 5s));
    // The one worker is free for the next command meanwhile.
    std::promise<void> ran;
    auto ran_done = ran.get_future();
    // With one worker in the pool, this job could not run within the 5 s if the waiting
    // notification occupied that worker.
    pool.post([&] { ran.set_value(); });
    EXPECT_EQ(ran_done.wait_for(5s), std::future_status::ready);
    // A zero wait just polls: the notification must still be unanswered after the worker did its
    // job, otherwise the check above would prove nothing.
    EXPECT_EQ(hung_answer.wait_for(0s), std::future_status::timeout);
    // Brings the end about at once, so the test need not sit through the real deadline.
    end_awaited_children();
    ASSERT_EQ(hung_answer.wait_for(10s), std::future_status::ready);
    auto out = hung_answer.get();
    // Being ended is not an error of the operation: the caller gets a CommandOutput whose exit
    // code is -1, as for the killed child above.
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->exit_code, -1);
}

TEST_F(DesktopActionRunTest, EachActionRunsItsProgramWithItsArguments) {
    struct Case {
        const char* action;
        std::optional<std::string> arg;
        Strings program_and_args;
        // True when the reply waits for the program to end and carries its output; false when it
        // is sent as soon as the program has started.
        bool awaited;
    };
    const std::vector<Case> cases = {
        {"dolphin", std::nullopt, {"dolphin", "."}, false},
        {"dolphin", "/tmp/a dir", {"dolphin", "/tmp/a dir"}, false},
        {"dolphin_path", "/srv/x", {"dolphin", "/srv/x"}, false},
        {"kate", "ignored.txt", {"kate"}, false},
        {"kate_file", "/etc/hosts", {"kate", "/etc/hosts"}, false},
        {"notify", std::nullopt, {"notify-send", "Velmora", "Velmora Benachrichtigung"}, true},
        {"notify", "Fertig!", {"notify-send", "Velmora", "Fertig!"}, true},
        {"notify", "", {"notify-send", "Velmora", ""}, true},
        {"konsole", "ignored", {"konsole"}, false},
        {"konsole_cmd", "ls -la /tmp; echo $HOME", {"konsole", "-e", "ls -la /tmp; echo $HOME"}, false},
        {"firefox", "ignored", {"firefox"}, false},
        {"firefox_url", "https://", {"firefox", "https://"}, false},
        {"firefox_url", "http://example.com/?q=a b", {"firefox", "http://example.com/?q=a b"}, false},
        {"lock_screen", "ignored", {"loginctl", "lock-session"}, true},
    };
    for (const auto& c : cases) {
        auto out = run_desktop_action(c.action, c.arg);
        ASSERT_TRUE(out) << c.action << ": " << out.error();
        const std::string& program = c.program_and_args[0];
        if (c.awaited) {
            EXPECT_EQ(OrderedJson(*out).dump(), R"({"success":true,"stdout":"out:)" + program + R"(","stderr":"err:)" +
                                                    program + R"(","exit_code":0})")
                << c.action;
        } else {
            EXPECT_EQ(OrderedJson(*out).dump(),
                      R"({"success":true,"stdout":")" + program + R"( gestartet","stderr":"","exit_code":0})")
                << c.action;
        }
        // Called once per round whatever the kind of action, which keeps the records in step with
        // the cases.
        auto call = next_call();
        ASSERT_TRUE(call) << c.action << " left no record";
        Strings got = *call;
        // A record holds the program, its pid, then the arguments: {"dolphin", "4711", "."}
        // becomes {"dolphin", "."}. The pid differs from run to run and cannot be compared.
        got.erase(got.begin() + 1);  // the pid
        EXPECT_EQ(got, c.program_and_args) << c.action;
    }
}

TEST_F(DesktopActionRunTest, AStartedProgramIsReapedWhenItEnds) {
    auto out = run_desktop_program("firefox", {"https://example.com"});
    ASSERT_TRUE(out) << out.error();
    auto call = next_call();
    ASSERT_TRUE(call);
    pid_t pid = std::stoi((*call)[1]);
    // An ended child keeps its pid as a zombie until its parent waits for it. The pid going away
    // therefore shows that the program was reaped, although its reply was sent long before.
    EXPECT_TRUE(eventually([&] { return !clip_testing::process_exists(pid); }, 5s))
        << "pid " << pid << " left a zombie";
}

TEST_F(DesktopActionRunTest, AwaitedProgramsReportTheirRealStatus) {
    write_file(stand_ins.data() / "exit_code", "1");
    auto out = run_desktop_action("lock_screen", std::nullopt);
    // A non-zero exit still gives a value, with success false and both streams kept. An error is
    // left for actions that were refused or could not start.
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(OrderedJson(*out).dump(),
              R"({"success":false,"stdout":"out:loginctl","stderr":"err:loginctl","exit_code":1})");
}

TEST_F(DesktopActionRunTest, RefusalsAnswerTheirTextsAndRunNothing) {
    struct Case {
        const char* action;
        std::optional<std::string> arg;
        const char* error;
    };
    const char* bad_url = "URL muss mit http:// oder https:// beginnen";
    const Case cases[] = {
        {"dolphin_path", std::nullopt, "Pfad-Argument fehlt"},
        {"kate_file", std::nullopt, "Datei-Argument fehlt"},
        {"konsole_cmd", std::nullopt, "Befehl-Argument fehlt"},
        {"firefox_url", std::nullopt, "URL-Argument fehlt"},
        {"firefox_url", "HTTPS://example.com", bad_url},
        {"firefox_url", "ftp://example.com", bad_url},
        {"firefox_url", "example.com", bad_url},
        {"firefox_url", "https:/", bad_url},
        {"firefox_url", " https://example.com", bad_url},
        {"Dolphin", std::nullopt, "Unbekannte Aktion: Dolphin"},
        {"", "x", "Unbekannte Aktion: "},
    };
    for (const auto& c : cases) {
        auto out = run_desktop_action(c.action, c.arg);
        ASSERT_FALSE(out) << c.action;
        EXPECT_EQ(out.error(), c.error) << c.action;
    }
    // Started programs write their record a little after the reply. Without this pause a wrongly
    // started one might not have written yet, and the check would pass too early.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stand_ins.calls().empty());
}

TEST(DesktopProgramMissingTest, StartFailuresNameTheProgram) {
    StandInPath empty_path({}, /*only_stand_ins=*/true);
    struct Case {
        const char* action;
        std::string prefix;
    };
    // One action that merely starts its program and two that wait for theirs, because the two
    // kinds word a failed start differently. None of them needs an argument, so no refusal gets in
    // first.
    const Case cases[] = {
        {"konsole", "konsole konnte nicht gestartet werden: "},
        {"notify", "notify-send Fehler: "},
        {"lock_screen", "loginctl Fehler: "},
    };
    for (const auto& c : cases) {
        auto out = run_desktop_action(c.action, std::nullopt);
        ASSERT_FALSE(out) << c.action;
        // The system's own wording between prefix and suffix is left unchecked.
        EXPECT_TRUE(out.error().starts_with(c.prefix)) << out.error();
        EXPECT_TRUE(out.error().ends_with("(os error 2)")) << out.error();
    }
    // Listing and calling both run dbus-send but put different prefixes before the failure, which
    // tells the caller which of them went wrong.
    auto listed = dbus_list_services(true);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with("dbus-send ListNames: ")) << listed.error();
    auto called = dbus_call({"org.freedesktop.DBus", "/", "org.freedesktop.DBus.GetId", {}, true});
    ASSERT_FALSE(called);
    EXPECT_TRUE(called.error().starts_with("dbus-send Fehler: ")) << called.error();
}

TEST(DbusServiceSortTest, NamesAreSortedByteWiseWithoutRepeats) {
    StandInPath stand_ins({"dbus-send"});
    write_file(stand_ins.data() / "calls", "");
    // The stand-in answers with its canned reply instead of its usual output when one is given.
    write_file(stand_ins.data() / "stdout_dbus-send",
               "   array [\n      string \"org.b\"\n      string \"org.b\"\n      string \":1.3\"\n"
               "      string \"org.a.long\"\n      string \"org.a\"\n      string \"Zeta\"\n   ]\n");
    auto listed = dbus_list_services(false);
    ASSERT_TRUE(listed) << listed.error();
    // Bytes decide the order: 'Z' (0x5A) sorts before 'o' (0x6F), and "org.a" before the longer
    // "org.a.long". The second "org.b" and the unique name ":1.3" are gone.
    EXPECT_EQ(*listed, (Strings{"Zeta", "org.a", "org.a.long", "org.b"}));
    // The pid is copied from the record itself, so that position matches whatever its value.
    // Passing false for the session shows up as "--system".
    EXPECT_EQ(stand_ins.calls().at(0),
              (Strings{"dbus-send", stand_ins.calls().at(0).at(1), "--print-reply", "--system",
                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"}));
}

// Two private buses: one as the session bus, one as the system bus, for the whole suite.
class DbusBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both daemons use the session configuration; what makes the second one the system bus is
        // the variable its address is put into. The address is the first line the daemon prints,
        // and --nofork keeps it a direct child of the test.
        session_bus = new clip_testing::OwnedDaemon({"dbus-daemon", "--session", "--print-address", "--nofork"});
        system_bus = new clip_testing::OwnedDaemon({"dbus-daemon", "--session", "--print-address", "--nofork"});
    }
    static void TearDownTestSuite() {
        delete session_bus;
        delete system_bus;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a bus
        // that did not start.
        ASSERT_TRUE(session_bus->ready()) << session_bus->error();
        ASSERT_TRUE(system_bus->ready()) << system_bus->error();
        // Set again before each test, so a test may point a variable elsewhere without affecting
        // the next one.
        env.set("DBUS_SESSION_BUS_ADDRESS", session_bus->first_line());
        env.set("DBUS_SYSTEM_BUS_ADDRESS", system_bus->first_line());
    }

    // Static because gtest creates a new fixture object per test while the daemons have to last
    // for the whole suite.
    static inline clip_testing::OwnedDaemon* session_bus = nullptr;
    static inline clip_testing::OwnedDaemon* system_bus = nullptr;
    clip_testing::ScopedEnv env;
};

TEST_F(DbusBusTest, ListServicesShowsTheBusAndNoUniqueNames) {
    for (bool session : {true, false}) {
        auto names = dbus_list_services(session);
        ASSERT_TRUE(names) << names.error();
        EXPECT_NE(std::find(names->begin(), names->end(), "org.freedesktop.DBus"), names->end());
        // dbus-send is itself connected while it asks, so the raw reply holds at least its own
        // unique name and the filter has something to remove.
        EXPECT_TRUE(std::none_of(names->begin(), names->end(), [](const auto& n) { return n.starts_with(":"); }));
    }
    Reply reply = run_command("dbus_list_services", &cmd_dbus_list_services, Json::object());
    // No service owns a name on these private buses, so the bus's own name is the entire reply.
    EXPECT_EQ(reply.text(), R"(["org.freedesktop.DBus"])");
}

TEST_F(DbusBusTest, GetIdAnswersFromTheBusThatSessionChooses) {
    // Returns the bus id out of dbus-send's printed reply. Each daemon makes up its own id, which
    // shows which bus answered.
    auto id_of = [](bool session) -> std::string {
        Json args = {{"service", "org.freedesktop.DBus"},
                     {"path", "/org/freedesktop/DBus"},
                     {"method", "org.freedesktop.DBus.GetId"},
                     {"args", nullptr}};
        // For the session bus the key is left out, so the command's default is tested as well. The
        // null "args" above likewise has to count as no arguments.
        if (!session) args["session"] = false;
        Reply reply = run_command("dbus_call", &cmd_dbus_call, args);
        EXPECT_TRUE(reply.ok()) << reply.text();
        auto out = OrderedJson::parse(reply.text());
        EXPECT_EQ(out["success"], true) << reply.text();
        EXPECT_EQ(out["exit_code"], 0);
        EXPECT_EQ(out["stderr"], "");
        std::string text = out["stdout"];
        EXPECT_TRUE(text.starts_with("method return")) << text;
        auto open = text.find("string \"");
        // `string "` is 8 characters long, so the id starts at open + 8 and runs for 32. If the
        // marker is missing, the whole text is returned and the length checks below fail.
        return open == std::string::npos ? text : text.substr(open + 8, 32);
    };
    std::string session_id = id_of(true);
    std::string system_id = id_of(false);
    EXPECT_EQ(session_id.size(), 32u);
    EXPECT_EQ(system_id.size(), 32u);
    // Equal ids would mean that both calls reached the same bus and the session flag had no
    // effect.
    EXPECT_NE(session_id, system_id);
}

TEST_F(DbusBusTest, ARejectedCallIsAFailedCommandOutputWithTypedArgumentsPassedThrough) {
    auto out = dbus_call({"org.freedesktop.DBus",
                          "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner",
                          {"string:org.freedesktop.DBus"},
                          true});
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->success);
    // This is how dbus-send prints the answer. It shows that the "string:" type prefix reached
    // dbus-send intact, since the bus found the name it was asked about.
    EXPECT_NE(out->stdout_text.find("boolean true"), std::string::npos) << out->stdout_text;

    // The method name is well formed, so it passes the local check and it is the bus that rejects
    // it.
    auto rejected =
        dbus_call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NoSuchMethod", {}, true});
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_FALSE(rejected->success);
    EXPECT_EQ(rejected->exit_code, 1);
    EXPECT_EQ(rejected->stdout_text, "");
    EXPECT_NE(rejected->stderr_text.find("org.freedesktop.DBus.Error.UnknownMethod"), std::string::npos)
        << rejected->stderr_text;

    // A unique name is refused by the name check before the bus is asked, hence an error and not a
    // failed CommandOutput.
    auto refused = dbus_call({":1.1", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId", {}, true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ungültiger Service-Name");
}

TEST_F(DbusBusTest, AnUnreachableBusAnswersDbusSendsComplaint) {
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus");
    auto names = dbus_list_services(true);
    // Listing turns a failed dbus-send into an error carrying its stderr text, unlike dbus_call,
    // which returns the failure as a CommandOutput.
    ASSERT_FALSE(names);
    EXPECT_TRUE(names.error().starts_with("Failed to open connection to \"session\" message bus")) << names.error();
}

}  // namespace
}  // namespace velmora::desktop
