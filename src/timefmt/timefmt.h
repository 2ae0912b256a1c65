// Record times as text: writes a time (seconds since 1970-01-01 UTC and
// microseconds) through a strftime-style format, and reads the ISO 8601 dates
// and date-times that --since and --until take. Everything is UTC and worked
// out with integer calendar arithmetic (proleptic Gregorian), so the result is
// the same on every system and for any year from 0 to 9999.
//
// Format conversions (any other character is copied as it stands):
//   %Y year (4 digits)  %m month 01-12  %d day 01-31  %e day, space-padded
//   %H hour 00-23  %M minute  %S second  %j day of the year 001-366
//   %y year 00-99  %b month name (Jan)  %a weekday name (Mon)
//   %F = %Y-%m-%d  %T = %H:%M:%S  %s seconds since 1970
//   %L milliseconds 000-999  %f microseconds 000000-999999
//   %z +0000  %Z UTC  %% a percent sign
//   default "%Y-%m-%dT%H:%M:%S.%LZ"  ->  2024-01-01T00:00:00.100Z
// A % followed by any other character, or ending the format, makes the format
// bad (timefmt_check), so a typing error is refused before a run, not printed
// into every line.
//
// Dates and date-times read (the zone is UTC unless the text ends in one):
//   2024-01-01                  the whole day
//   2024-01-01T10:00            the whole minute ("T" or one space)
//   2024-01-01T10:00:30         the whole second
//   2024-01-01T10:00:30.25      that instant (1 to 6 digits of fraction)
//   ...Z  ...+02:00  ...+0200  ...-05   a zone (not after a date alone)
// A text stands for the span it names: timefmt_parse gives its first and
// its last microsecond, so --since takes the start and --until the end and
// "--until 2024-01-01" keeps the whole of that day.
#ifndef CALLSIFT_TIMEFMT_H
#define CALLSIFT_TIMEFMT_H

#include <cstddef>
#include <cstdint>

constexpr char TIMEFMT_DEFAULT[] = "%Y-%m-%dT%H:%M:%S.%LZ";
constexpr std::size_t TIMEFMT_TEXT_MAX = 128;  // room for a formatted time, its NUL included; longer is cut
constexpr std::int64_t TIMEFMT_US = 1000000;  // microseconds in a second

// timefmt_check: 1 when every % of format starts a conversion named above, else 0.
int timefmt_check(const char *format);

// timefmt_format: writes the time (us microseconds since 1970 UTC; before 1970 negative) through format into out (room bytes, room >= 1), cut to fit and always NUL-ended; returns the bytes written before the NUL.
std::size_t timefmt_format(char *out, std::size_t room, const char *format, std::int64_t us);

// timefmt_parse: reads text (a date or date-time, above) into the first and last microsecond of the span it names; 1 when it is one, else 0 (then nothing is stored).
int timefmt_parse(const char *text, std::int64_t *first, std::int64_t *last);

// timefmt_days_from_civil: days from 1970-01-01 to the given date (month 1-12, day 1-31), negative before.
std::int64_t timefmt_days_from_civil(std::int64_t year, int month, int day);

// timefmt_civil_from_days: the date of day number days (0 = 1970-01-01).
void timefmt_civil_from_days(std::int64_t days, std::int64_t *year, int *month, int *day);

#endif
