// Reading the file an agent is about to change, for its checkpoint: the whole text only from a read
// during which the file stayed the same and that the tool had not yet changed, never more than a
// checkpoint may hold, and why not when there is no such read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <variant>

namespace velmora::bridge {

// The largest file a checkpoint keeps: storing, reading back and restoring it each hold the shared
// database lock well under a second, so no command waits long behind a big file.
inline constexpr std::size_t kCheckpointMaxBytes = std::size_t{16} << 20;

// Why no complete text could be taken. `missing`: no file at the path (a new file: its checkpoint is
// empty). Every other kind means no checkpoint; `reason` then completes "{path} …" in German.
struct SnapshotFailure {
    enum class Kind { missing, unreadable, not_text, too_large, changing, already_changed };
    Kind kind;
    std::string reason;
};

// The file's text, taken only from a regular file (opening never blocks) that is valid UTF-8, at
// most `max_bytes` long, that its tool had not touched yet and that did not change while it was
// read. `announced` is a time (CLOCK_REALTIME_COARSE) at or before the moment the change was
// announced: the tool writes only after that, so a file whose modification or change time is at or
// after it (less the file system's time granularity) may already hold the tool's text. A read is
// taken at once, never after a pause: the tool does not wait for it. It counts only with the same
// inode at the path before and after, the descriptor's size and times unchanged across the read and
// every byte of that size read. A change seen is never retried: a later read could take the tool's
// new text for the old one.
std::variant<std::string, SnapshotFailure> read_file_snapshot(const std::string& path, const timespec& announced,
                                                              std::size_t max_bytes = kCheckpointMaxBytes);

// The smallest step of the file times that `st` shows: the kernel's clock tick, or two seconds for a
// file system that keeps whole seconds only.
timespec file_time_granularity(const struct stat& st);

// A byte count for people: "512 Bytes", "3,7 MiB".
std::string byte_size_text(std::size_t bytes);

}  // namespace velmora::bridge
