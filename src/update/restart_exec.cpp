// In-place restart: the argument vector of /proc/self/cmdline, the checks before it, and execv of
// the new build with no descriptor but 0-2 passed on.
#include "update/restart_exec.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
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

namespace {

// The descriptors of this process above standard error, read from /proc/self/fd (the directory's
// own descriptor left out).
std::vector<int> open_descriptors() {
    std::vector<int> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return out;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        out.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    return out;
}

}  // namespace

std::optional<std::string> restart_obstacle(const std::filesystem::path& executable) {
    struct stat target {};
    if (::stat(executable.c_str(), &target) != 0) return os_error_text(errno);
    if (!S_ISREG(target.st_mode)) return os_error_text(EACCES);
    if (::access(executable.c_str(), X_OK) != 0) return os_error_text(errno);
    for (int fd : open_descriptors()) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return os_error_text(ETXTBSY);
    }
    return std::nullopt;
}

void close_descriptors_on_exec() {
    for (int fd : open_descriptors()) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

int exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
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
    close_descriptors_on_exec();

    ::execv(storage.front().c_str(), argv.data());
    return errno;
}

}  // namespace velmora
