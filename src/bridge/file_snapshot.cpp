// Checkpoint reads of a file that its tool may be rewriting right now: identity and times compared
// around the read, a quiet period before it, a size bound, UTF-8 only.
#include "bridge/file_snapshot.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

namespace velmora::bridge {

namespace {

using Kind = SnapshotFailure::Kind;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Any write, truncation or replacement in between changes one of these (the times in steps of the
// kernel's clock tick; the quiet period makes sure a write after the first look lands in a later tick).
bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

// How long ago the file was last modified (its content or its inode); zero for a time ahead of ours.
std::chrono::nanoseconds age_of_last_change(const struct stat& st) {
    const timespec& newest = (st.st_mtim.tv_sec > st.st_ctim.tv_sec ||
                              (st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec > st.st_ctim.tv_nsec))
                                 ? st.st_mtim
                                 : st.st_ctim;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto diff =
        std::chrono::seconds(now.tv_sec - newest.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - newest.tv_nsec);
    return diff.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(diff);
}

SnapshotFailure changing() { return {Kind::changing, "änderte sich, während der Checkpoint gelesen wurde"}; }

}  // namespace

std::string byte_size_text(std::size_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " Bytes";
    char buf[32];
    double value = static_cast<double>(bytes) / 1024.0;
    const char* unit = "KiB";
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "MiB";
    }
    if (value >= 1024.0) {
        value /= 1024.0;
        unit = "GiB";
    }
    std::snprintf(buf, sizeof buf, "%.1f %s", value, unit);
    std::string text = buf;
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text;
}

std::variant<std::string, SnapshotFailure> read_file_snapshot(const std::string& path, std::size_t max_bytes,
                                                              std::chrono::milliseconds quiet) {
    RegularFileOpen file = open_regular_file(path);
    if (!file) {
        if (file.error == ENOENT || file.error == ENOTDIR) return SnapshotFailure{Kind::missing, {}};
        return SnapshotFailure{Kind::unreadable, "war nicht lesbar (" + file.cause + ")"};
    }
    const int fd = file.fd.get();
    struct stat before {};
    if (::fstat(fd, &before) != 0) return SnapshotFailure{Kind::unreadable, "war nicht lesbar"};
    const auto size = static_cast<std::size_t>(before.st_size);
    if (size > max_bytes)
        return SnapshotFailure{Kind::too_large, "ist zu groß für einen Checkpoint (" + byte_size_text(size) +
                                                    ", höchstens " + byte_size_text(max_bytes) + ")"};

    // Just modified: a writer may be in the middle of it and only paused. Once it has kept still for
    // the rest of the quiet period its last write is over; if it changes meanwhile, it is being
    // written now.
    if (auto age = age_of_last_change(before); age < quiet) {
        std::this_thread::sleep_for(quiet - age);
        struct stat settled {};
        if (::fstat(fd, &settled) != 0 || !unchanged(before, settled)) return changing();
    }

    // One byte more than the size: a file that grew while read shows it.
    std::string text(size + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return SnapshotFailure{Kind::unreadable, "war nicht lesbar (" + os_error_text(errno) + ")"};
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);

    struct stat after {};
    struct stat at_path {};
    if (::fstat(fd, &after) != 0 || !unchanged(before, after) || got != size) return changing();
    // Replaced by another file under the same name meanwhile: what was read is no longer the file.
    if (::stat(path.c_str(), &at_path) != 0 || at_path.st_dev != before.st_dev || at_path.st_ino != before.st_ino)
        return changing();

    if (!unicode::is_valid_utf8(text))
        return SnapshotFailure{Kind::not_text, "ist keine Textdatei (kein gültiges UTF-8)"};
    return text;
}

}  // namespace velmora::bridge
