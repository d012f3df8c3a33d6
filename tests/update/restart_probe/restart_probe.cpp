// Prints "pid {n}", then replaces itself by $RESTART_TARGET with its own arguments; prints the
// failure and ends with 3 when that cannot happen. With $RESTART_PROBE_LEAK it first opens that
// file without close-on-exec, as a library may, and prints "leaked {fd}".
//
// As a new build started by the real program's restart ($RESTART_WITNESS_REPORT set), it writes
// what it inherited instead: one line "fd {n} {where}" per open descriptor and one line
// "child {pid} {state} {name}" per child process, then ends with 0.
#include "core/os_error.hpp"
#include "update/restart_exec.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void write_witness_report(const char* path) {
    std::ostringstream report;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            char where[4096] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            (void)!::readlink(link.c_str(), where, sizeof where - 1);
            report << "fd " << entry->d_name << " " << where << "\n";
        }
        ::closedir(dir);
    }
    std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    for (int pid; children >> pid;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "{pid} ({name}) {state} ...": the name may hold blanks, the state follows the last ')'.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        const std::string name = open == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
        const std::string state = close == std::string::npos ? "?" : line.substr(close + 2, 1);
        report << "child " << pid << " " << state << " " << name << "\n";
    }
    std::ofstream(path) << report.str() << "end\n";
}

}  // namespace

int main() {
    if (const char* report = std::getenv("RESTART_WITNESS_REPORT")) {
        write_witness_report(report);
        return 0;
    }
    std::cout << "pid " << ::getpid() << "\n";
    const char* target = std::getenv("RESTART_TARGET");
    if (!target) return 2;
    if (const char* leak = std::getenv("RESTART_PROBE_LEAK")) {
        const int fd = ::open(leak, O_RDONLY);  // deliberately without O_CLOEXEC
        if (fd < 0) return 4;
        std::cout << "leaked " << fd << "\n";
    }
    const int failure = velmora::exec_in_place(target, velmora::current_arguments());
    std::cout << "failed: " << velmora::os_error_text(failure) << std::endl;
    return 3;
}
