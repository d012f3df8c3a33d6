// Starting a program in place of this process (same pid) with this process's arguments: the last
// step of a restart after a new build was installed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// This process's arguments after the program name (argv[1..]), read from /proc/self/cmdline; empty
// when they cannot be read.
std::vector<std::string> current_arguments();

// Replaces this process by `executable` with argv = {executable, arguments...} and this process's
// environment; SIGPIPE and the signal mask are reset to their defaults first, and standard output
// and error are flushed. Returns only when the exec failed, with the system's description.
std::string exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace velmora
