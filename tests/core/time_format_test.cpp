// Time-stamp formatter: fractions, offsets and calendar edges, and the local form across time zones.
#include "core/time_format.hpp"

#include "support/scoped_tz.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmora {
namespace {

using namespace std::chrono;

// One row for the formatter that takes its offset as an argument, so its result depends on these
// fields and not on the process's time zone.
struct PureCase {
    std::int64_t secs;
    // Counts forward from secs even before the epoch: secs -1 with 500'000'000 is half a second
    // before 1970 and prints as 23:59:59.500.
    std::uint32_t nanos;
    // Seconds east of UTC. It both shifts the printed clock and forms the suffix: 7200 turns
    // 13:58:01 UTC into 15:58:01+02:00.
    int offset;
    const char* expected;
};

TEST(TimeFormat, PureFormatterTable) {
    // The century rows differ on purpose: 2000 has a 29 February, but 2100 is no leap year, so the
    // day after 28 February is 1 March.
    const PureCase cases[] = {
        {0, 0, 0, "1970-01-01T00:00:00+00:00"},
        // Fraction: fewest of 3, 6 or 9 digits that show it exactly.
        {1777298281, 123'000'000, 7200, "2026-04-27T15:58:01.123+02:00"},
        {1777298281, 123'456'000, 7200, "2026-04-27T15:58:01.123456+02:00"},
        {1777298281, 123'456'789, 7200, "2026-04-27T15:58:01.123456789+02:00"},
        {1777298281, 1, 0, "2026-04-27T13:58:01.000000001+00:00"},
        {1777298281, 100'000'000, 0, "2026-04-27T13:58:01.100+00:00"},
        {1777298281, 1'000, 0, "2026-04-27T13:58:01.000001+00:00"},
        // Offsets west, with minutes, and crossing the date line backwards / forwards.
        {1777298281, 0, -5 * 3600, "2026-04-27T08:58:01-05:00"},
        {1777298281, 0, 5 * 3600 + 1800, "2026-04-27T19:28:01+05:30"},
        {1777298281, 0, -(9 * 3600 + 1800), "2026-04-27T04:28:01-09:30"},
        {1767225599, 0, 3600, "2026-01-01T00:59:59+01:00"},
        {1767225600, 0, -3600, "2025-12-31T23:00:00-01:00"},
        {1767225600, 0, 14 * 3600, "2026-01-01T14:00:00+14:00"},
        // Leap days and century rules.
        {951782400, 0, 0, "2000-02-29T00:00:00+00:00"},
        {4107542400, 0, 0, "2100-03-01T00:00:00+00:00"},
        {1709164800, 0, 0, "2024-02-29T00:00:00+00:00"},
        // Before the epoch.
        {-1, 500'000'000, 0, "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.secs, c.nanos, c.offset), c.expected) << c.secs;
}

using testing::ScopedTz;

struct ZoneCase {
    // POSIX counts offsets west of UTC as positive, the reverse of the printed suffix: "IST-5:30"
    // gives +05:30. With a summer rule the date decides: the CET rows print +01:00 in January and
    // +02:00 in April.
    const char* tz;
    std::int64_t secs;
    std::int64_t nanos;
    const char* expected;
};

TEST(TimeFormat, LocalFormAcrossTimeZones) {
    // POSIX rule strings, so the test needs no time-zone database.
    const ZoneCase cases[] = {
        {"UTC0", 1777298281, 0, "2026-04-27T13:58:01+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1777298281, 123'456'789, "2026-04-27T15:58:01.123456789+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1767225600, 0, "2026-01-01T01:00:00+01:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1767225600, 250'000'000, "2025-12-31T19:00:00.250-05:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 1777298281, 0, "2026-04-27T09:58:01-04:00"},
        {"IST-5:30", 1777298281, 0, "2026-04-27T19:28:01+05:30"},
        {"NPT-5:45", 1777298281, 0, "2026-04-27T19:43:01+05:45"},
        {"<-0930>9:30", 1777298281, 1000, "2026-04-27T04:28:01.000001-09:30"},
    };
    for (const auto& c : cases) {
        // Must be in place before formatting, because the local form takes its offset from the
        // process's zone.
        ScopedTz tz(c.tz);
        // The cast is needed where the clock ticks coarser than nanoseconds; such a clock would
        // cut 123'456'789 short and fail the nine-digit row.
        const auto tp =
            system_clock::time_point(duration_cast<system_clock::duration>(seconds(c.secs) + nanoseconds(c.nanos)));
        EXPECT_EQ(format_rfc3339_local(tp), c.expected) << c.tz;
        // The UTC form ignores the zone.
        EXPECT_TRUE(format_rfc3339_utc(tp).ends_with("+00:00")) << c.tz;
    }
}

TEST(TimeFormat, UtcFormAndNowHaveTheFixedShape) {
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto tp = system_clock::time_point(seconds(1777298281)) + milliseconds(7);
    EXPECT_EQ(format_rfc3339_utc(tp), "2026-04-27T13:58:01.007+00:00");

    // The current time has no fixed expected text, so only the positions of the separators are
    // checked.
    for (const std::string& s : {now_local_rfc3339(), now_utc_rfc3339()}) {
        // 19 characters of date and time plus 6 of offset. Stopping here keeps the indexing below
        // in range.
        ASSERT_GE(s.size(), 25u) << s;
        EXPECT_EQ(s[4], '-');
        EXPECT_EQ(s[10], 'T');
        EXPECT_EQ(s[19] == '.' || s[19] == '+' || s[19] == '-', true) << s;
        EXPECT_EQ(s[s.size() - 3], ':') << s;
        EXPECT_EQ(s.find('Z'), std::string::npos) << s;
        // Takes off the 6 offset characters and the 20 up to and including the point: a
        // 29-character stamp has 3 fraction digits.
        const auto frac = s[19] == '.' ? s.size() - 6 - 20 : 0;
        EXPECT_TRUE(frac == 0 || frac == 3 || frac == 6 || frac == 9) << s;
    }
    EXPECT_TRUE(now_utc_rfc3339().ends_with("+00:00"));
}

}  // namespace
}  // namespace velmora
