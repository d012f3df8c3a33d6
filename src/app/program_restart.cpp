// Restart into a newly installed build: the lock file, the parked reply, and the exec after the exit callbacks.
#include "app/program_restart.hpp"

#include "app/lock_file.hpp"
#include "core/process_runner.hpp"
#include "update/restart_exec.hpp"

#include <iostream>
#include <sys/stat.h>

namespace velmora {

void ShellRestartHost::remove_lock_file() { velmora::remove_lock_file(); }

bool ShellRestartHost::lock_file_exists() const {
    struct stat st {};
    return ::lstat(lock_file_path().c_str(), &st) == 0;
}

void ShellRestartHost::restart(const std::filesystem::path& executable, ReplyFn pending) {
    {
        std::lock_guard lock(mutex_);
        parked_.push_back(std::move(pending));
    }
    auto arguments = current_arguments();
    shell_.run_on_main([this, executable, arguments = std::move(arguments)] {
        shell_.on_exit([executable, arguments] {
            // The exec skips the exit handlers: the child programs still awaited go first.
            end_awaited_children();
            const std::string failure = exec_in_place(executable, arguments);
            std::cerr << "⚠️ Neustart fehlgeschlagen: " << executable.string() << ": " << failure << std::endl;
        });
        shell_.quit(0);
    });
}

}  // namespace velmora
