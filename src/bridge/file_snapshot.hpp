// Reading the file an agent is about to change, for its checkpoint: the whole text only from a read
// during which the file stayed the same, never more than a checkpoint may hold, and why not when
// there is no such read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

namespace velmora::bridge {

// The largest file a checkpoint keeps: storing, reading back and restoring it each hold the shared
// database lock well under a second, so no command waits long behind a big file.
inline constexpr std::size_t kCheckpointMaxBytes = std::size_t{16} << 20;

// How long a file must have stayed unmodified before its read counts as taken from a file at rest:
// a writer that stalls in the middle of rewriting it leaves a recent modification time behind.
inline constexpr std::chrono::milliseconds kFileQuietTime{100};

// Why no complete text could be taken. `missing`: no file at the path (a new file: its checkpoint is
// empty). Every other kind means no checkpoint; `reason` then completes "{path} …" in German.
struct SnapshotFailure {
    enum class Kind { missing, unreadable, not_text, too_large, changing };
    Kind kind;
    std::string reason;
};

// The file's text, taken only from a regular file (opening never blocks) that is valid UTF-8, at
// most `max_bytes` long, and that did not change while it was read: the same inode at the path
// before and after, the descriptor's size, modification and change times unchanged across the read,
// every byte of that size read, and no modification within `quiet` before the read (the rest of the
// period after a recent one is waited out once; a file that changes meanwhile is being written). A change seen is never
// retried: the agent's tool may already be writing, and a later read could take its new text for
// the old one.
std::variant<std::string, SnapshotFailure> read_file_snapshot(const std::string& path,
                                                              std::size_t max_bytes = kCheckpointMaxBytes,
                                                              std::chrono::milliseconds quiet = kFileQuietTime);

// A byte count for people: "512 Bytes", "3,7 MiB".
std::string byte_size_text(std::size_t bytes);

}  // namespace velmora::bridge
