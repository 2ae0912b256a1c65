// Monitor text into AX.25 frames: the prefix, the path and the information
// field of each line.
#include "textlog/textlog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "timefmt/timefmt.h"

namespace {

constexpr unsigned char FEND = 0xC0;
constexpr unsigned char PID_NONE = 0xF0;
constexpr unsigned char CONTROL_UI = 0x03;
constexpr unsigned char CONTROL_FRMR = 0x87;
constexpr unsigned char DESTINATION_FLAGS = 0xE0;  // reserved bits and the command bit
constexpr unsigned char OTHER_FLAGS = 0x60;        // reserved bits
constexpr unsigned char REPEATED_BIT = 0x80;
constexpr unsigned char EXTENSION_BIT = 0x01;

// The frames without information that the text output names in angle brackets.
struct named_control {
    const char *text;
    unsigned char control;
};
constexpr named_control named_controls[] = {
    {"<RR>", 0x01},   {"<RNR>", 0x05}, {"<REJ>", 0x09}, {"<SABM>", 0x2F}, {"<DISC>", 0x43},
    {"<DM>", 0x0F},   {"<UA>", 0x63},  {"<UNK>", 0xAF},
};

// A stretch of the line.
struct span {
    const unsigned char *p;
    std::size_t n;
};

// The classes of bytes that the scan of a line stops at.
enum : unsigned char { BYTE_OTHER = 0, BYTE_BLANK, BYTE_COLON, BYTE_LT, BYTE_GT, BYTE_COMMA };

// Tables of byte values, worked out once by the compiler.
struct byte_tables {
    unsigned char kind[256];      // a BYTE_ class
    signed char hex[256];         // the value of a hex digit (either case), -1 for any other byte
    bool not_in_callsign[256];    // bytes a callsign cannot hold: NUL, space, "-", "*" and those above 0x7F
};

constexpr byte_tables make_tables() {
    byte_tables t{};
    for (int c = 0; c < 256; ++c) {
        t.kind[c] = BYTE_OTHER;
        t.hex[c] = -1;
        t.not_in_callsign[c] = c == 0 || c == ' ' || c == '-' || c == '*' || c > 0x7F;
    }
    t.kind[static_cast<unsigned char>(' ')] = t.kind[static_cast<unsigned char>('\t')] = BYTE_BLANK;
    t.kind[static_cast<unsigned char>(':')] = BYTE_COLON;
    t.kind[static_cast<unsigned char>('<')] = BYTE_LT;
    t.kind[static_cast<unsigned char>('>')] = BYTE_GT;
    t.kind[static_cast<unsigned char>(',')] = BYTE_COMMA;
    for (int c = '0'; c <= '9'; ++c) t.hex[c] = static_cast<signed char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) t.hex[c] = t.hex[c + 'a' - 'A'] = static_cast<signed char>(c - 'A' + 10);
    return t;
}
constexpr byte_tables tables = make_tables();

// escape_at: the byte a "<0xNN>" at p (n bytes left) stands for, or -1 when none stands there.
inline int escape_at(const unsigned char *p, std::size_t n) {
    if (n < 6 || p[0] != '<' || p[1] != '0' || p[2] != 'x' || p[5] != '>') return -1;
    const int hi = tables.hex[p[3]], lo = tables.hex[p[4]];
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TEXTLOG_VECTOR_PATH 1

typedef unsigned char bytes16 __attribute__((vector_size(16)));

// bits_of: the FF/00 bytes of hits as 16 bits, bit j for byte j.
inline std::uint64_t bits_of(bytes16 hits) {
#if defined(__SSE2__)
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits))));
#else
    // One multiplication folds each half's top bits together (bit 7 of byte j lands on bit 56 + j).
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    constexpr std::uint64_t gather = 0x0002040810204081ULL;
    std::uint64_t low, high;
    std::memcpy(&low, &hits, 8);
    std::memcpy(&high, reinterpret_cast<const unsigned char *>(&hits) + 8, 8);
    return (((low & tops) * gather) >> 56) | ((((high & tops) * gather) >> 56) << 8);
#endif
}

