// The application's restart after an install: the lock file operations, the quit with the reply
// left unanswered, and the installed build started in place only after the exit callbacks ran.
#include "app/program_restart.hpp"
#include "support/null_shell_control.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs the restart against a shell that records calls instead of acting on them. The restart puts
// one function on the main queue; running it ends the web processes, quits with code 0 and adds an
// exit function. The tests then run the exit functions in a forked child, because starting a build
// replaces the process image. A pipe on the child's standard output shows which script ran and
// under which pid. The lock file test needs none of this and steers the host through environment
// variables.
class ExitRecordingShell : public NullShellControl {
public:
    std::vector<std::function<void()>> exit_fns;
    std::vector<std::function<void()>> main_queue;
    std::vector<int> quits;
    std::vector<std::string> steps;

    void end_web_processes() override { steps.push_back("end web processes"); }
    void on_exit(std::function<void()> fn) override { exit_fns.push_back(std::move(fn)); }
    void quit(int code) override {
        quits.push_back(code);
        steps.push_back("quit");
    }
    void run_on_main(std::function<void()> fn) override { main_queue.push_back(std::move(fn)); }
};

TEST(ProgramRestart, QuitsThenStartsTheBuildInPlaceAfterTheExitCallbacks) {
    testing::TempDir dir;
    const fs::path build = dir.path() / "installed build";
    {
        std::ofstream script(build);
        // $$ is the pid of the process running the script. An exec keeps the pid, so it matches
        // the forked child only when the build was started in place, not as a further process.
        script << "#!/bin/sh\necho \"started $0 $$\"\n";
    }
    fs::permissions(build, fs::perms::owner_all);

    ExitRecordingShell shell;
    // std::endl flushes here; text still in the buffer would be lost when the exec replaces the
    // image.
    shell.on_exit([] { std::cout << "exit handler" << std::endl; });  // registered at start-up
    ShellRestartHost host(shell);
    bool answered = false;
    host.restart(build, [&answered](Reply) { answered = true; });
    EXPECT_TRUE(shell.quits.empty());  // everything happens on the main thread
    ASSERT_EQ(shell.main_queue.size(), 1u);
    shell.main_queue.front()();
    EXPECT_EQ(shell.quits, std::vector<int>{0});
    EXPECT_EQ(shell.steps, (std::vector<std::string>{"end web processes", "quit"}));
    // The handler from start-up plus the one the restart added, kept in registration order.
    ASSERT_EQ(shell.exit_fns.size(), 2u);
    EXPECT_FALSE(answered);

    // What the shell does after its loop ended, in a child so the exec replaces that one.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        for (auto& fn : shell.exit_fns) fn();
        // Reached only if the exit functions return, that is, when no exec took place. The 9 then
        // fails the status check below, and _Exit keeps the child from running the test program's
        // own teardown.
        std::_Exit(9);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    // read() returns 0 only after every write end is closed, so the parent closes its own copy
    // first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "exit handler\nstarted " + build.string() + " " + std::to_string(child) + "\n");
    EXPECT_FALSE(answered);
}

TEST(ProgramRestart, WhenTheNewBuildCannotStartTheOldImageStartsAgain) {
    testing::TempDir dir;
    const fs::path old_image = dir.path() / "old image";
    {
        std::ofstream script(old_image);
        script << "#!/bin/sh\necho \"old image again $$\"\n";
    }
    fs::permissions(old_image, fs::perms::owner_all);

    ExitRecordingShell shell;
    ShellRestartHost host(shell, old_image);
    // Nothing exists at this path, so starting it fails and the host falls back to the image given
    // to its constructor.
    host.restart(dir.path() / "vanished build", [](Reply) {});
    ASSERT_EQ(shell.main_queue.size(), 1u);
    shell.main_queue.front()();
    ASSERT_EQ(shell.exit_fns.size(), 1u);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        shell.exit_fns.front()();
        std::_Exit(9);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "old image again " + std::to_string(child) + "\n");
}

TEST(ProgramRestart, SeesAndRemovesTheLockFile) {
    testing::TempDir dir;
    const fs::path lock = dir.path() / "velmora.lock";
    ::setenv("VELMORA_AUTOMATION", "1", 1);
    ::setenv("VELMORA_TEST_LOCK_FILE", lock.c_str(), 1);
    // Only EXPECT is used from here on: an ASSERT would return before the variables are unset and
    // leave them to later tests.
    ExitRecordingShell shell;
    ShellRestartHost host(shell);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host looks for it.
    std::ofstream(lock) << "123";
    EXPECT_TRUE(host.lock_file_exists());
    host.remove_lock_file();
    EXPECT_FALSE(host.lock_file_exists());
    EXPECT_FALSE(fs::exists(lock));
    ::unsetenv("VELMORA_TEST_LOCK_FILE");
    ::unsetenv("VELMORA_AUTOMATION");
}

}  // namespace
}  // namespace velmora
