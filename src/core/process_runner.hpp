// The process runner: every child program this application starts, from an argv vector and never
// through a shell. Awaited runs (output captured up to a limit, optional time-out), detached starts
// (reaped by pid, optionally held by a pidfd) and streaming children with pipes all go through
// here. Awaited children are watched by one thread of the runner, so waiting on one holds no
// other thread: run_process_async reports the end through a callback.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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

inline constexpr std::size_t kMiB = std::size_t{1} << 20;
// What an awaited run captures per stream unless told otherwise: enough for every real use (raw
// audio of a long answer), never the whole memory.
inline constexpr std::size_t kDefaultCaptureLimit = 64 * kMiB;
// For tools whose output is text read by a person or a parser (D-Bus replies, help texts).
inline constexpr std::size_t kTextCaptureLimit = 1 * kMiB;

struct ProcessOptions {
    std::filesystem::path dir;  // working directory; empty: this program's
    StdinFrom stdin_from = StdinFrom::null;
    std::string stdin_bytes;  // StdinFrom::bytes only
    OutputTo stdout_to = OutputTo::capture;
    OutputTo stderr_to = OutputTo::capture;
    std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced entries
    std::vector<std::string> env_remove;                       // names removed from the environment
    // Awaited runs only: when it passes, the child's whole process group is killed (SIGKILL) and
    // reaped, and the result says timed_out. Writing stdin_bytes is bounded by the same time,
    // unless stdin_timeout is set.
    std::optional<std::chrono::milliseconds> timeout;
    // Awaited runs only: writing stdin_bytes gets this bound of its own (passing it kills the group
    // and says stdin_timed_out), and `timeout` then counts from the end of writing.
    std::optional<std::chrono::milliseconds> stdin_timeout;
    // Awaited runs only: the most bytes captured per stream. A child that writes more is killed
    // with its group and the result says which stream passed its limit.
    std::size_t stdout_limit = kDefaultCaptureLimit;
    std::size_t stderr_limit = kDefaultCaptureLimit;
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

enum class CapturedStream { none, stdout_stream, stderr_stream };

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;  // raw bytes, OutputTo::capture only; at most the stream's limit
    std::string stderr_bytes;
    bool timed_out = false;
    // With timed_out: the child itself had ended before the deadline, but something it started kept
    // its output pipes open until then (that process group was killed at the deadline).
    bool output_held = false;
    bool stdin_timed_out = false;  // writing stdin_bytes passed ProcessOptions::stdin_timeout
    // The errno that ended writing stdin_bytes before the end (EPIPE: the child closed its input
    // unread), else 0. A time-out that cuts the writing short shows in timed_out only.
    int stdin_error = 0;
    // The captured stream that passed its limit (the child's group was then killed), or none.
    CapturedStream over_limit = CapturedStream::none;
};

// A byte count as a person reads a limit: "64 MiB", "512 KiB", "100 Bytes".
std::string byte_size_text(std::size_t bytes);

// The German error for a run whose output passed its limit, naming the stream and the limit:
// "{program}: Ausgabe auf stdout über dem Limit von 1 MiB, Programm beendet".
std::string capture_limit_text(const std::string& program, const ProcessOutput& run, const ProcessOptions& options);

// Runs `argv[0]` (searched in PATH, or in the changed PATH of env_set) to completion and waits on
// the calling thread. Awaited children run in their own process group, with default signal
// dispositions, an empty signal mask and no descriptors beyond 0-2. A start failure is the error
// "{description} (os error {n})"; an argument, environment entry or directory holding a NUL
// character is refused before anything starts.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The same run without waiting: returns at once and calls `done` exactly once when the child has
// ended and its output is read (or its time-out or output limit has ended its group). `done` runs
// on the runner's watch thread, so it must be short and never block (hand further work to a pool);
// a start failure calls it before run_process_async returns.
using ProcessDone = std::function<void(Result<ProcessOutput>)>;
void run_process_async(const std::vector<std::string>& argv, const ProcessOptions& options, ProcessDone done);

// Ends every awaited child that still runs, with its whole process group (SIGKILL); their runs then
// report the signal. A child that has ended while something it started still holds its pipes is
// not reaped yet, so its group is ended too. Every way out of the program calls this (the normal
// end, the termination signals, the exec of a restart): nothing here runs by itself at exit.
void end_awaited_children();

// "{program} hat sich beendet ({status}), aber ein von ihm gestartetes Programm hielt die Ausgabe
// über das Zeitlimit von {n} s offen und wurde beendet": the time-out text for a run whose
// output_held is set.
std::string output_held_text(const std::string& program, const ProcessOutput& run, std::chrono::milliseconds timeout);

// How many awaited children are running now.
std::size_t awaited_children_running();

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
