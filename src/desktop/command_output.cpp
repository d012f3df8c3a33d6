// CommandOutput construction from a finished child and its JSON form.
#include "desktop/command_output.hpp"

#include "core/utf8.hpp"

namespace velmora::desktop {

// Turns the raw bytes of a finished child into CommandOutput text and then into ordered JSON.
// command_output_of sends both streams through utf8_lossy, which copies valid input and re-encodes
// anything else code point by code point. started_program_output fills the same structure without
// a run to read from.
std::string utf8_lossy(std::string_view bytes) {
    if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    unicode::for_each_code_point(bytes, [&](char32_t cp, std::size_t, std::size_t) { unicode::append_utf8(out, cp); });
    return out;
}

CommandOutput command_output_of(const ProcessOutput& run) {
    CommandOutput out;
    out.success = run.status.success();
    out.stdout_text = utf8_lossy(run.stdout_bytes);
    out.stderr_text = utf8_lossy(run.stderr_bytes);
    // The signal is looked at first: a child ended by signal 9 gives -1, one that exits with
    // status 3 gives 3.
    out.exit_code = run.status.signal != 0 ? -1 : run.status.code;
    return out;
}

CommandOutput started_program_output(std::string_view program) {
    CommandOutput out;
    out.success = true;
    out.stdout_text = std::string(program) + " gestartet";
    out.exit_code = 0;
    return out;
}

void to_json(OrderedJson& j, const CommandOutput& out) {
    j = OrderedJson::object();
    j["success"] = out.success;
    j["stdout"] = out.stdout_text;
    j["stderr"] = out.stderr_text;
    j["exit_code"] = out.exit_code;
}

}  // namespace velmora::desktop
