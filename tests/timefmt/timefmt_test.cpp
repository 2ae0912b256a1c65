// Record times as text: the calendar against a day-by-day count, the format
// conversions, and the dates and date-times --since and --until take.
#include <gtest/gtest.h>

#include <string>

#include "timefmt/timefmt.h"

namespace {

// A date by plain counting: the days of each month, one day at a time.
struct counted_day {
    long long year;
    int month, day;
};
// The span of the calendar test holds both kinds of century: 2000 is a leap year, 1900 and 2100
// are not.
bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table directly.
int month_days(long long y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

TEST(Timefmt, CalendarAgreesWithCountingDaysFrom1900To2200) {
    // Count forward from 1900-01-01, which is 25567 days before 1970-01-01.
    counted_day d = {1900, 1, 1};
    // Goes through 25567 + 84000 = 109567 days, the last of them 2199-12-25.
    for (long long n = -25567; n < 84000; ++n) {
        // ASSERT stops at the first wrong day; a calendar that slips once would otherwise fail
        // again on every day after it.
        ASSERT_EQ(timefmt_days_from_civil(d.year, d.month, d.day), n) << d.year << "-" << d.month << "-" << d.day;
        std::int64_t y;
        int m, dd;
        // The way back is checked on the same day, so the two functions cannot agree on a shared
        // mistake.
        timefmt_civil_from_days(n, &y, &m, &dd);
        ASSERT_EQ(y, d.year);
        ASSERT_EQ(m, d.month);
        ASSERT_EQ(dd, d.day);
        // The day is raised first and then compared: 1900-02-28 becomes 29, which is over 28, so
        // it turns into March 1.
        if (++d.day > month_days(d.year, d.month)) {
            d.day = 1;
            if (++d.month > 12) d.month = 1, ++d.year;
        }
    }
}

std::string formatted(const char *format, long long us) {
    char out[TIMEFMT_TEXT_MAX];
    timefmt_format(out, sizeof out, format, us);
    return out;
}

TEST(Timefmt, FormatsEveryConversion) {
    const long long t = 1704067200LL * 1000000 + 100000;  // 2024-01-01T00:00:00.100Z, a Monday
    // 1709164800 is midnight, 59 days after the date above. February 29 is day 31 + 29 = 60 of the
    // year, hence "060" for %j.
    const long long leap_day = (1709164800LL + 13 * 3600 + 5 * 60 + 9) * 1000000 + 123456;  // 2024-02-29T13:05:09.123456Z
    const struct {
        const char *format;
        long long us;
        // Milliseconds are cut and not rounded: 123456 microseconds show as .123 and 999 as 000.
        const char *text;
    } cases[] = {
        {TIMEFMT_DEFAULT, t, "2024-01-01T00:00:00.100Z"},
        {TIMEFMT_DEFAULT, leap_day, "2024-02-29T13:05:09.123Z"},
        {"%F %T", leap_day, "2024-02-29 13:05:09"},
        {"%d.%m.%y %H%M%S.%f", leap_day, "29.02.24 130509.123456"},
        {"%a %b %e %j", leap_day, "Thu Feb 29 060"},
        {"%a %e", t, "Mon  1"},
        {"%s %z %Z %%", t, "1704067200 +0000 UTC %"},
        {"%L", 999, "000"},
        {"plain", t, "plain"},
        {TIMEFMT_DEFAULT, 0, "1970-01-01T00:00:00.000Z"},
        {TIMEFMT_DEFAULT, -1, "1969-12-31T23:59:59.999Z"},  // before 1970: rounded down, not towards 0
        {"%a", -86400LL * 1000000, "Wed"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatted(c.format, c.us), c.text) << c.format;
}

TEST(Timefmt, FormatIsCutToItsRoomAndChecked) {
    char out[8];
    EXPECT_EQ(timefmt_format(out, sizeof out, TIMEFMT_DEFAULT, 0), 7u);
    EXPECT_STREQ(out, "1970-01");
    for (const char *good : {"", "%Y", "%%", "a%%b", TIMEFMT_DEFAULT}) EXPECT_EQ(timefmt_check(good), 1) << good;
    // A "%" at the very end is as wrong as an unknown letter behind it, wherever in the format it
    // stands.
    for (const char *bad : {"%", "%Q", "x%", "%Y%k", "%E"}) EXPECT_EQ(timefmt_check(bad), 0) << bad;
}

TEST(Timefmt, ParsesDatesAndDateTimesAsSpans) {
    const long long day = 1704067200LL * 1000000;  // 2024-01-01T00:00:00Z
    const long long s = 1000000;
    const struct {
        const char *text;
        // Both ends belong to the span, in microseconds. "10:30" covers its whole minute, from
        // 37800 s to one microsecond before 37860 s, while a time with a fraction is a single
        // microsecond, so first equals last. An offset is taken off to reach UTC: +02:00 subtracts
        // 7200 s, -05 adds 18000 s.
        long long first, last;
    } cases[] = {
        {"2024-01-01", day, day + 86400 * s - 1},
        {"2024-01-01T10:30", day + 37800 * s, day + 37860 * s - 1},
        {"2024-01-01 10:30", day + 37800 * s, day + 37860 * s - 1},
        {"2024-01-01T10:30:15", day + 37815 * s, day + 37816 * s - 1},
        {"2024-01-01T10:30:15Z", day + 37815 * s, day + 37816 * s - 1},
        {"2024-01-01T10:30:15.25", day + 37815 * s + 250000, day + 37815 * s + 250000},
        {"2024-01-01T10:30:15,000001Z", day + 37815 * s + 1, day + 37815 * s + 1},
        {"2024-01-01T10:30:15+02:00", day + (37815 - 7200) * s, day + (37816 - 7200) * s - 1},
        {"2024-01-01T10:30:15+0200", day + (37815 - 7200) * s, day + (37816 - 7200) * s - 1},
        {"2024-01-01T10:30-05", day + (37800 + 18000) * s, day + (37860 + 18000) * s - 1},
        {"2024-02-29", day + 59 * 86400 * s, day + 60 * 86400 * s - 1},
        {"1969-12-31T23:59:59", -s, -1},
    };
    for (const auto &c : cases) {
        std::int64_t first = 0, last = 0;
        ASSERT_EQ(timefmt_parse(c.text, &first, &last), 1) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
    for (const char *bad : {"", "2024", "2024-1-01", "2024-13-01", "2023-02-29", "2024-01-32", "2024-01-01T",
                            "2024-01-01T24:00", "2024-01-01T10", "2024-01-01T10:60", "2024-01-01T10:30:61",
                            "2024-01-01T10:30:15.", "2024-01-01T10:30:15.1234567", "2024-01-01Z", "2024-01-01T10:30+2",
                            "2024-01-01T10:30:15 Z", "2024-01-01T10:30:15+02:00x", "yesterday"}) {
        // 7 is a marker no parse has set: a refused text must leave first as it was.
        std::int64_t first = 7, last = 7;
        EXPECT_EQ(timefmt_parse(bad, &first, &last), 0) << bad;
        EXPECT_EQ(first, 7) << bad;
    }
}

}  // namespace
