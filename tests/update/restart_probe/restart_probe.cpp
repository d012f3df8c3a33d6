// Prints "pid {n}", then replaces itself by $RESTART_TARGET with its own arguments; prints the
// failure and ends with 3 when that cannot happen. With $RESTART_PROBE_LEAK it first opens that
// file without close-on-exec, as a library may, and prints "leaked {fd}".
#include "update/restart_exec.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

int main() {
    std::cout << "pid " << ::getpid() << "\n";
    const char* target = std::getenv("RESTART_TARGET");
    if (!target) return 2;
    if (const char* leak = std::getenv("RESTART_PROBE_LEAK")) {
        const int fd = ::open(leak, O_RDONLY);  // deliberately without O_CLOEXEC
        if (fd < 0) return 4;
        std::cout << "leaked " << fd << "\n";
    }
    const std::string failure = velmora::exec_in_place(target, velmora::current_arguments());
    std::cout << "failed: " << failure << std::endl;
    return 3;
}
