// The process runner: posix_spawn with the child's environment, PATH search, standard streams,
// process group or session, default signal state and no inherited descriptors; the blocking form of
// awaited runs; reaper threads for detached and streaming children; pidfds. The watch thread of
// awaited runs lives in process_runner_watch.cpp.
#include "core/process_runner.hpp"

#include "core/os_error.hpp"
#include "core/process_runner_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// ---- environment and program lookup -------------------------------------------------------------

std::string_view env_name(std::string_view entry) {
    auto eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// This program's environment with the removed names dropped and the set entries replacing or
// adding theirs.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    // Names about to be set are dropped too; otherwise the child would get the inherited entry and
    // the new one.
    auto dropped = [&](std::string_view name) {
        for (const auto& r : options.env_remove)
            if (r == name) return true;
        for (const auto& [k, v] : options.env_set)
            if (k == name) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (!dropped(env_name(entry))) env.emplace_back(entry);
    }
    for (const auto& [k, v] : options.env_set) {
        // Removal wins: a name in both env_remove and env_set does not reach the child.
        bool removed = false;
        for (const auto& r : options.env_remove) removed = removed || r == k;
        if (!removed) env.push_back((k + '=').append(v));
    }
    return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& e : env)
        if (env_name(e) == name) return e.substr(name.size() + 1);
    return std::nullopt;
}

bool is_executable_file(const std::string& path, int& err) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    // stat follows symlinks, so a link to a program counts. A directory often has its execute bit
    // set, hence the check for a regular file.
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        err = EACCES;
        return false;
    }
    return true;
}

// The file a name without a slash runs, searched in the child's PATH like execvp does: a found but
// unrunnable file is EACCES when nothing later in PATH runs, else ENOENT. Relative PATH entries
// count from the child's working directory.
Result<std::string> find_program(const std::string& name, const std::vector<std::string>& env,
                                 const std::filesystem::path& dir) {
    if (name.empty()) return Err{os_error_text(ENOENT)};
    // A name with a slash skips PATH and is not checked here; if it cannot run, posix_spawn
    // reports the error.
    if (name.find('/') != std::string::npos) return name;
    std::string path = env_value(env, "PATH").value_or("/bin:/usr/bin");
    int failure = ENOENT;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string entry(rest.substr(0, colon));
        // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
        std::filesystem::path base = entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry);
        // With dir "/srv" and the entry "bin", the candidate is "/srv/bin/{name}", not one below
        // this program's own directory.
        if (base.is_relative() && !dir.empty()) base = dir / base;
        std::string candidate = (base / name).string();
        int err = 0;
        if (is_executable_file(candidate, err)) return candidate;
        // Remembered while the search goes on; a later entry that merely lacks the file does not
        // turn it back into ENOENT.
        if (err == EACCES) failure = EACCES;
        // Must come before the remove_prefix: npos + 1 wraps to 0, and the last entry would be
        // tried forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return Err{os_error_text(failure)};
}

// ---- spawning -----------------------------------------------------------------------------------

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2] = {-1, -1};
    // Close-on-exec from the start, so a child spawned by another thread at the same moment cannot
    // inherit an end. A stray copy of a write end would keep its reader from ever seeing the end
    // of the data.
    if (::pipe2(fds, O_CLOEXEC) < 0) return Err{os_error_text(errno)};
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The spawn attributes and file actions, destroyed with the object.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would destroy the same attributes and actions twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A C string stops at the first NUL: "a\0b" would reach the child as "a". Such input is refused.
bool any_nul(const std::vector<std::string>& argv, const ProcessOptions& options) {
    for (const auto& a : argv)
        if (holds_nul(a)) return true;
    for (const auto& [k, v] : options.env_set)
        if (holds_nul(k) || holds_nul(v)) return true;
    return holds_nul(options.dir.native());
}

}  // namespace

