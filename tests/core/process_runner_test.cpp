// The process runner with a real child program: what children inherit (descriptors, signal state,
// group and session, streams, environment, working directory, PATH), start failure texts, exit
// descriptions, no pipe deadlock, time-outs that kill the whole group, and reaped detached children
// signalled only through their pidfd.
#include "core/process_runner.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef VELMORA_PROCESS_PROBE
#error "VELMORA_PROCESS_PROBE names the test's child program"
#endif

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child program behind nearly all tests here. Its first argument picks what it does, such as
// reporting its own state, echoing, sleeping or flooding stdout. The tests start it through
// run_process, run_process_async, start_detached or spawn_process, then judge the runner by the
// child's report, the returned result and what /proc shows. Reports come back as key=value lines,
// through a file or through the captured stdout.
const std::string kProbe = VELMORA_PROCESS_PROBE;

using Report = std::map<std::string, std::string>;

// Splits at the first '=', so "env:X=a=b" keeps the value "a=b". A line without '=' becomes a key
// with an empty value, and a repeated key keeps its last value.
Report parse_report(const std::string& text) {
    Report r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) r[line] = "";
        else r[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return r;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The iterators read the file buffer directly, past the stream's own error handling, so a
    // failing read can surface as an exception; process_state relies on catching it. A file that
    // can't be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until `done` holds, at most `bound`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
    auto until = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the clock, so it runs at least once and a condition that
    // already holds returns without sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A process state letter from /proc/<pid>/stat, or '-' when there is no such process any more.
char process_state(pid_t pid) {
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        return '-';  // reaped between opening the file and reading it (the read fails with ESRCH)
    }
    // The program name stands in parentheses and may itself contain spaces or ')', so the last ')'
    // is the one that counts. In "42 (a) b) S 1" the state is two places after it: 'S'.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '-' : stat[close + 2];
}

