// The recorded virtual X server: start, stop and status with a stand-in Xvfb (arguments, defaults,
// errors, a second start, a reused pid) and with the real Xvfb photographed by ImageMagick's import.
#include "core/process_runner.hpp"
#include "desktop/xvfb_display.hpp"
#include "screen_fixture.hpp"

#include <fcntl.h>

namespace velmora::testing {
namespace {

const char* kInitialState = R"({"running":false,"display_num":1,"pid":null,"resolution":"1920x1080x24"})";

bool proc_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class XvfbTest : public ScreenTest {
protected:
    void use_stand_in_xvfb() { use_stand_in_path({{"Xvfb", "xvfb_server.sh"}}); }

    // Starts through the command and tracks the recorded process so TearDown ends it.
    Json start(const Json& args) {
        Json state = ok("xvfb_start", &cmd_xvfb_start, args);
        if (state.contains("pid") && state["pid"].is_number()) track(state["pid"].get<pid_t>());
        return state;
    }

    // The arguments the stand-in Xvfb was started with.
    std::vector<std::string> stand_in_args() {
        const fs::path file = stand_in_dir / "xvfb.args";
        EXPECT_TRUE(eventually([&] { return fs::exists(file); })) << "stand-in Xvfb never ran";
        return lines_of(read_text(file));
    }

    std::string status_text() { return run("xvfb_status", &cmd_xvfb_status).text(); }
};

TEST_F(XvfbTest, StatusAndStopBeforeAnyStartShowTheInitialState) {
    use_stand_in_xvfb();
    EXPECT_EQ(status_text(), kInitialState);
    auto stopped = run("xvfb_stop", &cmd_xvfb_stop);
    EXPECT_TRUE(stopped.ok());
    EXPECT_EQ(stopped.text(), kInitialState);
    EXPECT_FALSE(fs::exists(stand_in_dir / "xvfb.args"));
}

TEST_F(XvfbTest, StartRecordsTheServerAndStopEndsItKeepingDisplayAndResolution) {
    struct Case {
        const char* what;
        Json args;
        std::uint16_t display;
        std::string resolution;
    };
    const Case cases[] = {
        {"defaults", Json::object(), 1, "1920x1080x24"},
        {"nulls mean the defaults", {{"displayNum", nullptr}, {"resolution", nullptr}}, 1, "1920x1080x24"},
        {"display 99 at 1280x720x24", {{"displayNum", 99}, {"resolution", "1280x720x24"}}, 99, "1280x720x24"},
        {"the resolution is passed unchecked", {{"displayNum", 5}, {"resolution", "gross"}}, 5, "gross"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_stand_in_xvfb();
        Json state = start(c.args);
        ASSERT_TRUE(state["pid"].is_number()) << state;
        const pid_t pid = state["pid"].get<pid_t>();
        EXPECT_EQ(
            state.dump(),
            Json({{"running", true}, {"display_num", c.display}, {"pid", pid}, {"resolution", c.resolution}}).dump());
        EXPECT_EQ(stand_in_args(),
                  (std::vector<std::string>{":" + std::to_string(c.display), "-screen", "0", c.resolution}));
        EXPECT_EQ(status_text(), dump_json(OrderedJson::parse(run("xvfb_status", &cmd_xvfb_status).text())));
        EXPECT_EQ(Json::parse(status_text()), state);

        auto stopped = run("xvfb_stop", &cmd_xvfb_stop);
        EXPECT_EQ(stopped.text(), R"({"running":false,"display_num":)" + std::to_string(c.display) +
                                      R"(,"pid":null,"resolution":")" + c.resolution + R"("})");
        EXPECT_EQ(status_text(), stopped.text());
        EXPECT_TRUE(ended_within(started.back().second, std::chrono::seconds(5))) << "server still runs";
        EXPECT_TRUE(eventually([&] { return !proc_exists(pid); })) << "server never reaped";
    }
}

TEST_F(XvfbTest, StartFailuresLeaveTheRecordAsItWas) {
    use_stand_in_path({});
    EXPECT_EQ(err("xvfb_start", &cmd_xvfb_start), kXvfbNotInstalled);
    EXPECT_EQ(status_text(), kInitialState);

    add_unstartable("Xvfb");
    EXPECT_EQ(err("xvfb_start", &cmd_xvfb_start, {{"displayNum", 3}}),
              "Xvfb-Start fehlgeschlagen: No such file or directory (os error 2)");
    EXPECT_EQ(status_text(), kInitialState);

    EXPECT_EQ(err("xvfb_start", &cmd_xvfb_start, {{"displayNum", -1}}),
              "invalid args `displayNum` for command `xvfb_start`: invalid value: integer `-1`, expected u16");
    // The text after the NUL would never reach Xvfb; nothing starts.
    EXPECT_EQ(err("xvfb_start", &cmd_xvfb_start, {{"resolution", std::string("640x480x24\0 -ac", 15)}}),
              "Argument `resolution` enthält ein NUL-Zeichen");
    EXPECT_EQ(status_text(), kInitialState);
}

TEST_F(XvfbTest, SecondStartForgetsTheFirstServerWithoutSignallingIt) {
    use_stand_in_xvfb();
    const pid_t first = start({{"displayNum", 5}})["pid"].get<pid_t>();
    Json second = start({{"displayNum", 6}, {"resolution", "800x600x16"}});
    const pid_t second_pid = second["pid"].get<pid_t>();
    EXPECT_NE(first, second_pid);
    EXPECT_EQ(Json::parse(status_text()), second);

    ok("xvfb_stop", &cmd_xvfb_stop);
    EXPECT_TRUE(ended_within(started[1].second, std::chrono::seconds(5)));
    EXPECT_TRUE(alive_and_unsignalled(first));
}

// After the recorded server has ended and been reaped, its pid may belong to another program: the
// stop must not reach that one. The sleeper is given the very pid through ns_last_pid when the
// machine allows it.
TEST_F(XvfbTest, StopNeverSignalsAProcessThatReusedTheServersPid) {
    use_stand_in_xvfb();
    const pid_t pid = start(Json::object())["pid"].get<pid_t>();
    stand_in_args();  // running its sleep
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, started[0].second.get(), SIGKILL, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return !proc_exists(pid); })) << "server never reaped";

