// Starting a program in place of this process (same pid) with this process's arguments: the last
// step of a restart after a new build was installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// This process's arguments after the program name (argv[1..]), read from /proc/self/cmdline; empty
// when they cannot be read.
std::vector<std::string> current_arguments();

// Why starting `executable` in place of this process would fail, found while this process can still
// go on: it is missing, no regular file, not executable for us, or open for writing in this process
// (the system refuses to run a file that is being written). nullopt when nothing stands in the way.
std::optional<std::string> restart_obstacle(const std::filesystem::path& executable);

// Marks every descriptor above standard error close-on-exec, also those a library opened without
// the flag, so none of them reaches the program started next.
void close_descriptors_on_exec();

// Replaces this process by `executable` with argv = {executable, arguments...} and this process's
// environment; SIGPIPE and the signal mask are reset to their defaults first, standard output and
// error are flushed, and no descriptor but 0-2 survives. Returns only when the exec failed, with its
// errno.
int exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace velmora
