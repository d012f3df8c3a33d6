// Ending helper processes this process started itself (the web engine's), so that none of them
// outlives this program's image when a new build takes its place: they end, and are reaped here.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmora {

// The direct children of this process (every thread's), read from /proc.
std::vector<pid_t> child_processes();

// Sends SIGTERM to every direct child whose command name (/proc/<pid>/comm) `matches`, then waits
// until each is reaped or `deadline` has passed; those left get SIGKILL and a last short wait.
// Returns the children that were ended.
std::vector<pid_t> end_child_processes(const std::function<bool(std::string_view)>& matches,
                                       std::chrono::milliseconds deadline);

}  // namespace velmora
