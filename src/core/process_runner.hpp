// The process runner: every child program this application starts, from an argv vector and never
// through a shell. Awaited runs (output captured, optional time-out), detached starts (reaped by
// pid, optionally held by a pidfd) and streaming children with pipes all go through here.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// Where the child's standard input comes from.
enum class StdinFrom {
    null,     // /dev/null (the default: a child in its own process group never stops on the terminal)
    bytes,    // ProcessOptions::stdin_bytes, written while the output is read, then closed
    inherit,  // this program's own stdin
    pipe,     // a pipe the caller writes (spawn_process only)
};

// Where the child's standard output or error goes.
enum class OutputTo {
    capture,  // read into ProcessOutput (awaited runs) or a pipe the caller reads (spawn_process)
    discard,  // /dev/null
    inherit,  // this program's own stream
};

struct ProcessOptions {
    std::filesystem::path dir;  // working directory; empty: this program's
    StdinFrom stdin_from = StdinFrom::null;
    std::string stdin_bytes;  // StdinFrom::bytes only
    OutputTo stdout_to = OutputTo::capture;
    OutputTo stderr_to = OutputTo::capture;
    std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced entries
    std::vector<std::string> env_remove;                       // names removed from the environment
    // Awaited runs only: when it passes, the child's whole process group is killed (SIGKILL) and
    // reaped, and the result says timed_out. Writing stdin_bytes is bounded by the same time.
    std::optional<std::chrono::milliseconds> timeout;
    bool own_session = false;  // the child leads a new session (setsid) instead of a new process group
};

// How a child ended.
struct ExitStatus {
    int code = -1;   // exit code when the child exited normally, else -1
    int signal = 0;  // terminating signal, 0 when the child exited normally

    bool success() const { return signal == 0 && code == 0; }
    // "exit status: {n}", or the system's description of the signal (e.g. "Killed").
    std::string describe() const;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;  // raw bytes, OutputTo::capture only
    std::string stderr_bytes;
    bool timed_out = false;
    // The errno that ended writing stdin_bytes before the end (EPIPE: the child closed its input
    // unread), else 0. A time-out that cuts the writing short shows in timed_out only.
    int stdin_error = 0;
};

// Runs `argv[0]` (searched in PATH, or in the changed PATH of env_set) to completion. Awaited
// children run in their own process group, with default signal dispositions, an empty signal mask
// and no descriptors beyond 0-2. A start failure is the error "{description} (os error {n})".
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A started child nobody awaits. A reaper thread waits for exactly this pid (never waitpid(-1)).
// With hold_pidfd the pidfd is opened before the reaper can run, so signalling through it
// (send_signal) can never reach another process that reused the pid.
struct DetachedProcess {
    pid_t pid = -1;
    UniqueFd pidfd;  // only when asked for
};

Result<DetachedProcess> start_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                                       bool hold_pidfd = false);

// Sends `sig` through a pidfd; false when the process has ended (or the pidfd is invalid).
bool send_signal(const UniqueFd& pidfd, int sig);

// A running child with pipes for the streams asked as StdinFrom::pipe / OutputTo::capture. The
// caller reads and writes; a reaper thread waits for exactly this pid when it ends.
struct SpawnedProcess {
    pid_t pid = -1;
    UniqueFd stdin_w;
    UniqueFd stdout_r;
    UniqueFd stderr_r;
};

Result<SpawnedProcess> spawn_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace velmora
