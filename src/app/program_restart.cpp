// Restart into a newly installed build: the lock file, the parked reply, and the exec after the exit callbacks.
#include "app/program_restart.hpp"

#include "app/lock_file.hpp"
#include "core/process_runner.hpp"
#include "core/os_error.hpp"
#include "update/restart_exec.hpp"
#include "update/restart_failure.hpp"

#include <iostream>
#include <sys/stat.h>

namespace velmora {

void ShellRestartHost::remove_lock_file() { velmora::remove_lock_file(); }

bool ShellRestartHost::lock_file_exists() const {
    struct stat st {};
    return ::lstat(lock_file_path().c_str(), &st) == 0;
}

void ShellRestartHost::restore_lock_file() { acquire_lock_file(); }

void ShellRestartHost::restart(const std::filesystem::path& executable, ReplyFn pending) {
    {
        std::lock_guard lock(mutex_);
        parked_.push_back(std::move(pending));
    }
    auto arguments = current_arguments();
    shell_.run_on_main([this, executable, arguments = std::move(arguments), running_image = running_image_] {
        // The web engine's helpers would otherwise stay behind as children of the new image.
        shell_.end_web_processes();
        shell_.on_exit([executable, arguments, running_image] {
            // The exec skips the exit handlers: the child programs still awaited go first.
            end_awaited_children();
            const int failure = exec_in_place(executable, arguments);
            std::cerr << "⚠️ Neustart fehlgeschlagen: " << executable.string() << ": " << os_error_text(failure)
                      << std::endl;
            // The checks before the install found nothing, yet the exec failed: the old build's
            // image is still at hand, so it starts again rather than the program vanishing, and
            // shows why once its page is up.
            hand_over_restart_failure(failure);
            const int old_failure = exec_in_place(running_image, arguments);
            std::cerr << "⚠️ Auch die bisherige Version konnte nicht neu starten: " << os_error_text(old_failure)
                      << std::endl;
        });
        shell_.quit(0);
    });
}

}  // namespace velmora
