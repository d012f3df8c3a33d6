// RestartHost: what installing a new build needs from the running application: the single-instance
// lock file and the restart. The application provides it as a managed service; tests record it.
#pragma once

#include "core/command.hpp"

#include <filesystem>

namespace velmora {

class RestartHost {
public:
    virtual ~RestartHost() = default;

    // Removes the lock file (a missing file is silent); never fails.
    virtual void remove_lock_file() = 0;
    // True while something exists at the lock file's path.
    virtual bool lock_file_exists() const = 0;
    // Writes the lock file again: the program goes on after all (its restart could not happen).
    virtual void restore_lock_file() = 0;

    // Ends the program through its orderly exit (the exit handler removes the lock file), then
    // starts `executable` in place of this process with this process's arguments. `pending` is the
    // reply of the call that asked for the restart: it is kept, unanswered, until the process is
    // gone, so the caller never sees an answer (not even the error of a dropped reply). The web
    // processes end first. When the new build cannot be started at that point, the old build starts
    // again in its place (its image is still at hand), so the program does not simply vanish.
    virtual void restart(const std::filesystem::path& executable, ReplyFn pending) = 0;
};

}  // namespace velmora