// copy_to_lt: the number of bytes before the first "<" among the n at src (n when there is none); when that number is at most room, those bytes are copied to dst. dst[0..room) may be written beyond them; nothing past it.
inline std::size_t copy_to_lt(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n) {
    std::size_t i = 0;
    if (n >= 16 && n <= room) {
        // 16 bytes a step, copied as they are looked at; the last step ends at n, over bytes looked at already.
        for (;; i += 16) {
            if (i + 16 > n) i = n - 16;
            bytes16 v;
            std::memcpy(&v, src + i, 16);
            std::memcpy(dst + i, &v, 16);
            const std::uint64_t lt = bits_of(reinterpret_cast<bytes16>(v == '<'));
            if (lt != 0) return i + static_cast<std::size_t>(__builtin_ctzll(lt));
            if (i + 16 == n) return n;
        }
    }
    for (; i < n && src[i] != '<'; ++i)
        if (i < room) dst[i] = src[i];
    return i;
}
#else
// copy_to_lt: the number of bytes before the first "<" among the n at src (n when there is none); when that number is at most room, those bytes are copied to dst.
inline std::size_t copy_to_lt(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n) {
    const void *lt = std::memchr(src, '<', n);
    const std::size_t run = lt ? static_cast<std::size_t>(static_cast<const unsigned char *>(lt) - src) : n;
    if (run <= room) std::memcpy(dst, src, run);
    return run;
}
#endif

// unescape: the bytes of s with every "<0xNN>" turned into its byte, into out (room bytes); the count, or -1 when they do not fit.
// The stretches between the "<" are copied whole; an escape right behind another is taken without a search.
int unescape(span s, unsigned char *out, std::size_t room) {
    std::size_t i = 0, k = 0;
    while (i < s.n) {
        if (s.p[i] != '<') {
            const std::size_t run = copy_to_lt(out + k, room - k, s.p + i, s.n - i);
            if (run > room - k) return -1;
            k += run;
            i += run;
            if (i == s.n) break;
        }
        if (k == room) return -1;
        const int b = escape_at(s.p + i, s.n - i);  // s.p[i] is a "<"
        if (b >= 0) {
            out[k++] = static_cast<unsigned char>(b);
            i += 6;
        } else {
            out[k++] = '<';
            ++i;
        }
    }
    return static_cast<int>(k);
}

// note_bad: the callsign as written, for the report.
void note_bad(span s, textlog_line *line) {
    std::size_t k = 0;
    for (; k < s.n && k < TEXTLOG_SHOWN_MOST; ++k) line->bad[k] = s.p[k] >= 0x20 && s.p[k] <= 0x7E ? static_cast<char>(s.p[k]) : '?';
    line->bad[k] = '\0';
}

// encode_plain: the 7-byte address field of the n bytes of a callsign text at text, taken as they are (its SSID byte flags | SSID << 1); false when no field holds it.
inline bool encode_plain(const unsigned char *text, std::size_t n, unsigned char flags, unsigned char *field) {
    if (n == 0 || n > 6 + 3) return false;  // six characters and "-15" at most
    // "-SSID" at the end: one or two digits.
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    std::size_t base = n;
    int ssid = 0;
    if (n >= 2 && text[n - 2] == '-' && digit(text[n - 1])) {
        base = n - 2;
        ssid = text[n - 1] - '0';
    } else if (n >= 3 && text[n - 3] == '-' && digit(text[n - 2]) && digit(text[n - 1])) {
        base = n - 3;
        ssid = (text[n - 2] - '0') * 10 + (text[n - 1] - '0');
        if (ssid > 15) return false;
    }
    if (base < 1 || base > 6) return false;
    std::size_t i = 0;
    for (; i < base; ++i) {
        const unsigned char c = text[i];
        // "-" would read as the start of the SSID, "*" as a digipeater's star.
        if (tables.not_in_callsign[c]) return false;
        field[i] = static_cast<unsigned char>(c << 1);
    }
    for (; i < 6; ++i) field[i] = ' ' << 1;
    field[6] = static_cast<unsigned char>(flags | ssid << 1);
    return true;
}

// encode_callsign: the 7-byte address field of a callsign text that may hold "<0xNN>" escapes (escaped: a "<" is in it); false when no field holds it.
bool encode_callsign(span s, bool escaped, unsigned char flags, unsigned char *field) {
    if (!escaped) return encode_plain(s.p, s.n, flags, field);
    if (s.n == 0 || s.n > 6 * 6 + 3) return false;  // at most six escaped characters and an SSID
    unsigned char copy[6 * 6 + 3];
    const int got = unescape(s, copy, sizeof copy);
    if (got <= 0) return false;
    return encode_plain(copy, static_cast<std::size_t>(got), flags, field);
}

