// Checkpoint reads of a file that its tool may be rewriting right now: times older than the
// announcement, identity and times compared around the read, a size bound, UTF-8 only.
#include "bridge/file_snapshot.hpp"

#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace velmora::bridge {

namespace {

using Kind = SnapshotFailure::Kind;

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Any write, truncation or replacement in between changes one of these.
bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

bool not_before(const timespec& t, const timespec& limit) {
    return t.tv_sec > limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec >= limit.tv_nsec);
}

timespec minus(const timespec& t, const timespec& d) {
    timespec out{t.tv_sec - d.tv_sec, t.tv_nsec - d.tv_nsec};
    if (out.tv_nsec < 0) {
        out.tv_nsec += 1'000'000'000;
        out.tv_sec -= 1;
    }
    return out;
}

// Modified, or its inode changed (a rename into place, a truncation), at or after the announcement,
// within the precision the file system keeps its times with.
bool touched_since(const struct stat& st, const timespec& announced) {
    const timespec limit = minus(announced, file_time_granularity(st));
    return not_before(st.st_mtim, limit) || not_before(st.st_ctim, limit);
}

// Waits for a change of the file that is under way right now: a truncation sets the new size before
// it stamps the times, all under the inode's lock, so a look in between sees the tool's empty file
// with the old times. Asking for the first data position takes that lock (shared) on the common
// file systems, and so returns only once such a change is complete; its answer is not needed.
void wait_for_running_change(int fd) { (void)::lseek(fd, 0, SEEK_DATA); }

SnapshotFailure changing() { return {Kind::changing, "änderte sich, während der Checkpoint gelesen wurde"}; }

}  // namespace

timespec file_time_granularity(const struct stat& st) {
    // Whole seconds in both times: a file system that keeps no finer times (FAT keeps two seconds).
    if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) return timespec{2, 0};
    timespec tick{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0 || (tick.tv_sec == 0 && tick.tv_nsec == 0))
        tick = timespec{0, 10'000'000};
    return tick;
}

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

std::variant<std::string, SnapshotFailure> read_file_snapshot(const std::string& path, const timespec& announced,
                                                              std::size_t max_bytes) {
    RegularFileOpen file = open_regular_file(path);
    if (!file) {
        if (file.error == ENOENT || file.error == ENOTDIR) return SnapshotFailure{Kind::missing, {}};
        return SnapshotFailure{Kind::unreadable, "war nicht lesbar (" + file.cause + ")"};
    }
    const int fd = file.fd.get();
    wait_for_running_change(fd);
    struct stat before {};
    if (::fstat(fd, &before) != 0) return SnapshotFailure{Kind::unreadable, "war nicht lesbar"};
    const auto size = static_cast<std::size_t>(before.st_size);
    if (size > max_bytes)
        return SnapshotFailure{Kind::too_large, "ist zu groß für einen Checkpoint (" + byte_size_text(size) +
                                                    ", höchstens " + byte_size_text(max_bytes) + ")"};

    // Changed at or after the announcement: the tool was quicker than this read, and what the file
    // holds may be its new text.
    if (touched_since(before, announced))
        return SnapshotFailure{Kind::already_changed, "war schon geändert, als der Checkpoint gelesen wurde"};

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
    wait_for_running_change(fd);
    if (::fstat(fd, &after) != 0 || !unchanged(before, after) || got != size) return changing();
    // Replaced by another file under the same name meanwhile: what was read is no longer the file.
    if (::stat(path.c_str(), &at_path) != 0 || at_path.st_dev != before.st_dev || at_path.st_ino != before.st_ino)
        return changing();

    if (!unicode::is_valid_utf8(text))
        return SnapshotFailure{Kind::not_text, "ist keine Textdatei (kein gültiges UTF-8)"};
    return text;
}

}  // namespace velmora::bridge
