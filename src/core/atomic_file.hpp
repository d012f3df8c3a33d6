// The atomic file replace: the new content goes to a temp file beside the target (same directory,
// so the rename stays on one file system), gets its mode and owner, is synced, and is renamed over
// the target; the directory is synced after. Until the rename the old file is untouched, and any
// failure removes the temp file. What to do when it cannot work (write in place, read again) is
// the caller's policy.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

struct AtomicWriteOptions {
    // The temp file's mode; without one it is created 0666 under the process umask.
    std::optional<mode_t> mode;
    // The owner to give the temp file (the replaced file's, so a rewrite keeps it).
    std::optional<std::pair<uid_t, gid_t>> owner;
    // Writes the bytes to the descriptor, answering 0 or an errno (a seam for tests); the default
    // writes them all.
    std::function<int(int fd, std::string_view data)> write;
    // Called after the temp file is complete, just before the rename; false abandons the replace.
    std::function<bool()> before_rename;
};

struct AtomicWriteFailure {
    enum class Stage {
        TempFile,   // no temp file could be created beside the target
        Owner,      // the owner could not be set
        Write,      // mode, write, sync, close or rename failed
        Abandoned,  // before_rename said no
    };
    Stage stage;
    int error = 0;  // errno (0 for Abandoned)
};

// Replaces `target` (a path to the file itself, not a symlink to it) with `content`.
std::optional<AtomicWriteFailure> replace_file_atomically(const std::string& target, std::string_view content,
                                                          const AtomicWriteOptions& options = {});

}  // namespace velmora
