// A child program for the process runner tests: reports what it inherited (descriptors, signal
// state, process group and session, working directory, environment) or behaves in one of a few
// ways a runner must cope with (large output while reading, a forked grandchild, never exiting).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string fd_target(int fd) {
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "closed" : std::string(buf, static_cast<std::size_t>(n));
}

std::string open_fds() {
    std::string list;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return "?";
    std::vector<int> fds;
    while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != ::dirfd(d)) fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

// Signals whose disposition is not the default, and blocked signals, as number lists.
std::string non_default_signals() {
    std::string list;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (::sigaction(sig, nullptr, &sa) != 0) continue;
        if (sa.sa_handler != SIG_DFL) list += (list.empty() ? "" : ",") + std::to_string(sig);
    }
    return list;
}

std::string blocked_signals() {
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    std::string list;
    for (int sig = 1; sig < NSIG; ++sig)
        if (::sigismember(&mask, sig) == 1) list += (list.empty() ? "" : ",") + std::to_string(sig);
    return list;
}

// Lines "key=value"; env:NAME for each named variable ("env:NAME!" when unset).
int report(const char* out_path, int argc, char** argv) {
    std::string text;
    text += "fds=" + open_fds() + "\n";
    for (int fd = 0; fd < 3; ++fd) text += "fd" + std::to_string(fd) + "=" + fd_target(fd) + "\n";
    struct sigaction pipe_action;
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    text += std::string("sigpipe=") + (pipe_action.sa_handler == SIG_DFL ? "default" : "changed") + "\n";
    text += "non_default=" + non_default_signals() + "\n";
    text += "blocked=" + blocked_signals() + "\n";
    text += "pid=" + std::to_string(::getpid()) + "\n";
    text += "pgid=" + std::to_string(::getpgrp()) + "\n";
    text += "sid=" + std::to_string(::getsid(0)) + "\n";
    char cwd[PATH_MAX];
    text += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    for (int i = 0; i < argc; ++i) {
        const char* v = std::getenv(argv[i]);
        text += std::string("env:") + argv[i] + (v ? std::string("=") + v : std::string("!")) + "\n";
    }
    if (std::strcmp(out_path, "-") == 0)
        return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 2;
    // Whole or not at all: a reader polling for the file never sees half of it.
    std::string part = std::string(out_path) + ".part";
    FILE* out = std::fopen(part.c_str(), "w");
    if (!out) return 2;
    std::fputs(text.c_str(), out);
    if (std::fclose(out) != 0) return 2;
    return std::rename(part.c_str(), out_path) == 0 ? 0 : 2;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `size` bytes to stderr before reading anything, then copies stdin to stdout: a runner that
// writes all of stdin before reading stderr waits on this child forever.
int echo(std::size_t size) {
    std::string block(size, 'e');
    if (!write_all(2, block.data(), block.size())) return 3;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) return 3;
        if (!write_all(1, buf, static_cast<std::size_t>(n))) return 3;
    }
}

// Reads stdin in small pieces with a pause after each, then says how much it read: a slow reader.
int slow_read(long pause_us) {
    char buf[4096];
    std::size_t total = 0;
    while (true) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) return 3;
        total += static_cast<std::size_t>(n);
        ::usleep(static_cast<useconds_t>(pause_us));
    }
    std::printf("read=%zu\n", total);
    return 0;
}

// Writes to stdout without end.
[[noreturn]] void flood() {
    static char block[65536];
    std::memset(block, 'f', sizeof block);
    while (true)
        if (!write_all(1, block, sizeof block)) std::_Exit(3);
}

// Writes `size` bytes of 'w' to stdout and ends at once, without flushing anything else.
[[noreturn]] void write_and_exit(std::size_t size) {
    std::string block(size, 'w');
    std::_Exit(write_all(1, block.data(), block.size()) ? 0 : 3);
}

[[noreturn]] void sleep_forever() {
    while (true) ::pause();
}

}  // namespace

// process_probe report OUT|- [NAME...] | echo BYTES | exit N | die SIGNAL | sleep | closed-sleep | grandchild | orphan
//               | slow-read PAUSE_US | flood | write BYTES | exec-write BYTES
int main(int argc, char** argv) {
    if (argc < 2) return 64;
    std::string mode = argv[1];
    if (mode == "report" && argc >= 3) return report(argv[2], argc - 3, argv + 3);
    if (mode == "echo" && argc == 3) return echo(std::strtoull(argv[2], nullptr, 10));
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "die" && argc == 3) {
        ::kill(::getpid(), std::atoi(argv[2]));
        return 65;
    }
    if (mode == "sleep") sleep_forever();
    if (mode == "slow-read" && argc == 3) return slow_read(std::atol(argv[2]));
    if (mode == "flood") flood();
    if (mode == "write" && argc == 3) write_and_exit(std::strtoull(argv[2], nullptr, 10));
    if (mode == "exec-write" && argc == 3) {
        // One line of its own, then the same program in the same process writes the rest.
        if (!write_all(1, "before exec\n", 12)) return 3;
        char write_mode[] = "write";
        char* next[] = {argv[0], write_mode, argv[2], nullptr};
        ::execv("/proc/self/exe", next);
        return 3;
    }
    if (mode == "closed-sleep") {
        ::close(1);
        ::close(2);
        sleep_forever();
    }
    if (mode == "grandchild" || mode == "orphan") {
        pid_t pid = ::fork();
        if (pid < 0) return 3;
        if (pid == 0) sleep_forever();
        std::printf("grandchild=%d\n", static_cast<int>(pid));
        std::fflush(stdout);
        // orphan: the probe ends at once, the grandchild keeps its output open
        if (mode == "orphan") return 0;
        sleep_forever();
    }
    return 64;
}
