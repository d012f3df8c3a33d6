// How the desktop tools run their child programs: a deadline for every one, captured text bounded,
// the German texts for a child that hung or flooded its output, and the refusal of arguments that
// hold a NUL character (a C string would end there and the child would get a shorter value).
#pragma once

#include "core/process_runner.hpp"
#include "core/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::desktop {

template <class T>
using Done = std::function<void(Result<T>)>;

// notify-send, loginctl and dbus-send (dbus-send's own reply time-out is 25 s).
inline constexpr std::chrono::milliseconds kDesktopToolTimeout{30'000};
// `which` and the voice programs' help requests: a hung one counts as not there.
inline constexpr std::chrono::milliseconds kProbeTimeout{5'000};
// A region screenshot waits while the user selects.
inline constexpr std::chrono::milliseconds kScreenshotTimeout{120'000};
// A capture of a virtual display needs no person.
inline constexpr std::chrono::milliseconds kDisplayCaptureTimeout{30'000};

// Output to /dev/null unless `captured`; text captured up to kTextCaptureLimit per stream.
ProcessOptions tool_options(std::chrono::milliseconds timeout, bool captured = true);

// "{program} antwortet nicht (Zeitlimit {n} s)".
std::string child_timeout_text(const std::string& program, std::chrono::milliseconds timeout);

// What went wrong with a finished run that cannot be used: its time-out or an output limit; none
// when it ran its course.
std::optional<std::string> cut_short_text(const std::string& program, const ProcessOutput& run,
                                          const ProcessOptions& options);

// "Argument `{name}` enthält ein NUL-Zeichen" when `value` holds one, else none.
std::optional<std::string> nul_refusal(std::string_view name, std::string_view value);

}  // namespace velmora::desktop
