// In-place restart: the argument vector of /proc/self/cmdline and execv of the new build.
#include "update/restart_exec.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace velmora {

std::vector<std::string> current_arguments() {
    std::vector<std::string> out;
    auto raw = read_regular_file("/proc/self/cmdline", FollowLinks::yes);
    if (!raw) return out;
    std::size_t start = 0;
    bool first = true;
    while (start < raw->size()) {
        std::size_t end = raw->find('\0', start);
        if (end == std::string::npos) end = raw->size();
        if (!first) out.emplace_back(raw->substr(start, end - start));
        first = false;
        start = end + 1;
    }
    return out;
}

std::string exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(executable.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The new program starts as a fresh one would: an ignored SIGPIPE and a blocked signal would
    // otherwise survive the exec.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);

    ::execv(storage.front().c_str(), argv.data());
    return os_error_text(errno);
}

}  // namespace velmora
