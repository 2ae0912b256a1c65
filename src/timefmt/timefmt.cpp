// Record times as text: the format writer and the ISO 8601 reader.
#include "timefmt/timefmt.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns microseconds since 1970 into calendar text and back without calling the system's time
// functions. timefmt_format splits the time once into a civil_time, then walks the format and
// sends each conversion through put_conversion into a text_out, which cuts at the room given.
// timefmt_parse goes the other way: one cursor moves over the text, and the start of the span is
// added up from date, time of day, fraction and zone. Both directions rest on the same pair of
// day-number functions.
constexpr char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char WEEKDAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Has to stay in step with the cases of put_conversion: a letter listed here without a case passes
// timefmt_check but prints only a percent sign.
constexpr char CONVERSIONS[] = "YmdeHMSjybaFTsLfzZ%";

// floor_div: a / b rounded towards minus infinity (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The pieces of one time.
struct civil_time {
    std::int64_t year;
    // yday counts from 1; wday counts from 0 for Sunday, as the order of WEEKDAYS needs.
    int month, day, hour, minute, second, yday, wday;
    std::int64_t epoch_seconds;
    std::uint32_t micro;
};

// civil_of: the calendar pieces of us microseconds since 1970.
civil_time civil_of(std::int64_t us) {
    civil_time t{};
    // Rounding down keeps the remainders non-negative before 1970: -1 microsecond gives second -1
    // and micro 999999, then day -1 and second 86399 of it, so 1969-12-31 23:59:59.999999.
    const std::int64_t secs = floor_div(us, TIMEFMT_US);
    t.micro = static_cast<std::uint32_t>(us - secs * TIMEFMT_US);
    t.epoch_seconds = secs;
    const std::int64_t days = floor_div(secs, 86400);
    const std::int64_t in_day = secs - days * 86400;
    timefmt_civil_from_days(days, &t.year, &t.month, &t.day);
    t.hour = static_cast<int>(in_day / 3600);
    t.minute = static_cast<int>(in_day / 60 % 60);
    t.second = static_cast<int>(in_day % 60);
    t.yday = static_cast<int>(days - timefmt_days_from_civil(t.year, 1, 1)) + 1;
    t.wday = static_cast<int>(days + 4 - floor_div(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    return t;
}

// A writer that cuts at the room it has.
struct text_out {
    char *out;
    std::size_t room;
    std::size_t n;
};

void put(text_out *w, const char *s, std::size_t len) {
    // One byte of the room stays free for the NUL that timefmt_format adds.
    for (std::size_t i = 0; i < len && w->n + 1 < w->room; ++i) w->out[w->n++] = s[i];
}

void put_number(text_out *w, long long value, int width, char pad) {
    char digits[32];
    // The width is a minimum: a longer value is written in full, not cut to it.
    const int len = std::snprintf(digits, sizeof digits, pad == '0' ? "%0*lld" : "%*lld", width, value);
    put(w, digits, static_cast<std::size_t>(len));
}

// put_conversion: writes the conversion c of time t.
void put_conversion(text_out *w, char c, const civil_time &t) {
    switch (c) {
    case 'Y': put_number(w, t.year, 4, '0'); break;
    case 'm': put_number(w, t.month, 2, '0'); break;
    case 'd': put_number(w, t.day, 2, '0'); break;
    case 'e': put_number(w, t.day, 2, ' '); break;
    case 'H': put_number(w, t.hour, 2, '0'); break;
    case 'M': put_number(w, t.minute, 2, '0'); break;
    case 'S': put_number(w, t.second, 2, '0'); break;
    case 'j': put_number(w, t.yday, 3, '0'); break;
    // The second remainder brings a negative year into 0-99: -1 gives 99.
    case 'y': put_number(w, (t.year % 100 + 100) % 100, 2, '0'); break;
    case 'b': put(w, MONTHS[t.month - 1], 3); break;
    case 'a': put(w, WEEKDAYS[t.wday], 3); break;
    case 'F':
        put_conversion(w, 'Y', t), put(w, "-", 1), put_conversion(w, 'm', t), put(w, "-", 1), put_conversion(w, 'd', t);
        break;
    case 'T':
        put_conversion(w, 'H', t), put(w, ":", 1), put_conversion(w, 'M', t), put(w, ":", 1), put_conversion(w, 'S', t);
        break;
    case 's': put_number(w, t.epoch_seconds, 1, ' '); break;
    // Cuts rather than rounds, so 999999 microseconds show as 999 and never as a full second.
    case 'L': put_number(w, t.micro / 1000, 3, '0'); break;
    case 'f': put_number(w, t.micro, 6, '0'); break;
    case 'z': put(w, "+0000", 5); break;
    case 'Z': put(w, "UTC", 3); break;
    // Reached by "%%", and by an unknown letter in a format that was not checked; that letter
    // itself is dropped.
    default: put(w, "%", 1); break;
    }
}

// A cursor over the text being read.
struct reading {
    const char *p;
};

// digits: reads exactly n decimal digits into *value; 0 when they are not there.
int digits(reading *r, int n, int *value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        // The NUL is no digit, so a short text stops the loop before its end is passed. On failure
        // neither the cursor nor the value has moved.
        if (r->p[i] < '0' || r->p[i] > '9') return 0;
        v = v * 10 + (r->p[i] - '0');
    }
    r->p += n;
    *value = v;
    return 1;
}

// expect: takes the character c when it comes next.
int expect(reading *r, char c) {
    if (*r->p != c) return 0;
    ++r->p;
    return 1;
}

// zone: reads an optional zone (Z, +HH, +HHMM, +HH:MM, or - for west) into *offset seconds east of UTC; 0 when what follows is neither a zone nor the end.
int zone(reading *r, std::int64_t *offset) {
    *offset = 0;
    if (*r->p == '\0') return 1;
    if (expect(r, 'Z') || expect(r, 'z')) return *r->p == '\0';
    const char sign = *r->p;
    if (sign != '+' && sign != '-') return 0;
    ++r->p;
    int hours = 0, minutes = 0;
    if (!digits(r, 2, &hours) || hours > 23) return 0;
    if (*r->p != '\0') {
        // The colon is optional, but once minutes begin both digits must follow: "+0200" and
        // "+02:00" are read, "+02:" is refused.
        expect(r, ':');
        if (!digits(r, 2, &minutes) || minutes > 59) return 0;
    }
    if (*r->p != '\0') return 0;
    *offset = (sign == '+' ? 1 : -1) * (hours * 3600LL + minutes * 60LL);
    return 1;
}

// days_in_month: the days of month (1-12) in year.
int days_in_month(int year, int month) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is used as an index, so callers must have checked it to be 1-12 first.
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

std::int64_t timefmt_days_from_civil(std::int64_t year, int month, int day) {
    // Years counted from March, so the leap day ends a year.
    year -= month <= 2;
    // The calendar repeats every 400 years, which are 146097 days; yoe is the year within such an
    // era, 0-399.
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;
    // Months run from March = 0 to February = 11, and (153 * m + 2) / 5 is the number of days
    // before month m: 31 for April, 61 for May.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 2024-03-01 the era is 5, yoe 24
    // and doe 8766, so 730485 + 8766 - 719468 = 19783.
    return era * 146097 + doe - 719468;
}

void timefmt_civil_from_days(std::int64_t days, std::int64_t *year, int *month, int *day) {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. On an era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would come to 400, a year too
    // far.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula above: doy 31 gives mp 1, April, and day 31 - 31 + 1 = 1. January
    // and February then belong to the next calendar year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

int timefmt_check(const char *format) {
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        // The end of the format is tested first because strchr also finds the terminating NUL; a
        // format ending in "%" would otherwise pass and the loop would run beyond it.
        if (*p == '\0' || std::strchr(CONVERSIONS, *p) == nullptr) return 0;
    }
    return 1;
}

std::size_t timefmt_format(char *out, std::size_t room, const char *format, std::int64_t us) {
    text_out w = {out, room, 0};
    const civil_time t = civil_of(us);
    for (const char *p = format; *p; ++p) {
        // A lone "%" at the end is copied as text, so p never steps past the NUL.
        if (*p == '%' && p[1] != '\0') {
            put_conversion(&w, *++p, t);
        } else {
            put(&w, p, 1);
        }
    }
    out[w.n] = '\0';
    return w.n;
}

int timefmt_parse(const char *text, std::int64_t *first, std::int64_t *last) {
    reading r = {text};
    int year = 0, month = 0, day = 0;
    if (!digits(&r, 4, &year) || !expect(&r, '-') || !digits(&r, 2, &month) || !expect(&r, '-') ||
        !digits(&r, 2, &day))
        return 0;
    // The order matters: days_in_month is reached only with a valid month.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return 0;
    std::int64_t start = timefmt_days_from_civil(year, month, day) * 86400 * TIMEFMT_US;
    std::int64_t span = 86400 * TIMEFMT_US;
    // A date alone ends here; anything after it must begin a time of day, which is why a zone
    // cannot follow a bare date.
    if (*r.p == '\0') {
        *first = start;
        *last = start + span - 1;
        return 1;
    }
    if (!expect(&r, 'T') && !expect(&r, 't') && !expect(&r, ' ')) return 0;
    int hour = 0, minute = 0, second = 0;
    if (!digits(&r, 2, &hour) || hour > 23 || !expect(&r, ':') || !digits(&r, 2, &minute) || minute > 59) return 0;
    start += (hour * 3600LL + minute * 60LL) * TIMEFMT_US;
    span = 60 * TIMEFMT_US;
    if (expect(&r, ':')) {
        // A leap second written as 60 is refused.
        if (!digits(&r, 2, &second) || second > 59) return 0;
        start += second * TIMEFMT_US;
        span = TIMEFMT_US;
        if (expect(&r, '.') || expect(&r, ',')) {
            std::int64_t micro = 0, scale = TIMEFMT_US;
            int n = 0;
            for (; *r.p >= '0' && *r.p <= '9'; ++r.p, ++n) {
                // Refuses a seventh digit instead of dropping it, as the span could not be shorter
                // than a microsecond.
                if (n == 6) return 0;
                micro = micro * 10 + (*r.p - '0');
                // Each digit divides the scale by ten: "25" leaves micro 25 and scale 10000, so
                // 250000 microseconds are added.
                scale /= 10;
            }
            if (n == 0) return 0;
            start += micro * scale;
            span = 1;
        }
    }
    std::int64_t offset = 0;
    if (!zone(&r, &offset)) return 0;
    // The offset counts east of UTC, so it is subtracted: 10:00+02:00 becomes 08:00 UTC.
    start -= offset * TIMEFMT_US;
    *first = start;
    *last = start + span - 1;
    return 1;
}