// is_q_construct: an APRS-IS q-construct: "qA" and a letter ("qAC", "qAR", "qAo", ...).
inline bool is_q_construct(span s) {
    return s.n == 3 && s.p[0] == 'q' && s.p[1] == 'A' && ((s.p[2] | 0x20) >= 'a' && (s.p[2] | 0x20) <= 'z');
}

#ifdef TEXTLOG_VECTOR_PATH
// The path of most lines at once: the first 64 bytes of the frame word on
// are looked at 16 a vector, giving a bit per byte for each kind of byte
// the path is made of; the fields are then cut at the comma bits and each
// callsign encoded 8 bytes a word. Whatever is not plain (an escape, a
// blank, a bad callsign, a path longer than the window) is left to the
// general path below, which gives every result and report.
constexpr std::size_t WINDOW = 64;

// The bits of the window's bytes, bit j for byte j.
struct path_bits {
    std::uint64_t gt, colon, comma;
    std::uint64_t odd;   // "<", space, tab: what the general path sees to
    std::uint64_t bad;   // bytes a callsign cannot hold (not_in_callsign)
};

// bits_of_window: the bits of the first bytes of w (WINDOW + 8 readable), 16 at a time up to the first vector with a colon; none past valid bytes.
inline path_bits bits_of_window(const unsigned char *w, std::size_t valid) {
    path_bits b = {0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < WINDOW / 16 && 16 * k < valid; ++k) {
        bytes16 v;
        std::memcpy(&v, w + 16 * k, 16);
        const unsigned shift = static_cast<unsigned>(16 * k);
        const bytes16 space = reinterpret_cast<bytes16>(v == ' ');
        b.gt |= bits_of(reinterpret_cast<bytes16>(v == '>')) << shift;
        b.comma |= bits_of(reinterpret_cast<bytes16>(v == ',')) << shift;
        b.odd |= bits_of(reinterpret_cast<bytes16>((v == '<') | (v == '\t')) | space) << shift;
        b.bad |= bits_of(reinterpret_cast<bytes16>((v == 0) | (v == '-') | (v == '*') | (v >= 0x80)) | space) << shift;
        const std::uint64_t colon = bits_of(reinterpret_cast<bytes16>(v == ':')) << shift;
        b.colon |= colon;
        if (colon != 0) break;
    }
    const std::uint64_t mask = valid >= WINDOW ? ~std::uint64_t(0) : (std::uint64_t(1) << valid) - 1;
    b.gt &= mask;
    b.colon &= mask;
    b.comma &= mask;
    b.odd &= mask;
    b.bad &= mask;
    return b;
}

// encode_window: the address field of the n bytes at w + at, as encode_plain gives it, for bytes whose bad bits are bad (bit 0 for w[at]) and with 8 bytes readable at w + at; false when the general path is to see to it.
inline bool encode_window(const unsigned char *w, std::size_t at, std::size_t n, std::uint64_t bad, unsigned char flags,
                          unsigned char *field) {
    if (n == 0 || n > 6 + 3) return false;
    const unsigned char *text = w + at;
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    std::size_t base = n;
    int ssid = 0;
    if (n >= 2 && text[n - 2] == '-' && digit(text[n - 1])) {
        base = n - 2;
        ssid = text[n - 1] - '0';
    } else if (n >= 3 && text[n - 3] == '-' && digit(text[n - 2]) && digit(text[n - 1])) {
        base = n - 3;
        ssid = (text[n - 2] - '0') * 10 + (text[n - 1] - '0');
        if (ssid > 15) return false;
    }
    if (base < 1 || base > 6 || ((bad >> at) & ((std::uint64_t(1) << base) - 1)) != 0) return false;
    // Each character shifted left by one, spaces behind it: no byte carries into the next, all are below 0x80.
    std::uint64_t word;
    std::memcpy(&word, text, 8);
    const std::uint64_t keep = (std::uint64_t(1) << (8 * base)) - 1;
    word = ((word & keep) | (0x2020202020202020ULL & ~keep)) << 1;
    std::memcpy(field, &word, 6);
    field[6] = static_cast<unsigned char>(flags | ssid << 1);
    return true;
}

