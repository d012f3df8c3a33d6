// Deadlines, output limits and refusal texts of the desktop tools' child programs.
#include "desktop/desktop_child.hpp"

namespace velmora::desktop {

// Sets up the limits for a tool run and words the ways it can fail. A caller keeps the options
// from tool_options and passes the same ones to cut_short_text afterwards, since the texts are
// built from the limits that were in force.
ProcessOptions tool_options(std::chrono::milliseconds timeout, bool captured) {
    ProcessOptions options;
    options.timeout = timeout;
    options.stdout_limit = kTextCaptureLimit;
    options.stderr_limit = kTextCaptureLimit;
    if (!captured) {
        options.stdout_to = OutputTo::discard;
        options.stderr_to = OutputTo::discard;
    }
    return options;
}

std::string child_timeout_text(const std::string& program, std::chrono::milliseconds timeout) {
    // Rounded up so that a part of a second still counts: 1500 ms reads as 2 s, 30000 ms as 30 s.
    return program + " antwortet nicht (Zeitlimit " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) + " s)";
}

std::optional<std::string> cut_short_text(const std::string& program, const ProcessOutput& run,
                                          const ProcessOptions& options) {
    // An exceeded limit takes precedence over a time-out when both are set.
    if (run.over_limit != CapturedStream::none) return capture_limit_text(program, run, options);
    if (run.timed_out && options.timeout)
        return run.output_held ? output_held_text(program, run, *options.timeout)
                               : child_timeout_text(program, *options.timeout);
    return std::nullopt;
}

std::optional<std::string> nul_refusal(std::string_view name, std::string_view value) {
    if (value.find('\0') == std::string_view::npos) return std::nullopt;
    return "Argument `" + std::string(name) + "` enthält ein NUL-Zeichen";
}

}  // namespace velmora::desktop
