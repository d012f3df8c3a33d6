// The single-instance lock file: a warning device holding the running instance's process id,
// written at start-up, removed on every normal exit and by the self-updater before a restart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

namespace velmora {

inline constexpr const char* kLockFilePath = "/tmp/velmora.lock";
inline constexpr const char* kExitLine = "🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.";

// kLockFilePath, or VELMORA_TEST_LOCK_FILE in automation mode.
std::filesystem::path lock_file_path();

// The process id in a lock file's text: White_Space around it is ignored, a leading '+' is
// accepted, the rest must be decimal digits fitting an unsigned 32-bit integer.
std::optional<std::uint32_t> parse_lock_pid(std::string_view text);

// Warns (on `err`) when another live process holds the file, then writes `own_pid` into it. The
// file is only ever opened without following links, without blocking, and accepted only when it
// is a regular file, so a planted link, FIFO or device neither redirects the write nor hangs. At
// most 64 bytes are read: longer content is foreign, replaced without a word. Never fails: every problem is a warning line and the start goes on.
void acquire_lock_file_at(const std::filesystem::path& path, pid_t own_pid, std::ostream& out, std::ostream& err);
// Deletes the file whatever it holds; a missing file is silent. Never fails.
void remove_lock_file_at(const std::filesystem::path& path, std::ostream& out, std::ostream& err);

// The same on lock_file_path() with the own pid, standard output and standard error.
void acquire_lock_file();
void remove_lock_file();

// The exit handling of a normal end: removes the lock file, then prints kExitLine.
void on_final_exit();

}  // namespace velmora