// path_window: the address fields of a line whose frame word starts at at,
// when the path is plain and ends within the window; the index of the colon
// behind it (*fields: the address bytes), or 0 when the general path is to
// read the line.
std::size_t path_window(const unsigned char *text, std::size_t n, std::size_t at, unsigned char *frame, std::size_t *fields) {
    unsigned char copy[WINDOW + 8];
    const std::size_t valid = n - at < WINDOW ? n - at : WINDOW;
    const unsigned char *w = text + at;
    if (n - at < WINDOW + 8) {
        std::memcpy(copy, w, valid);
        std::memset(copy + valid, 0, sizeof copy - valid);
        w = copy;
    }
    const path_bits b = bits_of_window(w, valid);
    // The frame word: its ">" before any blank, colon or "<"; then the colon.
    const std::uint64_t stops = b.gt | b.colon | b.odd;
    if (stops == 0 || (b.gt & stops & -stops) == 0 || b.colon == 0) return 0;
    const std::size_t gt = static_cast<std::size_t>(__builtin_ctzll(b.gt));
    const std::size_t colon = static_cast<std::size_t>(__builtin_ctzll(b.colon));
    const std::uint64_t path = ((std::uint64_t(1) << colon) - 1) & ~((std::uint64_t(2) << gt) - 1);
    if ((b.odd & path) != 0) return 0;
    if (!encode_window(w, 0, gt, b.bad, OTHER_FLAGS, frame + 7)) return 0;
    std::uint64_t commas = b.comma & path;
    std::size_t from = gt + 1;
    int digipeaters = 0, last_repeated = -1;
    for (int field = 0;; ++field) {
        const std::size_t end = commas != 0 ? static_cast<std::size_t>(__builtin_ctzll(commas)) : colon;
        std::size_t len = end - from;
        if (field == 0) {
            if (!encode_window(w, from, len, b.bad, DESTINATION_FLAGS, frame)) return 0;
        } else {
            if (is_q_construct(span{w + from, len})) break;  // APRS-IS: the rest of the path is the servers'
            const bool starred = len > 0 && w[end - 1] == '*';
            if (starred) --len;
            if (digipeaters == TEXTLOG_DIGIPEATERS_MOST) return 0;
            if (!encode_window(w, from, len, b.bad, OTHER_FLAGS, frame + 14 + 7 * digipeaters)) return 0;
            if (starred) last_repeated = digipeaters;
            ++digipeaters;
        }
        if (commas == 0) break;
        commas &= commas - 1;
        from = end + 1;
    }
    for (int i = 0; i <= last_repeated; ++i) frame[14 + 7 * i + 6] |= REPEATED_BIT;
    *fields = 14 + 7 * static_cast<std::size_t>(digipeaters);
    return at + colon;
}
#endif