namespace process_detail {

// Shared by the detached and streaming starts. Input checks and the program lookup come first,
// then the file actions and attributes are collected, and a single posix_spawn applies them in the
// child. The parent's pipe ends come back in Started; on an early return the UniqueFds close
// whatever was opened.
Result<Started> spawn_with(const std::vector<std::string>& argv, const ProcessOptions& options, Grouping grouping) {
    if (argv.empty()) return Err{os_error_text(EINVAL)};
    if (any_nul(argv, options)) return Err{"Argument enthält ein NUL-Zeichen"};
    std::vector<std::string> env = child_environment(options);
    // Looked up here because posix_spawnp would search this program's PATH and miss one changed
    // through env_set.
    auto program = find_program(argv[0], env, options.dir);
    if (!program) return Err{program.error()};

    SpawnSetup setup;
    Started started;
    // The child's pipe ends close in the parent when this function returns. If the parent kept
    // out_w or err_w, reading the output would never reach its end.
    UniqueFd in_r, out_w, err_w;
    switch (options.stdin_from) {
        case StdinFrom::null: posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0); break;
        case StdinFrom::bytes:
        case StdinFrom::pipe: {
            auto p = make_pipe();
            if (!p) return Err{p.error()};
            in_r = std::move(p->read);
            started.stdin_w = std::move(p->write);
            // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it survives
            // the exec while the original does not.
            posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
            break;
        }
        case StdinFrom::inherit: break;
    }
    auto output = [&](OutputTo to, int target, UniqueFd& parent_end, UniqueFd& child_end) -> Status {
        if (to == OutputTo::discard) {
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
        } else if (to == OutputTo::capture) {
            auto p = make_pipe();
            if (!p) return Err{p.error()};
            parent_end = std::move(p->read);
            child_end = std::move(p->write);
            posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
        }
        return ok_status();
    };
    if (auto s = output(options.stdout_to, 1, started.stdout_r, out_w); !s) return Err{s.error()};
    if (auto s = output(options.stderr_to, 2, started.stderr_r, err_w); !s) return Err{s.error()};
    // File actions run in the order they were added. This one has to follow the duplications
    // above, since it closes the pipe originals they copy from.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.dir.c_str());

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // An exec resets caught signals but keeps ignored ones and the signal mask. Without these two
    // attributes a child could start with SIGPIPE ignored or SIGTERM blocked because this program
    // has it so.
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (grouping == Grouping::own_session) flags |= POSIX_SPAWN_SETSID;
    if (grouping == Grouping::own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means the child's own pid becomes the group id, so a signal to that group
        // reaches the child and the descendants that stay in it.
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> args;
    // The pointers borrow from argv and env, which must stay unchanged until posix_spawn returns.
    // The cast only satisfies its signature; the strings are not written to.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The found path is what runs, while the child still sees the caller's argv[0]. The error is
    // the return value, not errno.
    int rc = ::posix_spawn(&started.pid, program->c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
    if (rc != 0) return Err{os_error_text(rc)};
    return started;
}

// A failed call gives -1, which becomes an invalid UniqueFd that send_signal answers with false.
// The kernel sets close-on-exec on a pidfd by itself.
UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

ExitStatus exit_status_of(int status) {
    ExitStatus s;
    // Only one field is filled in: exit code 3 gives code 3 and signal 0, a SIGKILL gives code -1
    // and signal 9.
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

}  // namespace process_detail

using namespace process_detail;

namespace {

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            // Waits for this pid alone, so it cannot take the exit status of a child another
            // thread waits for. An interrupted wait is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie after it ends; nothing else depends on it.
    }
}

}  // namespace

std::string ExitStatus::describe() const {
    if (signal == 0) return "exit status: " + std::to_string(code);
    // Null for a number without a description, which then reads "signal {n}".
    const char* text = ::sigdescr_np(signal);
    return text ? text : "signal " + std::to_string(signal);
}

