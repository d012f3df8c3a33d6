// The one formatter of time stamps the backend writes: RFC 3339 text with seconds always present,
// a fraction only when it is not zero (3, 6 or 9 digits, the fewest that show it exactly) and a
// numeric offset written +HH:MM (never "Z"). The local form takes the offset from the system's
// time-zone rules (localtime_r / tm_gmtoff); the UTC form writes "+00:00".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora {

// Pure: the instant `unix_seconds` + `nanos` (0..999'999'999) shown at `utc_offset_seconds` east
// of UTC. Offsets that are not whole minutes are cut to the minute.
std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanos, int utc_offset_seconds);

// The instant in the current local time zone (TZ as the C library sees it).
std::string format_rfc3339_local(std::chrono::system_clock::time_point tp);
// The instant in UTC, offset "+00:00".
std::string format_rfc3339_utc(std::chrono::system_clock::time_point tp);

std::string now_local_rfc3339();
std::string now_utc_rfc3339();

}  // namespace velmora