// number: the decimal number of exactly n digits at p; -1 when they are not all digits.
long number(const unsigned char *p, std::size_t n) {
    long v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// time_of_day: "HH:MM:SS[.fraction]" at the start of w into microseconds since midnight; the bytes it took, 0 when it is none.
std::size_t time_of_day(span w, long long *us) {
    if (w.n < 8 || w.p[2] != ':' || w.p[5] != ':') return 0;
    const long h = number(w.p, 2), m = number(w.p + 3, 2), sec = number(w.p + 6, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60) return 0;
    std::size_t k = 8;
    long long fraction = 0, scale = 1000000;
    if (k < w.n && (w.p[k] == '.' || w.p[k] == ',')) {
        ++k;
        for (; k < w.n && w.p[k] >= '0' && w.p[k] <= '9'; ++k)
            if (scale > 1) fraction += (w.p[k] - '0') * (scale /= 10);
    }
    *us = ((h * 60 + m) * 60 + sec) * 1000000LL + fraction;
    return k;
}

// date_of: "YYYY-MM-DD" at the start of w into days since 1970-01-01; false when it is none.
bool date_of(span w, long long *days) {
    if (w.n < 10 || w.p[4] != '-' || w.p[7] != '-') return false;
    const long y = number(w.p, 4), mo = number(w.p + 5, 2), d = number(w.p + 8, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    *days = timefmt_days_from_civil(y, static_cast<int>(mo), static_cast<int>(d));
    return true;
}

// The prefix as read so far.
struct prefix_state {
    bool have_date, have_time;
    long long days, us;
    int port;
};

// prefix_word: what one word in front of the frame says; words it does not know are passed over.
void prefix_word(span w, prefix_state *ps) {
    if (w.n >= 2 && w.p[0] == '[') {
        std::size_t k = 1;
        while (k < w.n && w.p[k] >= '0' && w.p[k] <= '9' && k < 4) ++k;
        const long port = k > 1 ? number(w.p + 1, k - 1) : -1;
        if (port >= 0 && port <= 15 && (k == w.n || w.p[k] == ']')) ps->port = static_cast<int>(port);
        return;
    }
    long long days = 0, us = 0;
    if (date_of(w, &days)) {
        ps->have_date = true;
        ps->days = days;
        if (w.n > 11 && w.p[10] == 'T' && time_of_day(span{w.p + 11, w.n - 11}, &us) > 0) {
            ps->have_time = true;
            ps->us = us;
        }
        return;
    }
    if (time_of_day(w, &us) > 0) {
        ps->have_time = true;
        ps->us = us;
    }
}

// find: the first c in s at or after from, or s.n.
std::size_t find(span s, std::size_t from, unsigned char c) {
    const void *at = from < s.n ? std::memchr(s.p + from, c, s.n - from) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const unsigned char *>(at) - s.p) : s.n;
}


}  // namespace

