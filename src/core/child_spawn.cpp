// posix_spawn with the descriptor, signal and session set-up a long-lived child needs.
#include "core/child_spawn.hpp"

#include "core/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

// Prepares the descriptors, file actions and attributes for one child, starts it with posix_spawnp
// and returns the pid with the parent's pipe ends. Each error return leaves no child behind. After
// a successful start one detached thread collects the exit status and discards it, so callers
// learn of the end through the pipes.
extern char** environ;

namespace velmora {

namespace {

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            // Only an interrupted wait is retried; any other failure, such as ECHILD, ends the
            // thread.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie after it ends; nothing else depends on it.
    }
}

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2] = {-1, -1};
    // O_CLOEXEC is set as the pipe is created, so a program started by another thread at the same
    // moment cannot inherit an end and hold the pipe open.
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

}  // namespace

Result<SpawnedChild> spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                 ChildStdio stdio) {
    if (argv.empty()) return Err{os_error_text(EINVAL)};
    const bool detached = stdio == ChildStdio::detached;
    UniqueFd devnull;
    Pipe in, out;
    if (detached) {
        devnull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devnull) return Err{os_error_text(errno)};
    } else {
        auto i = make_pipe();
        if (!i) return Err{i.error()};
        auto o = make_pipe();
        if (!o) return Err{o.error()};
        in = std::move(*i);
        out = std::move(*o);
    }
    auto err = make_pipe();
    if (!err) return Err{err.error()};

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, detached ? devnull.get() : in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions, detached ? devnull.get() : out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
    // Must follow the dup2 actions: file actions run in the order they were added, and this one
    // closes the descriptors those copy from. The copies on 0 to 2 stay open across exec because
    // dup2 does not carry close-on-exec over.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str());

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The pointers borrow from argv, which outlives the spawn call, and the array has to end in a
    // null pointer.
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    // posix_spawnp returns its error number instead of setting errno.
    if (rc != 0) return Err{os_error_text(rc)};
    SpawnedChild child;
    child.pid = pid;
    // For a detached child in and out were never filled, so both handles stay empty.
    child.stdin_w = std::move(in.write);
    child.stdout_r = std::move(out.read);
    child.stderr_r = std::move(err->read);
    reap_in_background(pid);
    return child;
}

}  // namespace velmora
