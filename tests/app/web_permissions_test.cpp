// The main window's permission rule in a real web view of the shell, with WebKit's mock capture
// devices: the microphone is granted and logged, camera, camera with microphone and notifications
// are refused without a line. (WebDriver sessions grant media requests themselves, so this runs the
// shell directly.)
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/worker_pool.hpp"
#include "shell/app_shell.hpp"
#include "shell/web_permissions.hpp"
#include "support/temp_dir.hpp"
#include "windows/window_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A private X server for the test process when none is given.
class OwnDisplay {
public:
    OwnDisplay() {
        const char* d = std::getenv("DISPLAY");
        // With a display given, nothing is forked and pid_ stays -1, so the destructor has nothing
        // to stop. An empty DISPLAY counts as none.
        if (d && *d) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The write end stays open across the exec, and Xvfb is told its number so that it can
            // report the display it picked.
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
                     "1280x800x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Reading up to the line feed also waits until the server has chosen its display. If Xvfb
        // cannot be started, the child exits, the pipe closes, read() returns 0 and the number
        // stays empty, which leaves DISPLAY alone.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    // Waits after the signal so that the server is gone and leaves no zombie process.
    ~OwnDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    // Above 0 only when this object started a server.
    pid_t pid_ = -1;
};

// A real shell on its own display with a private data folder.
struct ShellUnderTest {
    // The order of the members matters. They are built from top to bottom, so the display is up
    // and tmp is set before the shell is constructed with options(), and they are destroyed in
    // reverse, so the shell goes before the dispatcher, pool, folder and display it uses.
    OwnDisplay display;
    velmora::testing::TempDir scratch;
    fs::path tmp = scratch.path();
    AppContext app;
    WorkerPool pool{1, 2};
    Dispatcher dispatcher{command_table(), pool, app};
    AppShell shell{app, dispatcher, options()};

    // The pool is linked in here, before run() builds the shell.
    ShellUnderTest() { app.pool = &pool; }

    // Builds the shell and runs its loop until the test's probes quit it; the exit code and what it
    // printed. A guard against a hang, not a time limit on the result: the run ends with what it has.
    void run(int& code, std::string& out) {
        // A run that hangs ends with code 3, which the tests tell apart from the 0 of a finished
        // one. Returning FALSE makes the timer fire only once.
        g_timeout_add_seconds(
            90,
            [](gpointer s) -> gboolean {
                static_cast<AppShell*>(s)->quit(3);
                return FALSE;
            },
            &shell);
        // ASSERT returns from the enclosing function and needs it to be void, hence the two output
        // references. It ends only this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        Status built = shell.build();
        ASSERT_TRUE(built.ok()) << built.error();
        ::testing::internal::CaptureStdout();
        // Only output from the loop is captured, not what build() prints. The set-up hook's
        // registration line is expected in this text, so the hook has to run inside the loop.
        code = shell.run();
        out = ::testing::internal::GetCapturedStdout();
    }

private:
    ShellOptions options() const {
        ShellOptions o;
        o.data_dir = tmp / "data";
        o.cache_dir = tmp / "cache";
        return o;
    }
};

// The permission lines of a run's output: the page's own start-up work prints lines too.
std::string permission_lines(const std::string& out) {
    std::string lines_found;
    std::istringstream lines(out);
    // rfind with position 0 is a prefix test. getline drops the line feed, so it is added again.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("🎤", 0) == 0) lines_found += line + "\n";
    return lines_found;
}

struct Probe {
    const char* name;
    const char* body;  // an async function body; its value becomes a string
};

// A refused request is turned into the error's name, so it arrives as an ordinary result and not
// as a script error. Granted tracks are stopped before the next probe begins, and the audio probe
// also reports their kinds, as in "granted:audio". The order counts: the window test uses only the
// first three entries.
const Probe kProbes[] = {
    {"video",
     "return navigator.mediaDevices.getUserMedia({video: true}).then("
     "s => { s.getTracks().forEach(t => t.stop()); return 'granted'; }, e => e.name);"},
    {"audio+video",
     "return navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
     "s => { s.getTracks().forEach(t => t.stop()); return 'granted'; }, e => e.name);"},
    {"audio",
     "return navigator.mediaDevices.getUserMedia({audio: true}).then("
     "s => { const k = s.getTracks().map(t => t.kind).join(); s.getTracks().forEach(t => t.stop());"
     " return 'granted:' + k; }, e => e.name);"},
    {"notification", "return Notification.requestPermission();"},
};

// Travels through the GLib callbacks as their user data. One result is added per probe, so
// results[i] belongs to kProbes[i].
struct ProbeRun {
    AppShell* shell = nullptr;
    WebKitWebView* view = nullptr;
    std::size_t next = 0;
    bool started = false;
    std::vector<std::string> results;
};

// Declared early because run_next and on_probe_done take turns: each finished probe starts the
// next.
void run_next(ProbeRun* run);

// A script error is stored like any other result, so the chain goes on and the final comparison
// shows the message. The string and the value belong to the caller and are released here.
void on_probe_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<ProbeRun*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
        char* text = jsc_value_to_string(value);
        run->results.emplace_back(text);
        g_free(text);
        g_object_unref(value);
    } else {
        run->results.emplace_back(std::string("script error: ") + (error ? error->message : "?"));
        g_clear_error(&error);
    }
    ++run->next;
    run_next(run);
}

