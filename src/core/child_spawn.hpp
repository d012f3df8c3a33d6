// Starting a child program from an argv vector (never through a shell), with its standard streams
// as pipes or detached on /dev/null, and reaping it when it ends.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// How the child's stdin and stdout are connected; stderr is always a pipe to the parent.
enum class ChildStdio {
    pipes,     // stdin and stdout are pipes to the parent
    detached,  // stdin and stdout on /dev/null, and the child leads its own session
};

struct SpawnedChild {
    pid_t pid = -1;
    UniqueFd stdin_w;   // pipes only
    UniqueFd stdout_r;  // pipes only
    UniqueFd stderr_r;
};

// Starts `argv[0]` (searched in PATH) with `argv` in `dir`: default signal dispositions, an empty
// signal mask and no inherited descriptors beyond 0-2. A thread reaps exactly this child when it
// ends (never waitpid(-1): other parts of the program wait for their own). Error: the system's text.
Result<SpawnedChild> spawn_child(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                 ChildStdio stdio);

}  // namespace velmora
