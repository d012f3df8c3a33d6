// The process runner: posix_spawn with the child's environment, PATH search, standard streams,
// process group or session, default signal state and no inherited descriptors; the poll loop of
// awaited runs with its time-out; reaper threads for detached and streaming children; pidfds.
#include "core/process_runner.hpp"

#include "core/os_error.hpp"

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
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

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
        bool removed = false;
        for (const auto& r : options.env_remove) removed = removed || r == k;
        if (!removed) env.push_back(k + "=" + v);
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
    if (name.find('/') != std::string::npos) return name;
    std::string path = env_value(env, "PATH").value_or("/bin:/usr/bin");
    int failure = ENOENT;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string entry(rest.substr(0, colon));
        std::filesystem::path base = entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry);
        if (base.is_relative() && !dir.empty()) base = dir / base;
        std::string candidate = (base / name).string();
        int err = 0;
        if (is_executable_file(candidate, err)) return candidate;
        if (err == EACCES) failure = EACCES;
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
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

enum class Grouping { keep, own_group, own_session };

// A started child with the parent's ends of its pipes.
struct Started {
    pid_t pid = -1;
    UniqueFd stdin_w, stdout_r, stderr_r;
};

Result<Started> spawn_with(const std::vector<std::string>& argv, const ProcessOptions& options, Grouping grouping) {
    if (argv.empty()) return Err{os_error_text(EINVAL)};
    std::vector<std::string> env = child_environment(options);
    auto program = find_program(argv[0], env, options.dir);
    if (!program) return Err{program.error()};

    SpawnSetup setup;
    Started started;
    UniqueFd in_r, out_w, err_w;
    switch (options.stdin_from) {
        case StdinFrom::null: posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0); break;
        case StdinFrom::bytes:
        case StdinFrom::pipe: {
            auto p = make_pipe();
            if (!p) return Err{p.error()};
            in_r = std::move(p->read);
            started.stdin_w = std::move(p->write);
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
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.dir.c_str());

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (grouping == Grouping::own_session) flags |= POSIX_SPAWN_SETSID;
    if (grouping == Grouping::own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = ::posix_spawn(&started.pid, program->c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
    if (rc != 0) return Err{os_error_text(rc)};
    return started;
}

Grouping grouping_of(const ProcessOptions& options, Grouping otherwise) {
    return options.own_session ? Grouping::own_session : otherwise;
}

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie after it ends; nothing else depends on it.
    }
}

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

ExitStatus exit_status_of(int status) {
    ExitStatus s;
    if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    return s;
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    return exit_status_of(status);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; false at end of file or on an error (the stream is done).
bool read_some(int fd, std::string& into) {
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Writes what the pipe takes; false when everything is written or the reader is gone (`error` then
// holds the errno). A vanished reader gives EPIPE, never a SIGPIPE: the signal is blocked on this
// thread and a pending one is consumed before the mask is restored.
bool write_some(int fd, std::string_view data, std::size_t& done, int& error) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool more = true;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        error = errno;
        if (error == EPIPE) {
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {}
        }
        more = false;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return more && done < data.size();
}

}  // namespace

std::string ExitStatus::describe() const {
    if (signal == 0) return "exit status: " + std::to_string(code);
    const char* text = ::sigdescr_np(signal);
    return text ? text : "signal " + std::to_string(signal);
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (options.stdin_from == StdinFrom::pipe) return Err{os_error_text(EINVAL)};
    auto spawned = spawn_with(argv, options, grouping_of(options, Grouping::own_group));
    if (!spawned) return Err{spawned.error()};
    Started& child = spawned.value();
    const pid_t pid = child.pid;
    UniqueFd pidfd = open_pidfd(pid);

    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;

    ProcessOutput out;
    std::size_t written = 0;
    if (child.stdin_w) {
        set_nonblocking(child.stdin_w.get());
        if (!write_some(child.stdin_w.get(), options.stdin_bytes, written, out.stdin_error)) child.stdin_w.reset();
    }
    if (child.stdout_r) set_nonblocking(child.stdout_r.get());
    if (child.stderr_r) set_nonblocking(child.stderr_r.get());

    // Streams first; then, with a time-out, the child's end through its pidfd (or by polling when
    // the kernel has none), so the bound holds for a child that closed its output early.
    bool exited = false;
    int status = 0;
    while (true) {
        bool streams_open = child.stdin_w || child.stdout_r || child.stderr_r;
        if (!streams_open && !deadline) break;
        if (!streams_open && !pidfd) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                break;
            }
        }
        pollfd fds[4];
        nfds_t n = 0;
        int in_idx = -1, out_idx = -1, err_idx = -1, pid_idx = -1;
        if (child.stdin_w) {
            in_idx = static_cast<int>(n);
            fds[n++] = {child.stdin_w.get(), POLLOUT, 0};
        }
        if (child.stdout_r) {
            out_idx = static_cast<int>(n);
            fds[n++] = {child.stdout_r.get(), POLLIN, 0};
        }
        if (child.stderr_r) {
            err_idx = static_cast<int>(n);
            fds[n++] = {child.stderr_r.get(), POLLIN, 0};
        }
        if (!streams_open && pidfd) {
            pid_idx = static_cast<int>(n);
            fds[n++] = {pidfd.get(), POLLIN, 0};
        }
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                out.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left + 1, 60'000));
            if (!streams_open && !pidfd) wait_ms = std::min(wait_ms, 10);
        }
        int rc = ::poll(fds, n, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_idx >= 0 && fds[in_idx].revents) {
            if (!write_some(child.stdin_w.get(), options.stdin_bytes, written, out.stdin_error)) child.stdin_w.reset();
        }
        if (out_idx >= 0 && fds[out_idx].revents) {
            if (!read_some(child.stdout_r.get(), out.stdout_bytes)) child.stdout_r.reset();
        }
        if (err_idx >= 0 && fds[err_idx].revents) {
            if (!read_some(child.stderr_r.get(), out.stderr_bytes)) child.stderr_r.reset();
        }
        if (pid_idx >= 0 && fds[pid_idx].revents) break;
    }

    if (out.timed_out) {
        // The whole group: a grandchild holding the output pipes would otherwise outlive the run.
        ::kill(-pid, SIGKILL);
        if (child.stdout_r) read_some(child.stdout_r.get(), out.stdout_bytes);
        if (child.stderr_r) read_some(child.stderr_r.get(), out.stderr_bytes);
    }
    child.stdin_w.reset();
    child.stdout_r.reset();
    child.stderr_r.reset();
    out.status = exited ? exit_status_of(status) : wait_for(pid);
    return out;
}

Result<DetachedProcess> start_detached(const std::vector<std::string>& argv, const ProcessOptions& options,
                                       bool hold_pidfd) {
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
    reap_in_background(detached.pid);
    return detached;
}

bool send_signal(const UniqueFd& pidfd, int sig) {
    if (!pidfd) return false;
    // Readable means the process has ended (a zombie not yet reaped still takes signals).
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
}

Result<SpawnedProcess> spawn_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (options.stdin_from == StdinFrom::bytes) return Err{os_error_text(EINVAL)};
    auto spawned = spawn_with(argv, options, grouping_of(options, Grouping::keep));
    if (!spawned) return Err{spawned.error()};
    SpawnedProcess process;
    process.pid = spawned->pid;
    process.stdin_w = std::move(spawned->stdin_w);
    process.stdout_r = std::move(spawned->stdout_r);
    process.stderr_r = std::move(spawned->stderr_r);
    reap_in_background(process.pid);
    return process;
}

}  // namespace velmora