// Probes run strictly one after another, which fixes the order of the results. After the fourth,
// next equals the size of the table and the shell quits with 0.
void run_next(ProbeRun* run) {
    if (run->next == std::size(kProbes)) {
        run->shell->quit(0);
        return;
    }
    // The body runs as an async function, so a promise it returns is awaited and on_probe_done
    // receives the settled value. The -1 marks a null-terminated body.
    webkit_web_view_call_async_javascript_function(run->view, kProbes[run->next].body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, &on_probe_done, run);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* run = static_cast<ProbeRun*>(data);
    // A view can finish loading more than once; the flag keeps a later load from starting a second
    // chain over the same state.
    if (event != WEBKIT_LOAD_FINISHED || run->started) return;
    run->started = true;
    run_next(run);
}

TEST(WebPermissionsTest, MainViewGrantsOnlyTheMicrophoneAndLogsEachGrant) {
    ShellUnderTest t;
    AppShell& shell = t.shell;
    ProbeRun run;
    run.shell = &shell;
    bool connected = false;
    shell.set_setup_hook([&](ShellControl& control) {
        auto* window = static_cast<GtkWidget*>(control.native_window("main"));
        run.view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
        // The mock devices make the result independent of the machine's camera and microphone.
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(run.view), TRUE);
        // Connected in the set-up hook, so the probes start once the page has finished loading.
        g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load_changed), &run);
        connected = connect_permission_handler(control);
        return 0;
    });
    int code = -1;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(t.run(code, out));

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(connected);
    // Four probes, but only the audio one is granted, so a single grant line follows the
    // registration line.
    EXPECT_EQ(run.results, (std::vector<std::string>{"NotAllowedError", "NotAllowedError", "granted:audio", "denied"}));
    EXPECT_EQ(permission_lines(out),
              "🎤 WebKit Permission-Handler registriert\n🎤 WebKit Permission-Request → erlaubt\n");
}

// The further windows as the window commands open them: the detached chat gets the microphone (and
// logs it) and nothing else; the presentation window gets nothing.
struct WindowProbe {
    AppShell* shell = nullptr;
    std::vector<UiWindowSetup> specs;
    // Index into specs; probe below is the index into kProbes and starts again at 0 for each
    // window.
    std::size_t window = 0;
    std::size_t probe = 0;
    WebKitWebView* view = nullptr;
    std::vector<std::string> results;
};

void open_next_window(WindowProbe* run);

// Stores the result under window label and probe name, then starts the next probe or moves on to
// the next window.
void on_window_probe_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* run = static_cast<WindowProbe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text = "script error";
    if (value) {
        char* t = jsc_value_to_string(value);
        text = t;
        g_free(t);
        g_object_unref(value);
    }
    // Does nothing when no error was set, so it serves both outcomes.
    g_clear_error(&error);
    run->results.push_back(run->specs[run->window].label + " " + kProbes[run->probe].name + ": " + text);
    // Counts up first: 1 and 2 start another probe, 3 ends this window, so the notification probe
    // is not run here.
    if (++run->probe < 3) {  // video, audio+video, audio
        webkit_web_view_call_async_javascript_function(run->view, kProbes[run->probe].body, -1, nullptr, nullptr,
                                                       nullptr, nullptr, &on_window_probe_done, run);
        return;
    }
    // Disconnected so that a later load in this window cannot start probes while the state already
    // refers to the next one.
    g_signal_handlers_disconnect_by_data(run->view, run);
    ++run->window;
    open_next_window(run);
}

void on_window_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* run = static_cast<WindowProbe*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    run->probe = 0;
    webkit_web_view_call_async_javascript_function(view, kProbes[0].body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   &on_window_probe_done, run);
}

// Opens one window at a time and returns; the probes start from its load signal, and the last of
// them calls this again. Once all windows are done, the shell quits with 0.
void open_next_window(WindowProbe* run) {
    if (run->window == run->specs.size()) {
        run->shell->quit(0);
        return;
    }
    run->shell->ui_windows().open(
        run->specs[run->window], UiWindowControl::IfOpen::Present, {}, [run](Result<bool> made) {
            auto* window = static_cast<GtkWidget*>(run->shell->native_window(run->specs[run->window].label));
            // Code 4 sets a window that could not be opened apart from the guard's 3.
            if (!made.ok() || !window) {
                run->shell->quit(4);
                return;
            }
            run->view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
            // Set for each window's view, before its load handler can start a probe.
            webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(run->view), TRUE);
            g_signal_connect(run->view, "load-changed", G_CALLBACK(on_window_loaded), run);
        });
}

TEST(WebPermissionsTest, TheDetachedChatGetsOnlyTheMicrophoneAndThePresentationNothing) {
    ShellUnderTest t;
    AppShell& shell = t.shell;
    WindowProbe run;
    run.shell = &shell;
    run.specs = {chat_window_setup(), presentation_window_setup()};
    // The main window's rule is not connected by this hook, so the registration line must be
    // missing from the output.
    shell.set_setup_hook([&](ShellControl&) {
        open_next_window(&run);
        return 0;
    });
    int code = -1;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(t.run(code, out));

    EXPECT_EQ(code, 0);
    // Two windows with three probes each give six results, in the order of specs.
    EXPECT_EQ(run.results, (std::vector<std::string>{
                               "chat-detached video: NotAllowedError",
                               "chat-detached audio+video: NotAllowedError",
                               "chat-detached audio: granted:audio",
                               "presentation video: NotAllowedError",
                               "presentation audio+video: NotAllowedError",
                               "presentation audio: NotAllowedError",
                           }));
    // No registration line for the detached chat: only the grant.
    EXPECT_EQ(permission_lines(out), "🎤 WebKit Permission-Request → erlaubt\n");
}

}  // namespace
}  // namespace velmora
