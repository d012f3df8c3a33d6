// Ending and reaping this process's own helper children before an exec.
#include "shell/child_process_end.hpp"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace velmora {

namespace {

std::string command_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// True once `pid` is reaped (here, or by another waiter of this process such as GLib's child watch).
bool reaped(pid_t pid) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

// Waits until every one of `pids` is reaped or `deadline` passed; the ones still there.
std::vector<pid_t> wait_reaped(std::vector<pid_t> pids, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::erase_if(pids, reaped);
        if (pids.empty() || std::chrono::steady_clock::now() >= until) return pids;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::vector<pid_t> child_processes() {
    std::vector<pid_t> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return out;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; in >> pid;) out.push_back(pid);
    }
    ::closedir(tasks);
    return out;
}

std::vector<pid_t> end_child_processes(const std::function<bool(std::string_view)>& matches,
                                       std::chrono::milliseconds deadline) {
    std::vector<pid_t> ended;
    for (pid_t pid : child_processes()) {
        if (!matches(command_name(pid))) continue;
        if (::kill(pid, SIGTERM) == 0) ended.push_back(pid);
    }
    auto left = wait_reaped(ended, deadline);
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    wait_reaped(std::move(left), std::chrono::milliseconds(500));
    return ended;
}

}  // namespace velmora