std::string byte_size_text(std::size_t bytes) {
    // A unit is used only when it divides evenly, so nothing is rounded: 1572864 gives "1536 KiB",
    // 1500 gives "1500 Bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " Bytes";
}

std::string capture_limit_text(const std::string& program, const ProcessOutput& run, const ProcessOptions& options) {
    // Meant for a run whose over_limit is set; with none it would name stdout.
    const bool err = run.over_limit == CapturedStream::stderr_stream;
    return program + ": Ausgabe auf " + (err ? "stderr" : "stdout") + " über dem Limit von " +
           byte_size_text(err ? options.stderr_limit : options.stdout_limit) + ", Programm beendet";
}

std::string output_held_text(const std::string& program, const ProcessOutput& run, std::chrono::milliseconds timeout) {
    return program + " hat sich beendet (" + run.status.describe() +
           "), aber ein von ihm gestartetes Programm hielt die Ausgabe über das Zeitlimit von " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) + " s offen und wurde beendet";
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // The watch thread would wait for itself.
    if (on_watch_thread()) return Err{os_error_text(EDEADLK)};
    // Shared because std::function needs a copyable callback and a promise can only be moved.
    // After a start failure the result is already set when get() is reached.
    auto finished = std::make_shared<std::promise<Result<ProcessOutput>>>();
    auto result = finished->get_future();
    run_process_async(argv, options, [finished](Result<ProcessOutput> r) { finished->set_value(std::move(r)); });
    return result.get();
}

Result<DetachedProcess> start_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                                       bool hold_pidfd) {
    // DetachedProcess has no pipe end to hand back, so nobody could write the child's input.
    if (options.stdin_from == StdinFrom::bytes || options.stdin_from == StdinFrom::pipe)
        return Err{os_error_text(EINVAL)};
    // Nobody reads a detached child's output: what would be captured goes to /dev/null.
    ProcessOptions opts = options;
    if (opts.stdout_to == OutputTo::capture) opts.stdout_to = OutputTo::discard;
    if (opts.stderr_to == OutputTo::capture) opts.stderr_to = OutputTo::discard;
    auto spawned = spawn_with(argv, opts, grouping_of(opts, Grouping::own_group));
    if (!spawned) return Err{spawned.error()};
    DetachedProcess detached;
    detached.pid = spawned->pid;
    // Opened while the pid cannot be reused yet: until the reaper below has waited, the child is
    // ours, alive or a zombie.
    if (hold_pidfd) detached.pidfd = open_pidfd(detached.pid);
    // From here on the pid alone may be stale: once the reaper has collected the child, the system
    // can give the number to another process.
    reap_in_background(detached.pid);
    return detached;
}

bool send_signal(const UniqueFd& pidfd, int sig) {
    if (!pidfd) return false;
    // Readable means the process has ended (a zombie not yet reaped still takes signals).
    pollfd p{pidfd.get(), POLLIN, 0};
    // A time-out of 0 only looks and never waits. If the process ends between this check and the
    // send, the pidfd still refers to it and not to a successor with the same pid.
    if (::poll(&p, 1, 0) > 0) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
}

Result<SpawnedProcess> spawn_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Nothing here would write stdin_bytes; a caller with input asks for a pipe and writes it.
    if (options.stdin_from == StdinFrom::bytes) return Err{os_error_text(EINVAL)};
    auto spawned = spawn_with(argv, options, grouping_of(options, Grouping::keep));
    if (!spawned) return Err{spawned.error()};
    SpawnedProcess process;
    process.pid = spawned->pid;
    // The caller now owns the pipe ends: closing stdin_w is what tells the child its input is
    // over, and output left unread can block it once the pipe is full. The time-outs and capture
    // limits in the options have no effect on this kind of child.
    process.stdin_w = std::move(spawned->stdin_w);
    process.stdout_r = std::move(spawned->stdout_r);
    process.stderr_r = std::move(spawned->stderr_r);
    reap_in_background(process.pid);
    return process;
}

}  // namespace velmora
