// CommandOutput: what one awaited or started child program gives back to the desktop commands,
// and the lossy UTF-8 reading of child output (invalid bytes become U+FFFD, never refused).
#pragma once

#include "core/json.hpp"
#include "core/process_runner.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::desktop {

struct CommandOutput {
    bool success = false;  // exited normally with status 0 (always true for a started program)
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;  // exit status; -1 when ended by a signal; 0 for a started program
};

// The text of `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The output of an awaited child: both streams decoded, not trimmed.
CommandOutput command_output_of(const ProcessOutput& run);

// The output of a started, not awaited program: "{program} gestartet".
CommandOutput started_program_output(std::string_view program);

// Keys in the order success, stdout, stderr, exit_code.
void to_json(OrderedJson& j, const CommandOutput& out);

}  // namespace velmora::desktop
