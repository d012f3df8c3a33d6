// Single-instance lock file: read, warn, write, remove.
#include "app/lock_file.hpp"

#include "core/os_error.hpp"

#include "core/fd_write.hpp"
#include "core/automation.hpp"
#include "core/regular_file.hpp"
#include "core/unicode.hpp"
#include "core/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {
namespace {

// A lock file holds a process id of at most ten digits; anything longer than this is not ours, and
// a huge file planted at the path must not be read into memory.
constexpr std::size_t kMaxLockBytes = 64;

enum class LockRead { unreadable, oversized, text };

struct LockContent {
    LockRead state = LockRead::unreadable;
    std::string text;
};

// At most kMaxLockBytes of the file. Unreadable when it cannot be opened as a regular file without
// following a link or blocking, cannot be read, or is not valid UTF-8; oversized when it holds more.
LockContent read_lock_text(const std::filesystem::path& path) {
    auto text = read_regular_file(path, FollowLinks::no, kMaxLockBytes + 1);
    if (!text) return {};
    if (text->size() > kMaxLockBytes) return {LockRead::oversized, {}};
    if (!unicode::is_valid_utf8(*text)) return {};
    return {LockRead::text, std::move(*text)};
}

// Replaces the file's content with `content`; the error text on failure.
std::optional<std::string> write_lock_text(const std::filesystem::path& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return os_error_text(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error_text(errno);
    if (!S_ISREG(st.st_mode)) return std::string("Not a regular file");
    if (::ftruncate(fd.get(), 0) != 0) return os_error_text(errno);
    if (int err = write_all(fd.get(), content)) return os_error_text(err);
    if (int err = fd.close(); err != 0 && err != EINTR) return os_error_text(err);
    return std::nullopt;
}

bool process_exists(std::uint32_t pid) {
    struct stat st {};
    std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::filesystem::path lock_file_path() {
    if (auto p = test_override("VELMORA_TEST_LOCK_FILE")) return *p;
    return kLockFilePath;
}

std::optional<std::uint32_t> parse_lock_pid(std::string_view text) {
    std::string_view t = unicode::trim(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void acquire_lock_file_at(const std::filesystem::path& path, pid_t own_pid, std::ostream& out, std::ostream& err) {
    const LockContent found = read_lock_text(path);
    if (found.state != LockRead::unreadable) {
        auto pid = found.state == LockRead::text ? parse_lock_pid(found.text) : std::nullopt;
        if (!pid) {
            ::unlink(path.c_str());  // foreign content: replaced below, errors don't matter
        } else if (*pid != static_cast<std::uint32_t>(own_pid) && process_exists(*pid)) {
            const LockContent again = read_lock_text(path);
            if (again.state == LockRead::text)
                err << "⚠️ Lock-Datei existiert und Prozess " << unicode::trim(again.text)
                    << " lebt noch — möglicherweise zweite Instanz!" << std::endl;
        }
    }
    if (auto failure = write_lock_text(path, std::to_string(own_pid)))
        err << "⚠️ Lock-Datei konnte nicht erstellt werden: " << *failure << " — App läuft trotzdem weiter"
            << std::endl;
    else out << "🔒 Lock-Datei erstellt: " << path.string() << " (PID " << own_pid << ")" << std::endl;
}

void remove_lock_file_at(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
    if (::unlink(path.c_str()) == 0) {
        out << "🔓 Lock-Datei entfernt: " << path.string() << std::endl;
        return;
    }
    int e = errno;
    if (e != ENOENT) err << "⚠️ Lock-Datei konnte nicht entfernt werden: " << os_error_text(e) << std::endl;
}

void acquire_lock_file() { acquire_lock_file_at(lock_file_path(), ::getpid(), std::cout, std::cerr); }

void remove_lock_file() { remove_lock_file_at(lock_file_path(), std::cout, std::cerr); }

void on_final_exit() {
    remove_lock_file();
    std::cout << kExitLine << std::endl;
}

}  // namespace velmora