    // Another program may take the pid between the write and the start, and hold it for a while
    // (the machine is busy with builds): wait for it to be free again and retry, within a bound.
    const bool can_steer_pids = ::access("/proc/sys/kernel/ns_last_pid", W_OK) == 0;
    DetachedProcess sleeper;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        if (can_steer_pids && proc_exists(pid) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (can_steer_pids) std::ofstream("/proc/sys/kernel/ns_last_pid") << (pid - 1);
        auto s = start_detached({"/bin/sleep", "60"}, {}, true);
        ASSERT_TRUE(s.ok()) << s.error();
        sleeper = std::move(s.value());
        if (sleeper.pid == pid || !can_steer_pids || std::chrono::steady_clock::now() >= until) break;
        send_signal(sleeper.pidfd, SIGKILL);
    }
    started.emplace_back(sleeper.pid, std::move(sleeper.pidfd));
    if (can_steer_pids) {
        ASSERT_EQ(sleeper.pid, pid) << "the pid was never given again";
    }

    auto stopped = run("xvfb_stop", &cmd_xvfb_stop);
    EXPECT_EQ(stopped.text(), kInitialState);
    EXPECT_TRUE(alive_and_unsignalled(sleeper.pid));
}

// A display number nobody uses: no socket and no lock file. Spread by the test's pid so parallel
// runs rarely meet; a taken one only costs a retry.
std::uint16_t free_display(std::uint16_t from) {
    for (std::uint16_t n = from;; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return n;
    }
}

TEST_F(XvfbTest, RealServerIsPhotographedByImportAndEndedByStop) {
    std::uint16_t display = static_cast<std::uint16_t>(150 + ::getpid() % 400);
    pid_t pid = -1;
    bool ready = false;
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
        display = free_display(display + (attempt ? 1 : 0));
        Json state = start({{"displayNum", display}, {"resolution", "320x240x24"}});
        ASSERT_TRUE(state["pid"].is_number()) << state;
        pid = state["pid"].get<pid_t>();
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        // Ready when the display's lock names our server; a server that ends first lost the display.
        eventually([&] {
            ready = fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) &&
                    read_text(lock).find(std::to_string(pid)) != std::string::npos;
            return ready || ended_within(started.back().second, std::chrono::milliseconds(0));
        });
    }
    ASSERT_TRUE(ready) << "no Xvfb became ready";
    std::string expected_cmdline;
    for (const std::string& arg :
         std::vector<std::string>{"Xvfb", ":" + std::to_string(display), "-screen", "0", "320x240x24"})
        expected_cmdline += arg + '\0';
    EXPECT_EQ(read_text("/proc/" + std::to_string(pid) + "/cmdline"), expected_cmdline);

    auto shot = ok("xvfb_screenshot", &cmd_xvfb_screenshot, {{"displayNum", display}});
    ASSERT_TRUE(shot.is_string());
    EXPECT_EQ(base64_decode(shot.get<std::string>()).substr(0, 8), kPngSignature);
    EXPECT_FALSE(fs::exists(tmp) && [&] {
        for (const auto& e : fs::directory_iterator(tmp))
            if (e.path().filename().string().rfind("claude-xvfb-", 0) == 0) return true;
        return false;
    }()) << "the capture file was left behind";

    Json stopped = ok("xvfb_stop", &cmd_xvfb_stop);
    EXPECT_EQ(stopped["running"], false);
    EXPECT_TRUE(stopped["pid"].is_null());
    EXPECT_TRUE(ended_within(started.back().second, std::chrono::seconds(10))) << "Xvfb still runs";
    EXPECT_TRUE(eventually([&] { return !proc_exists(pid); })) << "Xvfb never reaped";
}

TEST_F(XvfbTest, RealServerThatEndsAtOnceIsAnErrorNotARunningDisplay) {
    const std::uint16_t display = free_display(static_cast<std::uint16_t>(600 + ::getpid() % 300));
    const std::string error = err("xvfb_start", &cmd_xvfb_start, {{"displayNum", display}, {"resolution", "kaputt"}});
    EXPECT_EQ(error, "Xvfb-Start fehlgeschlagen: Xvfb hat sich gleich nach dem Start beendet (Display :" +
                         std::to_string(display) + " belegt oder Auflösung \"kaputt\" ungültig?)");
    EXPECT_EQ(status_text(), kInitialState);
}

}  // namespace
}  // namespace velmora::testing
