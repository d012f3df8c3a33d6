// Prints "pid {n}", then replaces itself by $RESTART_TARGET with its own arguments; prints the
// failure and ends with 3 when that cannot happen.
#include "update/restart_exec.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int main() {
    std::cout << "pid " << ::getpid() << "\n";
    const char* target = std::getenv("RESTART_TARGET");
    if (!target) return 2;
    const std::string failure = velmora::exec_in_place(target, velmora::current_arguments());
    std::cout << "failed: " << failure << std::endl;
    return 3;
}
