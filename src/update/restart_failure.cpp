// Handing a failed restart's cause across the exec of the old build: the variable's value is
// "{pid}:{start time}:{errno}", and only the same process after its exec accepts it.
#include "update/restart_failure.hpp"

#include "core/env.hpp"
#include "core/os_error.hpp"
#include "core/regular_file.hpp"
#include "update/update_install.hpp"

#include <charconv>
#include <cstdlib>
#include <unistd.h>

namespace velmora {

namespace {

constexpr const char* kVariable = "VELMORA_RESTART_FAILED";

// This process's start time in clock ticks after boot (field 22 of /proc/self/stat): unchanged
// by an exec, different for any other process that had the same pid.
std::optional<std::string> own_start_time() {
    auto stat = read_regular_file("/proc/self/stat", FollowLinks::yes);
    if (!stat) return std::nullopt;
    // "{pid} ({name}) {state} …": the name may hold blanks and parentheses, the fields follow the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t pos = close + 2;
    for (int field = 3; field < 22; ++field) {
        pos = stat->find(' ', pos);
        if (pos == std::string::npos) return std::nullopt;
        ++pos;
    }
    const auto end = stat->find(' ', pos);
    return stat->substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

std::string own_identity() { return std::to_string(::getpid()) + ":" + own_start_time().value_or("?"); }

}  // namespace

void hand_over_restart_failure(int exec_error) {
    const std::string value = own_identity() + ":" + std::to_string(exec_error);
    ::setenv(kVariable, value.c_str(), 1);
}

std::optional<std::string> take_handed_over_restart_failure() {
    const auto raw = process_env_value(kVariable);
    if (!raw) return std::nullopt;
    const std::string& value = *raw;  // raw owns a copy: unsetting the variable leaves it whole
    ::unsetenv(kVariable);

    const std::string identity = own_identity() + ":";
    if (identity.find('?') != std::string::npos || value.rfind(identity, 0) != 0) return std::nullopt;
    const std::string number = value.substr(identity.size());
    int error = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), error);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() || error <= 0 || error > 4095)
        return std::nullopt;

    // The same environment names the same install target the restart was meant to start.
    const auto target = install_target(process_env_utf8);
    return restart_failure_text(target ? target->path : std::filesystem::path("?"), os_error_text(error));
}

}  // namespace velmora
