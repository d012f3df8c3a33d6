// Inside the process runner: starting one child (environment, PATH search, standard streams, process
// group or session, clean signal state, no inherited descriptors) and reading its wait status.
// Shared by the runner's start functions and its watch thread; nothing outside the runner uses it.
#pragma once

#include "core/process_runner.hpp"

namespace velmora::process_detail {

enum class Grouping { keep, own_group, own_session };

// A started child with the parent's ends of its pipes.
struct Started {
    pid_t pid = -1;
    UniqueFd stdin_w, stdout_r, stderr_r;
};

Result<Started> spawn_with(const std::vector<std::string>& argv, const ProcessOptions& options, Grouping grouping);

inline Grouping grouping_of(const ProcessOptions& options, Grouping otherwise) {
    return options.own_session ? Grouping::own_session : otherwise;
}

UniqueFd open_pidfd(pid_t pid);

ExitStatus exit_status_of(int status);

// True on the thread that watches the awaited children (and runs their `done` callbacks).
bool on_watch_thread();

}  // namespace velmora::process_detail
