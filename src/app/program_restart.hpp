// The application's side of a restart after an install: the lock file operations and the restart
// through the shell's orderly exit, after which the new build replaces this process in place.
#pragma once

#include "shell/shell_control.hpp"
#include "update/restart_host.hpp"

#include <mutex>
#include <vector>

namespace velmora {

class ShellRestartHost final : public RestartHost {
public:
    // `running_image`: this process's own executable, readable also after the file on disk was
    // replaced; started again when the new build cannot be.
    explicit ShellRestartHost(ShellControl& shell, std::filesystem::path running_image = "/proc/self/exe")
        : shell_(shell), running_image_(std::move(running_image)) {}

    void remove_lock_file() override;
    bool lock_file_exists() const override;
    void restore_lock_file() override;
    // Asks the shell to quit; the exit callbacks registered at start-up (lock file, exit line) run
    // first, then the one registered here starts `executable` in place of this process, or, when
    // that fails, the running image again.
    void restart(const std::filesystem::path& executable, ReplyFn pending) override;

private:
    ShellControl& shell_;
    std::filesystem::path running_image_;
    std::mutex mutex_;
    std::vector<ReplyFn> parked_;  // never answered: the process ends with them
};

}  // namespace velmora