int textlog_detect(const unsigned char *start, std::size_t n, bool ended) {
    const std::size_t look = n < TEXTLOG_DETECT_BYTES ? n : TEXTLOG_DETECT_BYTES;
    bool arrow = false;
    for (std::size_t i = 0; i < look; ++i) {
        const unsigned char c = start[i];
        if (c == FEND || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return 0;
        arrow = arrow || c == '>';
    }
    if (arrow) return 1;
    return ended || look == TEXTLOG_DETECT_BYTES ? 0 : -1;
}

namespace {

// read_path: the prefix and the path of a line whose first word starts at p:
// the prefix's time and port into *line, the address fields into frame, the
// index of the colon behind the path into *colon and the address bytes into
// *fields; 0, or a problem (a textlog_result).
int read_path(const unsigned char *text, std::size_t n, std::size_t p, unsigned char *frame, textlog_line *line,
              std::size_t *colon_at, std::size_t *fields) {
    // The words in front of the frame, up to the first with a ">" that no ":"
    // comes before: each word is read up to its ">" (the frame starts there),
    // or up to a ":" or its end (a word of the prefix).
    const std::size_t first = p;
    prefix_state ps = {false, false, 0, 0, 0};
    std::size_t frame_at = n, gt = n;
    bool source_escaped = false;  // an escape stands in the frame's first word before its ">"
    while (p < n) {
        std::size_t i = p;
        bool colon_seen = false, escaped = false;
        for (; i < n; ++i) {
            const unsigned char kind = tables.kind[text[i]];
            if (kind == BYTE_OTHER || kind == BYTE_COMMA) continue;
            if (kind == BYTE_BLANK) break;
            if (kind == BYTE_COLON) {
                colon_seen = true;
            } else if (kind == BYTE_LT) {
                if (escape_at(text + i, n - i) >= 0) {
                    i += 5;
                    escaped = true;
                }
            } else if (!colon_seen) {
                break;  // the ">" of the frame
            }
        }
        if (i < n && text[i] == '>') {
            frame_at = p;
            gt = i;
            source_escaped = escaped;
            break;
        }
        prefix_word(span{text + p, i - p}, &ps);
        p = i;
        while (p < n && (text[p] == ' ' || text[p] == '\t')) ++p;
    }
    if (frame_at == n) return TEXTLOG_NO_ARROW;
    line->port = ps.port;
    if (ps.have_time) {
        const long long us = (ps.have_date ? ps.days * 86400LL * 1000000LL : 0) + ps.us;
        const long long seconds = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
        line->stamp = capture_stamp{seconds, static_cast<std::uint32_t>(us - seconds * 1000000), true};
    }
#ifdef TEXTLOG_VECTOR_PATH
    // A prefix read, the path may still be plain (without one, textlog_parse has tried already).
    if (frame_at != first && !source_escaped) {
        const std::size_t colon = path_window(text, n, frame_at, frame, fields);
        if (colon != 0) {
            *colon_at = colon;
            return 0;
        }
    }
#endif

    const std::size_t colon = find(span{text, n}, gt, ':');
    if (colon == n) return TEXTLOG_NO_COLON;
    const span source{text + frame_at, gt - frame_at};
    if (!encode_callsign(source, source_escaped, OTHER_FLAGS, frame + 7)) {
        note_bad(source, line);
        return TEXTLOG_BAD_CALLSIGN;
    }
    // The destination, then the digipeaters, each ended by "," or the colon.
    std::size_t at = gt + 1;
    int digipeaters = 0, last_repeated = -1;
    for (int field = 0; at <= colon; ++field) {
        std::size_t end = at;
        bool escaped = false;
        for (; end < colon; ++end) {  // fields are short: no call for each
            const unsigned char kind = tables.kind[text[end]];
            if (kind == BYTE_COMMA) break;
            escaped = escaped || kind == BYTE_LT;
        }
        span call{text + at, end - at};
        at = end + 1;
        if (field == 0) {
            if (!encode_callsign(call, escaped, DESTINATION_FLAGS, frame)) {
                note_bad(call, line);
                return TEXTLOG_BAD_CALLSIGN;
            }
            continue;
        }
        if (is_q_construct(call)) break;  // APRS-IS: the rest of the path is the servers'
        const bool starred = call.n > 0 && call.p[call.n - 1] == '*';
        if (starred) --call.n;
        if (digipeaters == TEXTLOG_DIGIPEATERS_MOST) return TEXTLOG_TOO_MANY_DIGIPEATERS;
        if (!encode_callsign(call, escaped, OTHER_FLAGS, frame + 14 + 7 * digipeaters)) {
            note_bad(call, line);
            return TEXTLOG_BAD_CALLSIGN;
        }
        if (starred) last_repeated = digipeaters;
        ++digipeaters;
    }
    for (int i = 0; i <= last_repeated; ++i) frame[14 + 7 * i + 6] |= REPEATED_BIT;
    *colon_at = colon;
    *fields = 14 + 7 * static_cast<std::size_t>(digipeaters);
    return 0;
}

}  // namespace

int textlog_parse(const unsigned char *text, std::size_t n, unsigned char *frame, int max_frame, textlog_line *line) {
    line->stamp = capture_stamp{0, 0, false};
    line->port = 0;
    line->bad[0] = '\0';
    if (n > 0 && text[n - 1] == '\r') --n;
    std::size_t p = 0;
    while (p < n && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p == n || text[p] == '#') return TEXTLOG_PASS;

    std::size_t colon = 0, len = 0;
#ifdef TEXTLOG_VECTOR_PATH
    colon = path_window(text, n, p, frame, &len);  // a line without a prefix, its path plain
#endif
    if (colon == 0) {
        const int problem = read_path(text, n, p, frame, line, &colon, &len);
        if (problem != 0) return problem;
    }
    frame[len - 1] |= EXTENSION_BIT;

    const span info{text + colon + 1, n - colon - 1};
    if (info.n >= 4 && info.n <= 6 && info.p[0] == '<' && info.p[info.n - 1] == '>') {
        for (const named_control &named : named_controls) {
            const std::size_t k = std::strlen(named.text);
            if (info.n == k && std::memcmp(info.p, named.text, k) == 0) {
                if (static_cast<int>(len + 1) > max_frame) return TEXTLOG_FRAME_TOO_LONG;
                frame[len] = named.control;
                return static_cast<int>(len + 1);
            }
        }
    }
    span rest = info;
    if (info.n >= 6 && info.p[0] == '<' && std::memcmp(info.p, "<FRMR>", 6) == 0) {
        frame[len++] = CONTROL_FRMR;
        rest = span{info.p + 6, info.n - 6};
    } else {
        frame[len++] = CONTROL_UI;
        frame[len++] = PID_NONE;
    }
    // The address fields, control and PID alone may already be longer than the frames taken.
    if (static_cast<int>(len) > max_frame) return TEXTLOG_FRAME_TOO_LONG;
    const int got = unescape(rest, frame + len, static_cast<std::size_t>(max_frame) - len);
    if (got < 0) return TEXTLOG_FRAME_TOO_LONG;
    return static_cast<int>(len) + got;
}

std::size_t textlog_report(char *out, std::size_t room, int result, unsigned long long line_number, const textlog_line *line,
                           int max_frame) {
    if (room == 0) return 0;
    int n;
    switch (result) {
    case TEXTLOG_NO_ARROW:
        n = std::snprintf(out, room, "Line %llu has no SOURCE>DESTINATION; line skipped.", line_number);
        break;
    case TEXTLOG_NO_COLON:
        n = std::snprintf(out, room, "Line %llu has no \":\" behind its path; line skipped.", line_number);
        break;
    case TEXTLOG_BAD_CALLSIGN:
        n = std::snprintf(out, room, "Line %llu has \"%s\", which is no callsign an AX.25 address field can hold; line skipped.",
                          line_number, line->bad);
        break;
    case TEXTLOG_TOO_MANY_DIGIPEATERS:
        n = std::snprintf(out, room, "Line %llu has more than 8 digipeaters; line skipped.", line_number);
        break;
    case TEXTLOG_LINE_TOO_LONG:
        n = std::snprintf(out, room, "Line %llu is longer than %d bytes; line skipped.", line_number,
                          static_cast<int>(TEXTLOG_LINE_MOST));
        break;
    case TEXTLOG_FRAME_TOO_LONG:
        n = std::snprintf(out, room, "Line %llu makes a frame longer than %d bytes; line skipped.", line_number, max_frame);
        break;
    default:
        out[0] = '\0';
        return 0;
    }
    if (n < 0) n = 0;
    return static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room - 1;
}

void textlog_reader_init(textlog_reader *r, int max_frame) {
    r->max_frame = max_frame;
    r->block = nullptr;
    r->len = r->at = 0;
    r->held_len = 0;
    r->overlong = false;
    r->ended = false;
    r->line_number = 0;
    r->position = 0;
    r->line = textlog_line{};
}

void textlog_reader_feed(textlog_reader *r, const unsigned char *bytes, std::size_t len) {
    r->block = bytes;
    r->len = len;
    r->at = 0;
}

void textlog_reader_end(textlog_reader *r) {
    r->block = nullptr;
    r->len = r->at = 0;
    r->ended = true;
}

int textlog_reader_next(textlog_reader *r, unsigned char *frame) {
    for (;;) {
        const unsigned char *text;
        std::size_t n;
        const std::size_t left = r->len - r->at;
        const unsigned char *from = left > 0 ? r->block + r->at : r->held;
        const void *nl = left > 0 ? std::memchr(from, '\n', left) : nullptr;
        if (nl == nullptr) {
            // The line runs on into the next block (or it is the last, without a line end).
            if (left > 0) {
                const std::size_t room = TEXTLOG_LINE_MOST - r->held_len;
                const std::size_t take = left < room ? left : room;
                std::memcpy(r->held + r->held_len, from, take);
                r->held_len += take;
                if (take < left) r->overlong = true;
                r->at = r->len;
                r->position += static_cast<long long>(left);
            }
            if (!r->ended) return TEXTLOG_NEED_MORE;
            if (r->held_len == 0 && !r->overlong) return TEXTLOG_END;
            text = r->held;
            n = r->held_len;
        } else {
            const std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - from);
            r->at += k + 1;
            r->position += static_cast<long long>(k + 1);
            if (r->held_len == 0 && !r->overlong) {
                text = from;
                n = k;
                if (n > TEXTLOG_LINE_MOST) {
                    ++r->line_number;
                    return TEXTLOG_LINE_TOO_LONG;
                }
            } else {
                const std::size_t room = TEXTLOG_LINE_MOST - r->held_len;
                const std::size_t take = k < room ? k : room;
                std::memcpy(r->held + r->held_len, from, take);
                r->held_len += take;
                if (take < k) r->overlong = true;
                text = r->held;
                n = r->held_len;
            }
        }
        ++r->line_number;
        const bool overlong = r->overlong;
        r->held_len = 0;
        r->overlong = false;
        if (overlong) return TEXTLOG_LINE_TOO_LONG;
        const int got = textlog_parse(text, n, frame, r->max_frame, &r->line);
        if (got != TEXTLOG_PASS) return got;
    }
}
