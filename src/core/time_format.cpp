// RFC 3339 time stamps: civil-date arithmetic of our own (no time-zone database needed), the local
// offset from localtime_r.
#include "core/time_format.hpp"

#include <cstdio>
#include <ctime>

namespace velmora {

namespace {

// Turns an instant into its written date, clock time and numeric offset by pure arithmetic; only
// the local form asks the system, for the offset. The time-point entry points go through split,
// which yields floored seconds and a non-negative fraction, and then call format_rfc3339. That
// function shifts the seconds by the offset, floors them into a day count and a second of day, and
// has civil_from_days name the day.
struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (valid for every int64 day count we meet).
Civil civil_from_days(std::int64_t z) {
    // Day zero moves to 0000-03-01, so a leap day ends its year. Day 0 becomes 719468: era 4, doe
    // 135080, yoe 369, doy 306, mp 10, hence 1 January, and the last line lifts 1969 to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

// Division in C++ cuts toward zero; rounding down instead puts second -1 in day -1 at second
// 86399, which is 23:59:59. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Splits a time point into whole seconds (floor) and the nanoseconds past them.
void split(std::chrono::system_clock::time_point tp, std::int64_t& secs, std::uint32_t& nanos) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    secs = floor_div(ns, 1'000'000'000);
    nanos = static_cast<std::uint32_t>(ns - secs * 1'000'000'000);
}

}  // namespace

std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanos, int utc_offset_seconds) {
    const int offset_minutes = utc_offset_seconds / 60;  // cut toward zero, keeps the sign
    // The clock moves by the cut offset, not the raw one, so the printed time and printed offset
    // still name the same instant.
    const std::int64_t local = unix_seconds + static_cast<std::int64_t>(offset_minutes) * 60;
    const std::int64_t days = floor_div(local, 86400);
    const std::int64_t sod = local - days * 86400;
    const Civil c = civil_from_days(days);

    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                          c.day, static_cast<int>(sod / 3600), static_cast<int>(sod % 3600 / 60),
                          static_cast<int>(sod % 60));
    std::string out(buf, static_cast<std::size_t>(n));

    nanos %= 1'000'000'000u;
    if (nanos != 0) {
        // The coarsest unit is tried first, as a multiple of 1'000'000 also passes the second
        // test: 120'000'000 gives ".120", 1'000 gives ".000001".
        if (nanos % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1'000);
        else n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
        out.append(buf, static_cast<std::size_t>(n));
    }

    // The sign is printed apart from the hours, because -30 minutes has zero hours and would
    // otherwise lose it: "-00:30".
    const int abs_min = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
    out.append(buf, static_cast<std::size_t>(n));
    return out;
}

std::string format_rfc3339_local(std::chrono::system_clock::time_point tp) {
    std::int64_t secs;
    std::uint32_t nanos;
    split(tp, secs, nanos);
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    long offset = 0;
    // The offset is the one in force at that instant, daylight saving included; if the conversion
    // fails, the stamp is written in UTC.
    if (localtime_r(&t, &tm)) offset = tm.tm_gmtoff;
    return format_rfc3339(secs, nanos, static_cast<int>(offset));
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point tp) {
    std::int64_t secs;
    std::uint32_t nanos;
    split(tp, secs, nanos);
    return format_rfc3339(secs, nanos, 0);
}

std::string now_local_rfc3339() { return format_rfc3339_local(std::chrono::system_clock::now()); }
std::string now_utc_rfc3339() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace velmora