std::string fd_target(int fd) {
    // With the error code a closed descriptor gives an empty string instead of an exception.
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// What a careless child would inherit from this program: a descriptor without close-on-exec, an
// ignored SIGPIPE and SIGUSR2, a blocked SIGUSR1. Restored when the test ends.
class InheritableState {
public:
    // Opened without O_CLOEXEC on purpose: only such a descriptor would survive the exec and show
    // up in the child's list.
    InheritableState() : leaked_(::open("/dev/null", O_RDONLY)) {
        struct sigaction ignore {};
        // An ignored signal stays ignored across exec, while a handler is reset to the default.
        // Only SIG_IGN can therefore show whether the runner resets signals.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old_pipe_);
        ::sigaction(SIGUSR2, &ignore, &old_usr2_);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        // The signal mask also passes through fork and exec. The old one is saved for the
        // destructor.
        pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_);
    }
    ~InheritableState() {
        ::close(leaked_);
        ::sigaction(SIGPIPE, &old_pipe_, nullptr);
        ::sigaction(SIGUSR2, &old_usr2_, nullptr);
        // Sets the whole saved mask instead of unblocking SIGUSR1, so a signal that was blocked
        // before the test stays blocked.
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    // A copy would close the descriptor and restore the signal state a second time.
    InheritableState(const InheritableState&) = delete;
    InheritableState& operator=(const InheritableState&) = delete;

private:
    int leaked_;
    struct sigaction old_pipe_ {
    }, old_usr2_{};
    sigset_t old_mask_;
};

// Kills the process behind a pidfd when the test ends, passed or failed; nothing when it ended.
struct KillAtEnd {
    // A reference, so the descriptor must be declared before this object; locals are destroyed in
    // reverse order, and the signal goes out while it is still open.
    const UniqueFd& pidfd;
    ~KillAtEnd() { send_signal(pidfd, SIGKILL); }
};

class ProcessRunner : public ::testing::Test {
protected:
    // The report a child wrote to `file`, once it is there.
    Report wait_report(const fs::path& file) {
        // EXPECT and not ASSERT, because ASSERT works only in functions that return void. If the
        // file never appears, the report is simply empty.
        EXPECT_TRUE(eventually([&] { return fs::exists(file); })) << file;
        return parse_report(read_file(file));
    }
    // Must stay above `dir`, whose initializer calls scratch.path(); members are initialized in
    // the order of their declaration.
    velmora::testing::TempDir scratch;
    fs::path dir = scratch.path();
};

// ---- what a child inherits ----------------------------------------------------------------------

TEST_F(ProcessRunner, ChildStartsCleanInItsOwnGroupOrSession) {
    // Has to live until the last child has started, since each child takes its state from this
    // process at that moment.
    InheritableState careless;
    const pid_t me = ::getpid();
    struct Case {
        const char* name;
        std::function<void(const std::vector<std::string>&)> start;
        std::function<void(const Report&, pid_t child)> check_grouping;
    };
    // A group of its own has the child's pid as its id, while the session remains the one of this
    // test.
    auto own_group = [&](const Report& r, pid_t child) {
        EXPECT_EQ(r.at("pgid"), std::to_string(child));
        EXPECT_EQ(r.at("sid"), std::to_string(::getsid(me)));
    };
    const std::vector<Case> cases = {
        {"awaited", [](const auto& argv) { ASSERT_TRUE(run_process(argv).ok()); }, own_group},
        {"awaited in own session",
         [](const auto& argv) {
             ProcessOptions o;
             // A process that opens a session leads both the new session and a new group, so sid
             // and pgid must both equal its pid.
             o.own_session = true;
             ASSERT_TRUE(run_process(argv, o).ok());
         },
         [](const Report& r, pid_t child) {
             EXPECT_EQ(r.at("sid"), std::to_string(child));
             EXPECT_EQ(r.at("pgid"), std::to_string(child));
         }},
        {"detached", [](const auto& argv) { ASSERT_TRUE(start_detached(argv, {}, true).ok()); }, own_group},
        {"streaming", [](const auto& argv) { ASSERT_TRUE(spawn_process(argv).ok()); },
         [&](const Report& r, pid_t) { EXPECT_EQ(r.at("pgid"), std::to_string(::getpgid(me))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir / (std::string(c.name) + ".report");
        // The detached and streaming starts return while the child may still be running, so all
        // variants report through a file that can be waited for.
        c.start({kProbe, "report", out.string()});
        Report r = wait_report(out);
        // A fourth number here would be the descriptor left open by `careless`.
        EXPECT_EQ(r["fds"], "0,1,2");
        EXPECT_EQ(r["fd0"], "/dev/null");
        // The three signal checks match the state set up above: ignored SIGPIPE, ignored SIGUSR2
        // and blocked SIGUSR1 must all be back to normal in the child.
        EXPECT_EQ(r["sigpipe"], "default");
        EXPECT_EQ(r["non_default"], "");
        EXPECT_EQ(r["blocked"], "");
        c.check_grouping(r, std::stoi(r["pid"]));
    }
}

TEST_F(ProcessRunner, StreamsGoWhereAsked) {
    enum Expect { dev_null, pipe, same_as_ours };
    struct Case {
        StdinFrom in;
        OutputTo out, err;
        Expect fd0, fd1, fd2;
    };
    const Case cases[] = {
        {StdinFrom::null, OutputTo::capture, OutputTo::capture, dev_null, pipe, pipe},
        {StdinFrom::inherit, OutputTo::discard, OutputTo::inherit, same_as_ours, dev_null, same_as_ours},
        {StdinFrom::bytes, OutputTo::inherit, OutputTo::discard, pipe, same_as_ours, dev_null},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        ProcessOptions o;
        o.stdin_from = c.in;
        o.stdout_to = c.out;
        o.stderr_to = c.err;
        fs::path out = dir / ("streams" + std::to_string(n++));
        auto run = run_process({kProbe, "report", out.string()}, o);
        ASSERT_TRUE(run.ok()) << run.error();
        // The report goes to a file, so even a captured stdout stays empty.
        EXPECT_EQ(run->stdout_bytes, "");
        Report r = parse_report(read_file(out));
        const Expect expected[] = {c.fd0, c.fd1, c.fd2};
        for (int fd = 0; fd < 3; ++fd) {
            const std::string& got = r["fd" + std::to_string(fd)];
            switch (expected[fd]) {
                case dev_null: EXPECT_EQ(got, "/dev/null") << "fd " << fd; break;
                // The link of a pipe reads like "pipe:[12345]" with a number of its own, so only
                // the prefix can be compared.
                case pipe: EXPECT_EQ(got.substr(0, 5), "pipe:") << "fd " << fd << ": " << got; break;
                case same_as_ours: EXPECT_EQ(got, fd_target(fd)) << "fd " << fd; break;
            }
        }
    }
}

TEST_F(ProcessRunner, EnvironmentWorkingDirectoryAndThePathOfTheChild) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "work");
    // This name exists only in dir/bin, so finding it proves which PATH was searched.
    fs::create_symlink(kProbe, dir / "bin" / "velmora-probe-copy");
    ::setenv("VELMORA_PROBE_GONE", "old", 1);
    ::setenv("VELMORA_PROBE_KEPT", "kept", 1);
    ::setenv("VELMORA_PROBE_REPLACED", "old", 1);

    // With "-" the report goes to stdout. The names after it are the variables the child should
    // report.
    const std::vector<std::string> argv = {
        "velmora-probe-copy", "report", "-", "VELMORA_PROBE_GONE", "VELMORA_PROBE_KEPT", "VELMORA_PROBE_REPLACED",
        "VELMORA_PROBE_ADDED"};
    // Our own PATH does not lead to the program; the child's does.
    EXPECT_EQ(run_process(argv).error(), "No such file or directory (os error 2)");

    ProcessOptions o;
    o.dir = dir / "work";
    o.env_set = {{"PATH", (dir / "bin").string()}, {"VELMORA_PROBE_REPLACED", "new"}, {"VELMORA_PROBE_ADDED", "a=b"}};
    o.env_remove = {"VELMORA_PROBE_GONE"};
    // The result is checked only after the variables are unset again: a failing ASSERT leaves the
    // test at once and would leave them behind for later tests.
    auto run = run_process(argv, o);
    ::unsetenv("VELMORA_PROBE_GONE");
    ::unsetenv("VELMORA_PROBE_KEPT");
    ::unsetenv("VELMORA_PROBE_REPLACED");
    ASSERT_TRUE(run.ok()) << run.error();
    Report r = parse_report(run->stdout_bytes);
    // The trailing "!" marks a variable the child did not find, which keeps it apart from one that
    // is set but empty.
    EXPECT_EQ(r.count("env:VELMORA_PROBE_GONE!"), 1u);
    EXPECT_EQ(r["env:VELMORA_PROBE_KEPT"], "kept");
    EXPECT_EQ(r["env:VELMORA_PROBE_REPLACED"], "new");
    EXPECT_EQ(r["env:VELMORA_PROBE_ADDED"], "a=b");
    // The child reports its directory with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(r["cwd"], fs::canonical(dir / "work").string());
}

// ---- start failures and how children end -------------------------------------------------------

TEST_F(ProcessRunner, StartFailuresSayWhatTheSystemSaid) {
    const fs::path plain = dir / "plain";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before its mode is set to readable but not executable.
    std::ofstream(plain) << "#!/bin/sh\necho never\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::pair<std::string, std::string>> env_set;
        fs::path workdir;
        std::string error;
    };
    const std::string enoent = "No such file or directory (os error 2)";
    const std::string eacces = "Permission denied (os error 13)";
    // A program found through PATH but not executable reports EACCES and not ENOENT. A missing
    // working directory gives ENOENT even though the program exists, and an empty argv gives
    // EINVAL.
    const std::vector<Case> cases = {
        {{"velmora-no-such-program-7f3a"}, {}, {}, enoent},
        {{(dir / "missing").string()}, {}, {}, enoent},
        {{plain.string()}, {}, {}, eacces},
        {{"plain"}, {{"PATH", dir.string()}}, {}, eacces},
        {{kProbe, "exit", "0"}, {}, dir / "no-such-dir", enoent},
        {{}, {}, {}, "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0]);
        ProcessOptions o;
        o.env_set = c.env_set;
        o.dir = c.workdir;
        // All three ways to start must return the same text, including those that don't wait for
        // the child.
        EXPECT_EQ(run_process(c.argv, o).error(), c.error);
        EXPECT_EQ(start_detached(c.argv, o).error(), c.error);
        EXPECT_EQ(spawn_process(c.argv, o).error(), c.error);
    }
}

TEST_F(ProcessRunner, ExitCodesAndSignalsAreDescribed) {
    InheritableState careless;  // SIGPIPE ignored here still ends the child: it gets the default
    struct Case {
        std::vector<std::string> args;
        std::string described;
        bool success;
    };
    const Case cases[] = {
        {{"exit", "0"}, "exit status: 0", true},
        {{"exit", "3"}, "exit status: 3", false},
        {{"die", std::to_string(SIGKILL)}, "Killed", false},
        {{"die", std::to_string(SIGTERM)}, "Terminated", false},
        {{"die", std::to_string(SIGPIPE)}, "Broken pipe", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kProbe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = run_process(argv);
        // ok() says only that the child was started and awaited. A non-zero exit or a death by
        // signal is not an error here but part of the status.
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->status.describe(), c.described);
        EXPECT_EQ(run->status.success(), c.success);
        EXPECT_FALSE(run->timed_out);
    }
}

// ---- streams and time-outs ----------------------------------------------------------------------

TEST_F(ProcessRunner, LargeStdinIsWrittenWhileBothOutputsAreRead) {
    // The child fills stderr before it reads a byte, then echoes: far beyond any pipe buffer.
    const std::size_t size = 1 << 20;
    std::string input(size, '\0');
    // 131 is odd, so the pattern runs through all 256 byte values, NUL included, before it
    // repeats.
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<char>((i * 131) % 256);
    ProcessOptions o;
    o.stdin_from = StdinFrom::bytes;
    o.stdin_bytes = input;
    // Were stdin written in full before the outputs are read, the child would block on its full
    // stderr pipe and the runner on the full stdin pipe, each waiting for the other.
    auto run = run_process({kProbe, "echo", std::to_string(size)}, o);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.describe(), "exit status: 0");
    // EXPECT_TRUE keeps a failure from printing a mebibyte of binary data.
    EXPECT_TRUE(run->stdout_bytes == input);
    EXPECT_EQ(run->stderr_bytes, std::string(size, 'e'));
}

TEST_F(ProcessRunner, OutputWrittenJustBeforeTheEndIsNeverLost) {
    // The child's end and its last output reach the runner in either order; whatever the order,
    // every byte written before the exit is in the result. Also across an exec in the child.
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string expected;
    };
    const std::size_t size = 300'000;  // more than a pipe holds: the end comes while it is read
    const Case cases[] = {
        {"write and exit", {kProbe, "write", std::to_string(size)}, std::string(size, 'w')},
        {"exec, then write and exit",
         {kProbe, "exec-write", std::to_string(size)},
         "before exec\n" + std::string(size, 'w')},
        {"small write and exit", {kProbe, "write", "5"}, "wwwww"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Which of the two arrives first is a matter of timing, so a single run could pass by
        // luck.
        for (int i = 0; i < 200; ++i) {
            ProcessOptions o;
            // If the end of the output were missed, the run would fail as timed out instead of
            // hanging the test.
            o.timeout = 20s;
            auto run = run_process(c.argv, o);
            ASSERT_TRUE(run.ok()) << run.error();
            ASSERT_TRUE(run->status.success()) << run->status.describe();
            ASSERT_FALSE(run->timed_out);
            // Compared first, so that lost bytes show up as two numbers and not as two very long
            // strings.
            ASSERT_EQ(run->stdout_bytes.size(), c.expected.size()) << "run " << i;
            ASSERT_EQ(run->stdout_bytes, c.expected) << "run " << i;
        }
    }
}

TEST_F(ProcessRunner, StreamingChildHasPipesForWhatWasAsked) {
    ProcessOptions o;
    o.stdin_from = StdinFrom::pipe;
    auto child = spawn_process({kProbe, "echo", "4"}, o);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_EQ(::write(child->stdin_w.get(), "hello", 5), 5);
    // Closing the write end is what tells the child that its input is over. Without it the child
    // would go on reading, and the drain below would wait for an end that never comes.
    child->stdin_w.reset();
    auto drain = [](const UniqueFd& fd) {
        std::string s;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    };
    // Reading one stream after the other works only because both outputs fit into their pipes;
    // with more data the child could block on stderr while stdout is drained.
    EXPECT_EQ(drain(child->stdout_r), "hello");
    EXPECT_EQ(drain(child->stderr_r), "eeee");
    // A child that ended but was not reaped would show 'Z'; '-' appears once its entry is gone.
    EXPECT_TRUE(eventually([&] { return process_state(child->pid) == '-'; })) << "not reaped";
}

TEST_F(ProcessRunner, TimeOutBoundsEveryWait) {
    struct Case {
        const char* what;
        std::string mode;
        std::string stdin_bytes;
    };
    // One row for each thing the runner can wait on: output that stays open, the exit after the
    // output has closed, and room in the stdin pipe, which 8 MiB overfill.
    const Case cases[] = {
        {"child never exits", "sleep", ""},
        {"child closed its output and never exits", "closed-sleep", ""},
        {"child never reads its stdin", "sleep", std::string(8 << 20, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions o;
        o.timeout = 300ms;
        if (!c.stdin_bytes.empty()) {
            o.stdin_from = StdinFrom::bytes;
            o.stdin_bytes = c.stdin_bytes;
        }
        auto started = std::chrono::steady_clock::now();
        auto run = run_process({kProbe, c.mode}, o);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_TRUE(run->timed_out);
        EXPECT_EQ(run->status.describe(), "Killed");
        // Generous: only a run that waits on the child instead of the time-out goes beyond it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

TEST_F(ProcessRunner, TimeOutKillsTheWholeGroupAndKeepsTheOutputSoFar) {
    struct Case {
        const char* mode;
        bool child_ended_first;  // the child exited at once; only its grandchild holds the pipes
        const char* status;
    };
    const Case cases[] = {
        {"grandchild", false, "Killed"},
        {"orphan", true, "exit status: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProcessOptions o;
        o.timeout = 500ms;
        auto run = run_process({kProbe, c.mode}, o);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_TRUE(run->timed_out);
        // In the "orphan" row the child has already ended with 0 while its grandchild keeps the
        // pipes open. The status stays that of the child, and output_held tells this apart from a
        // child that was killed.
        EXPECT_EQ(run->output_held, c.child_ended_first);
        EXPECT_EQ(run->status.describe(), c.status);
        Report r = parse_report(run->stdout_bytes);
        // The grandchild's pid was printed before the time-out, so finding it shows that output
        // captured up to then is kept.
        ASSERT_EQ(r.count("grandchild"), 1u) << run->stdout_bytes;
        const pid_t grandchild = std::stoi(r["grandchild"]);
        UniqueFd grandchild_fd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
        KillAtEnd cleanup{grandchild_fd};
        // Gone, or a zombie until whoever inherited it reaps it: either way no longer running.
        EXPECT_TRUE(eventually([&] {
            char s = process_state(grandchild);
            return s == '-' || s == 'Z' || s == 'X';
        })) << "grandchild "
            << grandchild << " still runs";
    }
    // Built by hand, because the text depends only on the status and the limit passed in.
    ProcessOutput held;
    held.status.code = 0;
    EXPECT_EQ(output_held_text("loginctl", held, 30s),
              "loginctl hat sich beendet (exit status: 0), aber ein von ihm gestartetes Programm hielt die Ausgabe "
              "über das Zeitlimit von 30 s offen und wurde beendet");
}

std::size_t thread_count() {
    std::size_t n = 0;
    // Each entry of this directory is one thread of the process.
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Resident memory of this process in KiB.
long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    // Reached when the file has no VmRSS line. In the line above, stol skips the blanks after the
    // colon and stops before the unit.
    return -1;
}

TEST_F(ProcessRunner, HungChildrenHoldNoThreadAndEndWithTheProgram) {
    constexpr int kHung = 200;
    // The watch thread is started by the first run of the process.
    ASSERT_TRUE(run_process({kProbe, "exit", "0"}).ok());
    // Taken after the first run, so the watch thread is already in the count and can't be mistaken
    // for one per child.
    const std::size_t threads_before = thread_count();

    // Guards `results`, which the callbacks fill from another thread while the test polls its
    // size.
    std::mutex m;
    std::vector<Result<ProcessOutput>> results;
    ProcessOptions o;
    o.timeout = 60s;  // far beyond the test: only the ending below stops them
    for (int i = 0; i < kHung; ++i)
        run_process_async({kProbe, "sleep"}, o, [&](Result<ProcessOutput> r) {
            std::lock_guard lock(m);
            results.push_back(std::move(r));
        });
    // Ends the sleeping children also when an ASSERT leaves the test early. It is declared after
    // `results` and `m`, so it runs while both still exist.
    struct EndAll {
        ~EndAll() { end_awaited_children(); }
    } end_all;
    EXPECT_TRUE(eventually([] { return awaited_children_running() >= kHung; })) << awaited_children_running();
    EXPECT_LE(thread_count(), threads_before + 1) << "waiting on a child took a thread";

    // Meanwhile another run answers at once.
    auto t0 = std::chrono::steady_clock::now();
    // A quick run must not queue behind the 200 sleeping ones.
    ASSERT_TRUE(run_process({kProbe, "exit", "0"}).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    end_awaited_children();
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard lock(m);
            return results.size() == kHung;
        },
        20s))
        << results.size();
    // Read without the lock, since all 200 callbacks have stored their result by now.
    for (const auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->status.describe(), "Killed");
    }
    EXPECT_EQ(awaited_children_running(), 0u);
}

TEST_F(ProcessRunner, EndlessOutputStopsAtTheLimitWithFlatMemory) {
    // The second limit is far larger than the first, so the memory bound is checked against the
    // limit in use and not against one fixed size.
    for (std::size_t limit : {kTextCaptureLimit, 16 * kMiB}) {
        SCOPED_TRACE(limit);
        ProcessOptions o;
        o.timeout = 30s;
        o.stdout_limit = limit;
        const long before = resident_kib();
        auto run = run_process({kProbe, "flood"}, o);
        // Both readings are in KiB. For the 16 MiB limit the growth allowed below is 2 * 16384 +
        // 16384 = 49152 KiB, that is 48 MiB.
        const long after = resident_kib();
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->over_limit, CapturedStream::stdout_stream);
        EXPECT_FALSE(run->timed_out);
        // Exactly the limit: bytes read beyond it are cut off, and those before it are kept.
        EXPECT_EQ(run->stdout_bytes.size(), limit);
        EXPECT_EQ(run->status.describe(), "Killed");
        // The capture itself and little more (allocator slack): never the stream.
        EXPECT_LT(after - before, static_cast<long>(2 * limit / 1024 + 16 * 1024));
        EXPECT_EQ(capture_limit_text("flood", *run, o),
                  "flood: Ausgabe auf stdout über dem Limit von " + byte_size_text(limit) + ", Programm beendet");
    }
    EXPECT_EQ(byte_size_text(64 * kMiB), "64 MiB");
    // The largest unit that divides the size evenly is used, as these examples show: 1000 is no
    // multiple of 1024 and stays in bytes.
    EXPECT_EQ(byte_size_text(512 * 1024), "512 KiB");
    EXPECT_EQ(byte_size_text(1000), "1000 Bytes");
}

TEST_F(ProcessRunner, WritingHasItsOwnBoundAndTheTimeOutCountsFromItsEnd) {
    // 400 KiB read in 4 KiB pieces with 10 ms pauses: about a second of writing, then a quick end.
    const std::string text(400 * 1024, 't');
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> stdin_timeout;
        bool timed_out, stdin_timed_out;
    };
    // Without a bound for writing, the 300 ms run from the start and cut the slow writing off.
    // With 20 s for writing they begin only after the last byte is written. With 200 ms the
    // writing itself runs out, and stdin_timed_out is set instead of timed_out.
    const Case cases[] = {
        {"time-out from the start cuts the writing", std::nullopt, true, false},
        {"time-out from the end of writing", 20s, false, false},
        {"writing past its own bound", 200ms, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions o;
        o.stdin_from = StdinFrom::bytes;
        o.stdin_bytes = text;
        // Must cover what the child still has to read when writing ends. With the usual Linux pipe
        // of 64 KiB that is 16 pieces of 4 KiB, about 160 ms of pauses.
        o.timeout = 300ms;
        o.stdin_timeout = c.stdin_timeout;
        auto run = run_process({kProbe, "slow-read", "10000"}, o);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->timed_out, c.timed_out);
        EXPECT_EQ(run->stdin_timed_out, c.stdin_timed_out);
        if (!c.timed_out && !c.stdin_timed_out) {
            // 400 * 1024 = 409600, so the child has received every byte.
            EXPECT_EQ(run->stdout_bytes, "read=409600\n");
            EXPECT_TRUE(run->status.success()) << run->status.describe();
        }
    }
}

TEST_F(ProcessRunner, ArgumentsWithNulAreRefusedBeforeAnythingStarts) {
    const fs::path out = dir / "never.report";
    // The length is needed: built from the literal alone, the string would end at the NUL and be
    // just "a". Arguments reach a program as C strings, so a NUL would silently cut them in the
    // same way.
    const std::string with_nul("a\0b", 3);
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::vector<std::pair<std::string, std::string>> env_set;
    };
    const std::vector<Case> cases = {
        {"argument", {kProbe, "report", out.string(), with_nul}, {}},
        {"environment value", {kProbe, "report", out.string()}, {{"VELMORA_PROBE_X", with_nul}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions o;
        o.env_set = c.env_set;
        EXPECT_EQ(run_process(c.argv, o).error(), "Argument enthält ein NUL-Zeichen");
        EXPECT_EQ(start_detached(c.argv, o).error(), "Argument enthält ein NUL-Zeichen");
        EXPECT_EQ(spawn_process(c.argv, o).error(), "Argument enthält ein NUL-Zeichen");
    }
    // Both rows name this file as the report, so it would show that a child had run.
    EXPECT_FALSE(fs::exists(out));
}

// ---- detached children --------------------------------------------------------------------------

TEST_F(ProcessRunner, DetachedChildIsReapedWhenItEnds) {
    auto child = start_detached({kProbe, "exit", "0"});
    ASSERT_TRUE(child.ok()) << child.error();
    // The descriptor is filled only when the third argument asks for it; the child is reaped
    // either way.
    EXPECT_FALSE(child->pidfd);
    EXPECT_TRUE(eventually([&] { return process_state(child->pid) == '-'; })) << "state " << process_state(child->pid);
}

TEST_F(ProcessRunner, PidfdSignalsOnlyTheChildItWasOpenedFor) {
    auto child = start_detached({kProbe, "sleep"}, {}, true);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(child->pidfd);
    KillAtEnd cleanup{child->pidfd};
    // Signal 0 delivers nothing and only checks that the process can be signalled.
    EXPECT_TRUE(send_signal(child->pidfd, 0));
    EXPECT_TRUE(send_signal(child->pidfd, SIGTERM));
    // Waits for the reaping and not just for the end, as a zombie still holds its pid and could
    // still be signalled.
    ASSERT_TRUE(eventually([&] { return process_state(child->pid) == '-'; })) << "not reaped";
    // Its pid is free for any new process now; the pidfd still means the ended one.
    EXPECT_FALSE(send_signal(child->pidfd, SIGTERM));
    // An empty descriptor answers false, so a caller without a pidfd needs no check of its own.
    EXPECT_FALSE(send_signal(UniqueFd(), SIGTERM));
}

}  // namespace
}  // namespace velmora
