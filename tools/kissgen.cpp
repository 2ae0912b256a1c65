// kissgen: writes KISS logs of synthetic APRS-style packet traffic, converts a
// KISS log into a pcap file, and lists the frames of a KISS log.
//
//   kissgen [--seed N] [--frames N] [--bytes N[K|M|G]] [--stations N] [--ports N] [--third-party N] OUTFILE
//   kissgen --pcap [--over HOURS] INFILE OUTFILE
//   kissgen --list INFILE
//
// The traffic is deterministic: the same options give the same bytes on every
// machine (a private integer generator, integer weights, no floating point).
// A station table is drawn first: callsigns of a one- or two-letter prefix, a
// digit and a one- to three-letter suffix, some with SSIDs; each station gets
// a software tocall, a habitual digipeater path, a home position and a partner
// for connected-mode traffic. Frames then pick their source by a Zipf-like
// weight (rank r weighs 1/(r+1)), so a few stations talk a lot and most
// rarely, and their destination mostly by the source's habits, which skews
// the source/destination pairs the same way. About nine frames in ten are UI
// frames with APRS-looking information fields; the rest are I, RR, RNR, REJ,
// SABM, DISC, UA, DM and FRMR frames between partners. Some information fields
// are binary and contain C0 and DB bytes, so the log holds escapes. With
// --third-party N, N UI frames in a thousand are third-party frames an igate
// sends on the air: "}" and the inner header (another station, its tocall,
// an Internet path such as TCPIP,IGATE* or a q construct), then that
// station's own information field.
//
// The pcap file has link type 3 (AX.25): each record is one frame as read from
// the log, without the KISS command byte, stamped 100 ms after the previous
// (with --over, spread over about that many hours, busier by day than by night);
// the header and records are those of the capture module's writer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "capture/capture.h"
#include "kiss/kiss.h"

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, fixed default seed.

constexpr std::uint64_t DEFAULT_SEED = 1991;
std::uint64_t rng_state = DEFAULT_SEED;

// next_random: the next 64-bit value of the generator.
std::uint64_t next_random() {
    std::uint64_t z = (rng_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// below: a value in 0..n-1 (n >= 1).
int below(int n) { return static_cast<int>((next_random() >> 32) % static_cast<std::uint64_t>(n)); }

// between: a value in lo..hi.
int between(int lo, int hi) { return lo + below(hi - lo + 1); }

// chance: true with probability per_mille / 1000.
bool chance(int per_mille) { return below(1000) < per_mille; }

// pick_weighted: an index into weights (summing to total), drawn by weight.
int pick_weighted(const int *weights, int n) {
    int total = 0;
    for (int i = 0; i < n; ++i) total += weights[i];
    int r = below(total);
    for (int i = 0; i < n; ++i) {
        if (r < weights[i]) return i;
        r -= weights[i];
    }
    return n - 1;
}

// ---------------------------------------------------------------------------
// Address fields.

struct address {
    unsigned char field[7];   // encoded, SSID byte with bits 5-6 set, no C/H/extension bits
    char text[10];            // callsign text as the filter sees it
};

// make_address: encodes callsign (at most 6 characters) and ssid.
address make_address(const char *call, int ssid) {
    address a;
    int i = 0;
    for (; i < 6 && call[i]; ++i) a.field[i] = static_cast<unsigned char>(call[i] << 1);
    for (; i < 6; ++i) a.field[i] = 0x40;
    a.field[6] = static_cast<unsigned char>(0x60 | (ssid & 15) << 1);
    if (ssid) std::snprintf(a.text, sizeof a.text, "%.6s-%d", call, ssid);
    else std::snprintf(a.text, sizeof a.text, "%.6s", call);
    return a;
}

// Destinations of UI frames: software tocalls and generic ones.
struct tocall {
    const char *call;
    int ssid;
    int weight;
};
constexpr tocall tocalls[] = {
    {"APRS", 0, 30}, {"APDW16", 0, 14}, {"APX219", 0, 6}, {"APN391", 0, 5}, {"APMI06", 0, 4},
    {"APOT30", 0, 3}, {"APU25N", 0, 6}, {"APK102", 0, 4}, {"APDR16", 0, 5}, {"APWW11", 0, 4},
    {"APRS", 1, 3}, {"APRS", 2, 2}, {"APDW17", 3, 2}, {"APTT4", 0, 2}, {"APZMDR", 0, 1},
    {"BEACON", 0, 4}, {"ID", 0, 3}, {"CQ", 0, 2}, {"APGPS", 0, 1}, {"APE", 0, 1},
};
constexpr int TOCALL_COUNT = sizeof tocalls / sizeof tocalls[0];

// Generic digipeater aliases.
enum alias_code {
    WIDE1_1 = 0,   // WIDE1-1
    WIDE2_1 = 1,   // WIDE2-1
    WIDE2_2 = 2,   // WIDE2-2
    RELAY = 3,     // RELAY
    WIDE = 4,      // WIDE
    TRACE = 5,     // TRACE
    TRACE3_3 = 6,  // TRACE3-3
    WIDE1_0 = 7,   // WIDE1 (used up)
    WIDE2_0 = 8,   // WIDE2 (used up)
    ALIAS_COUNT = 9,
};
address aliases[ALIAS_COUNT];
address tocall_addresses[TOCALL_COUNT];

// Habitual paths of UI frames.
enum path_style {
    PATH_NONE = 0,        // direct
    PATH_WIDE1 = 1,       // WIDE1-1
    PATH_WIDE1_2 = 2,     // WIDE1-1,WIDE2-1
    PATH_WIDE2_2 = 3,     // WIDE2-2
    PATH_WIDE2_1 = 4,     // WIDE2-1
    PATH_RELAY = 5,       // RELAY,WIDE
    PATH_TRACE = 6,       // TRACE or TRACE3-3
    PATH_DIGI = 7,        // a named digipeater, then WIDE2-1
    PATH_CHAIN = 8,       // three to eight named digipeaters
    PATH_STYLE_COUNT = 9,
};
constexpr int path_weights[PATH_STYLE_COUNT] = {20, 16, 22, 8, 5, 3, 2, 18, 6};

// ---------------------------------------------------------------------------
// Stations.

struct station {
    address addr;
    int tocall;         // index into tocalls
    int path;           // path_style
    int partner;        // station for connected-mode traffic
    int port;           // KISS port it is heard on
    char position[20];  // "DDMM.mmN/DDDMM.mmW": latitude, symbol table, longitude
    char symbol;        // APRS symbol code
    bool digipeater;    // appears in other stations' paths
};

std::vector<station> stations;
int third_party_rate = 0;                // UI frames in a thousand that are third-party frames
std::vector<int> digipeaters;            // indexes of stations that digipeat
std::vector<std::uint64_t> zipf_cum;     // cumulative Zipf weights over stations

constexpr const char *prefixes[] = {
    "K", "N", "W", "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AI", "AJ", "AK", "KA", "KB", "KC",
    "KD", "KE", "KF", "KG", "KI", "KJ", "KK", "KM", "KN", "KO", "NA", "N", "WA", "WB", "WD", "VE",
    "VA", "G", "M", "DL", "DK", "DB", "DO", "F", "I", "IK", "IZ", "JA", "JH", "VK", "ZL", "PA",
    "PD", "ON", "OH", "SM", "SA", "LA", "OZ", "EA", "EB", "HB", "OE", "SP", "OK", "OM", "YO", "LZ",
    "S5", "9A", "YU", "HA", "ES", "LY", "YL", "UR", "R", "EI", "GM", "GW", "PY", "LU", "ZS", "VU",
};
constexpr int PREFIX_COUNT = sizeof prefixes / sizeof prefixes[0];
constexpr int ssid_weights[16] = {60, 4, 3, 2, 2, 5, 3, 8, 2, 9, 5, 2, 1, 2, 3, 4};
constexpr char symbols[] = ">-k_#&ujv[Ob<";

// make_stations: draws n distinct stations and the Zipf table over them.
void make_stations(int n) {
    int tocall_weights[TOCALL_COUNT];
    for (int i = 0; i < TOCALL_COUNT; ++i) tocall_weights[i] = tocalls[i].weight;
    std::set<std::string> taken;
    stations.clear();
    digipeaters.clear();
    while (static_cast<int>(stations.size()) < n) {
        char call[8];
        const char *prefix = prefixes[below(PREFIX_COUNT)];
        int len = static_cast<int>(std::strlen(prefix));
        std::memcpy(call, prefix, static_cast<std::size_t>(len));
        call[len++] = static_cast<char>('0' + below(10));
        int letters = between(1, 3);
        if (len + letters > 6) letters = 6 - len;  // six characters in all
        for (int i = 0; i < letters; ++i) call[len++] = static_cast<char>('A' + below(26));
        call[len] = '\0';
        const int ssid = pick_weighted(ssid_weights, 16);
        station s;
        s.addr = make_address(call, ssid);
        if (!taken.insert(s.addr.text).second) continue;
        s.tocall = pick_weighted(tocall_weights, TOCALL_COUNT);
        s.path = pick_weighted(path_weights, PATH_STYLE_COUNT);
        s.partner = 0;
        s.port = 0;
        // Hundredths of minutes; mostly the northern mid-latitudes.
        const int lat = chance(150) ? between(-45 * 6000, -10 * 6000) : between(25 * 6000, 62 * 6000);
        const int lon = between(-125 * 6000, 30 * 6000);
        const int alat = lat < 0 ? -lat : lat, alon = lon < 0 ? -lon : lon;
        std::snprintf(s.position, sizeof s.position, "%02d%02d.%02d%c/%03d%02d.%02d%c", alat / 6000 % 100, alat / 100 % 60,
                      alat % 100, lat < 0 ? 'S' : 'N', alon / 6000 % 1000, alon / 100 % 60, alon % 100,
                      lon < 0 ? 'W' : 'E');
        s.symbol = symbols[below(static_cast<int>(sizeof symbols) - 1)];
        s.digipeater = chance(100);
        stations.push_back(s);
    }
    for (int i = 0; i < n; ++i) {
        if (stations[static_cast<std::size_t>(i)].digipeater) digipeaters.push_back(i);
    }
    if (digipeaters.empty()) digipeaters.push_back(0);
    zipf_cum.assign(static_cast<std::size_t>(n), 0);
    std::uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += (1ULL << 32) / static_cast<std::uint64_t>(i + 1);
        zipf_cum[static_cast<std::size_t>(i)] = sum;
    }
}

// zipf_station: a station index drawn by rank weight 1/(rank+1).
int zipf_station() {
    const std::uint64_t r = next_random() % zipf_cum.back();
    std::size_t lo = 0, hi = zipf_cum.size() - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (zipf_cum[mid] > r) hi = mid;
        else lo = mid + 1;
    }
    return static_cast<int>(lo);
}

// assign_habits: partners and ports, drawn once the table is complete.
void assign_habits(int ports) {
    const int n = static_cast<int>(stations.size());
    for (int i = 0; i < n; ++i) {
        int partner = zipf_station();
        if (partner == i) partner = (i + 1) % n;
        stations[static_cast<std::size_t>(i)].partner = partner;
        stations[static_cast<std::size_t>(i)].port = ports > 1 ? below(ports) : 0;
    }
}

// ---------------------------------------------------------------------------
// Frames.

constexpr int MAX_INFO = 256;

struct frame {
    unsigned char bytes[KISS_MAX_FRAME];
    int length;
    int fields;   // address fields so far
};

// put_address: appends an address field with the given C/H bit (0x80) and no extension bit.
void put_address(frame *f, const address &a, unsigned char top_bit) {
    std::memcpy(f->bytes + f->length, a.field, 7);
    f->bytes[f->length + 6] = static_cast<unsigned char>(a.field[6] | top_bit);
    f->length += 7;
    ++f->fields;
}

// end_addresses: sets the extension bit in the last address field.
void end_addresses(frame *f) { f->bytes[f->length - 1] |= 0x01; }

void put_byte(frame *f, unsigned char b) { f->bytes[f->length++] = b; }

// put_text: appends as much of text as fits within the info limit.
void put_text(frame *f, int info_start, const char *text) {
    std::size_t n = std::strlen(text);
    const std::size_t room = static_cast<std::size_t>(MAX_INFO - (f->length - info_start));
    if (n > room) n = room;
    std::memcpy(f->bytes + f->length, text, n);
    f->length += static_cast<int>(n);
}

const address &digipeater_address() {
    return stations[static_cast<std::size_t>(digipeaters[static_cast<std::size_t>(below(static_cast<int>(digipeaters.size())))])].addr;
}

// put_path: the digipeater fields of a UI frame from a station of the given
// path style; about half the frames are copies already repeated by a named
// digipeater (H bit set on what was used).
void put_path(frame *f, int style) {
    const bool heard_via_digi = chance(450);
    switch (style) {
    case PATH_NONE:
        break;
    case PATH_WIDE1:
    case PATH_WIDE1_2:
        if (heard_via_digi) {
            put_address(f, digipeater_address(), 0x80);
            put_address(f, aliases[WIDE1_0], 0x80);
        } else {
            put_address(f, aliases[WIDE1_1], 0);
        }
        if (style == PATH_WIDE1_2) put_address(f, aliases[WIDE2_1], 0);
        break;
    case PATH_WIDE2_2:
        if (heard_via_digi) {
            put_address(f, digipeater_address(), 0x80);
            put_address(f, aliases[WIDE2_1], 0);
        } else {
            put_address(f, aliases[WIDE2_2], 0);
        }
        break;
    case PATH_WIDE2_1:
        put_address(f, aliases[WIDE2_1], heard_via_digi ? 0x80 : 0);
        break;
    case PATH_RELAY:
        put_address(f, aliases[RELAY], heard_via_digi ? 0x80 : 0);
        put_address(f, aliases[WIDE], 0);
        break;
    case PATH_TRACE:
        put_address(f, aliases[chance(500) ? TRACE : TRACE3_3], 0);
        break;
    case PATH_DIGI:
        put_address(f, digipeater_address(), heard_via_digi ? 0x80 : 0);
        put_address(f, aliases[WIDE2_1], 0);
        break;
    case PATH_CHAIN: {
        const int hops = between(3, 8);
        const int used = heard_via_digi ? between(1, hops) : 0;
        // Never the same digipeater twice running.
        const int count = static_cast<int>(digipeaters.size());
        int previous = -1;
        for (int i = 0; i < hops; ++i) {
            int pick = below(previous < 0 || count == 1 ? count : count - 1);
            if (previous >= 0 && count > 1 && pick >= previous) ++pick;
            put_address(f, stations[static_cast<std::size_t>(digipeaters[static_cast<std::size_t>(pick)])].addr,
                        i < used ? 0x80 : 0);
            previous = pick;
        }
        break;
    }
    }
}

constexpr const char *comment_words[] = {
    "PHG2360", "PHG5130/", "RNG0034", "W2,", "Digi", "iGate", "Home QTH", "Mobile", "on the road",
    "147.390MHz", "T100", "+060", "R25k", "Solar powered", "Voice 145.500", "QRV", "73", "de",
    "Test", "APRS", "Net Mon 20:00", "Batt", "12.8V", "Fill-in digi", "www.example.org", "WX",
    "Portable", "SOTA", "QRP 5W", "EchoLink", "node", "Hiking", "Bike", "Boat", "Grid JO62",
};
constexpr int WORD_COUNT = sizeof comment_words / sizeof comment_words[0];

// put_comment: words up to a target info length.
void put_comment(frame *f, int info_start, int target) {
    while (f->length - info_start < target) {
        put_text(f, info_start, comment_words[below(WORD_COUNT)]);
        if (f->length - info_start < target) put_text(f, info_start, " ");
    }
    if (f->length - info_start > target) f->length = info_start + target;
}

// info_target: the length an information field aims at: mostly 20..80 bytes, a tail to 256.
int info_target() {
    const int r = below(100);
    if (r < 3) return between(0, 19);
    if (r < 73) return between(20, 80);
    if (r < 93) return between(81, 160);
    return between(161, MAX_INFO);
}

void put_binary(frame *f, int count) {
    for (int i = 0; i < count; ++i) put_byte(f, static_cast<unsigned char>(next_random() >> 56));
}

// put_aprs_info: an APRS-style information field for a UI frame from station s.
void put_aprs_info(frame *f, const station &s) {
    const int start = f->length;
    const int target = info_target();
    char text[128];
    const int kind = below(100);
    if (target == 0) return;
    if (kind < 42) {
        const std::size_t n = std::strlen(s.position);
        text[0] = chance(500) ? '!' : '=';
        std::memcpy(text + 1, s.position, n);
        text[n + 1] = s.symbol;
        text[n + 2] = '\0';
    } else if (kind < 52) {
        // Fields are drawn last to first here and below: the order the logs in
        // examples/ were made with (the order of a call's arguments is the
        // compiler's, so it must not decide what is drawn when).
        const int speed = below(120), course = below(360), minute = below(60), hour = below(24), day = below(31) + 1;
        std::snprintf(text, sizeof text, "@%02d%02d%02dz%s%c%03d/%03d", day, hour, minute, s.position, s.symbol, course,
                      speed);
    } else if (kind < 64) {
        std::snprintf(text, sizeof text, ">");
    } else if (kind < 74) {
        const station &to = stations[static_cast<std::size_t>(s.partner)];
        std::snprintf(text, sizeof text, ":%-9s:", to.addr.text);
        put_text(f, start, text);
        put_comment(f, start, target < 14 ? target : target - 4);
        std::snprintf(text, sizeof text, "{%d", below(99) + 1);
        put_text(f, start, text);
        return;
    } else if (kind < 80) {
        // Sequence number, five analog values, eight bits.
        int v[14];
        for (int i = 13; i >= 0; --i) v[i] = below(i == 0 ? 1000 : i <= 5 ? 256 : 2);
        std::snprintf(text, sizeof text, "T#%03d,%03d,%03d,%03d,%03d,%03d,%d%d%d%d%d%d%d%d", v[0], v[1], v[2], v[3], v[4],
                      v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]);
        put_text(f, start, text);
        return;
    } else if (kind < 88) {
        // Month, day, hour, minute, wind direction, speed and gust, temperature,
        // rain, rain since midnight, humidity; then the pressure (drawn first).
        constexpr int weather_bounds[11] = {12, 28, 24, 60, 360, 40, 60, 110, 50, 200, 100};
        const int pressure = between(9500, 10500);
        int w[11];
        for (int i = 10; i >= 0; --i) w[i] = below(weather_bounds[i]);
        std::snprintf(text, sizeof text, "_%02d%02d%02d%02dc%03ds%03dg%03dt%03dr%03dp%03dh%02db%05d", w[0] + 1, w[1] + 1,
                      w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], pressure);
        put_text(f, start, text);
        return;
    } else if (kind < 95) {
        // Mic-E style: binary-looking but printable bytes, then a comment.
        put_byte(f, chance(500) ? '`' : '\'');
        for (int i = 0; i < 8 && f->length - start < target; ++i) put_byte(f, static_cast<unsigned char>(between(0x1C, 0x7F)));
        put_comment(f, start, target);
        return;
    } else {
        // Binary payload (a user-defined format): any byte value, C0 and DB included.
        put_text(f, start, "{{");
        put_binary(f, target > 2 ? target - 2 : 0);
        return;
    }
    put_text(f, start, text);
    put_comment(f, start, target);
}

// put_third_party: a third-party information field: "}", the header of a
// packet from another station as the Internet carried it, and that packet's
// own information field; igate is the station that sends it on the air.
void put_third_party(frame *f, const station &igate) {
    const int start = f->length;
    const station &inner = stations[static_cast<std::size_t>(zipf_station())];
    const int style = below(4);
    char header[80];
    const char *tocall = tocalls[inner.tocall].call;
    switch (style) {
    case 0: std::snprintf(header, sizeof header, "}%s>%s,TCPIP,%s*:", inner.addr.text, tocall, igate.addr.text); break;
    case 1: std::snprintf(header, sizeof header, "}%s>%s,TCPIP*,qAC,T2SRV:", inner.addr.text, tocall); break;
    case 2: std::snprintf(header, sizeof header, "}%s>%s,WIDE1-1,qAR,%s:", inner.addr.text, tocall, igate.addr.text); break;
    default: std::snprintf(header, sizeof header, "}%s>%s:", inner.addr.text, tocall); break;
    }
    put_text(f, start, header);
    put_aprs_info(f, inner);
}

// Connected-mode frames between partners.
enum connected_kind {
    C_I = 0,      // information frame
    C_RR = 1,     // receive ready
    C_RNR = 2,    // receive not ready
    C_REJ = 3,    // reject
    C_SABM = 4,   // connect request
    C_DISC = 5,   // disconnect request
    C_UA = 6,     // unnumbered acknowledge
    C_DM = 7,     // disconnected mode
    C_FRMR = 8,   // frame reject
    C_COUNT = 9,
};
constexpr int connected_weights[C_COUNT] = {32, 18, 4, 4, 9, 8, 14, 5, 3};

// build_frame: one frame of traffic; *port gets the KISS port it was heard on.
void build_frame(frame *f, int *port) {
    f->length = 0;
    f->fields = 0;
    const int from = zipf_station();
    const station &s = stations[static_cast<std::size_t>(from)];
    *port = s.port;
    if (chance(900)) {
        // UI command: destination C bit set, source clear.
        put_address(f, tocall_addresses[chance(880) ? s.tocall : below(TOCALL_COUNT)], 0x80);
        put_address(f, s.addr, 0);
        put_path(f, s.path);
        end_addresses(f);
        put_byte(f, chance(900) ? 0x03 : 0x13);
        put_byte(f, 0xF0);
        // The rate is looked at first, so that without the option nothing more is drawn.
        if (third_party_rate > 0 && chance(third_party_rate)) put_third_party(f, s);
        else put_aprs_info(f, s);
        return;
    }
    const station &to = stations[static_cast<std::size_t>(chance(700) ? s.partner : zipf_station())];
    const int kind = pick_weighted(connected_weights, C_COUNT);
    const bool command = kind == C_I || kind == C_SABM || kind == C_DISC || (kind <= C_REJ && chance(300));
    put_address(f, to.addr, command ? 0x80 : 0);
    put_address(f, s.addr, command ? 0 : 0x80);
    if (chance(300)) {
        // Through a digipeater that is neither end of the link.
        const address &digi = digipeater_address();
        if (&digi != &to.addr && &digi != &s.addr) put_address(f, digi, 0x80);
    }
    end_addresses(f);
    const int nr = below(8), ns = below(8), pf = chance(300) ? 0x10 : 0;
    switch (kind) {
    case C_I: {
        put_byte(f, static_cast<unsigned char>(nr << 5 | pf | ns << 1));
        put_byte(f, 0xF0);
        const int start = f->length;
        const int target = between(1, MAX_INFO);
        if (chance(400)) put_binary(f, target);   // a file transfer block
        else put_comment(f, start, target);
        break;
    }
    case C_RR: put_byte(f, static_cast<unsigned char>(nr << 5 | pf | 0x01)); break;
    case C_RNR: put_byte(f, static_cast<unsigned char>(nr << 5 | pf | 0x05)); break;
    case C_REJ: put_byte(f, static_cast<unsigned char>(nr << 5 | pf | 0x09)); break;
    case C_SABM: put_byte(f, 0x3F); break;
    case C_DISC: put_byte(f, 0x53); break;
    case C_UA: put_byte(f, static_cast<unsigned char>(0x63 | pf)); break;
    case C_DM: put_byte(f, static_cast<unsigned char>(0x0F | pf)); break;
    case C_FRMR:
        put_byte(f, static_cast<unsigned char>(0x87 | pf));
        put_byte(f, static_cast<unsigned char>(below(256) & 0xEF));
        put_byte(f, static_cast<unsigned char>(nr << 5 | ns << 1));
        put_byte(f, static_cast<unsigned char>(below(16)));
        break;
    }
}

// kiss_size: bytes write_kiss_frame puts out for this frame.
long long kiss_size(const frame &f) {
    long long n = 3 + f.length;
    for (int i = 0; i < f.length; ++i) n += f.bytes[i] == KISS_FEND || f.bytes[i] == KISS_FESC;
    return n;
}

// ---------------------------------------------------------------------------
// Modes.

int usage() {
    std::fprintf(stderr,
                 "Usage:\n"
                 "    kissgen [--seed N] [--frames N] [--bytes N[K|M|G]] [--stations N] [--ports N] [--third-party N] outfile\n"
                 "    kissgen --pcap [--over hours] infile outfile\n"
                 "    kissgen --list infile\n"
                 "outfile - writes to standard output.\n");
    return 2;
}

// parse_count: a non-negative decimal number with an optional K, M or G suffix (powers of 1024); -1 if malformed.
long long parse_count(const char *text, bool suffix_allowed) {
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || n < 0) return -1;
    long long scale = 1;
    if (suffix_allowed && (*end == 'K' || *end == 'k')) scale = 1LL << 10;
    else if (suffix_allowed && (*end == 'M' || *end == 'm')) scale = 1LL << 20;
    else if (suffix_allowed && (*end == 'G' || *end == 'g')) scale = 1LL << 30;
    else if (*end != '\0') return -1;
    if (scale != 1 && end[1] != '\0') return -1;
    if (n > (1LL << 62) / scale) return -1;
    return n * scale;
}

std::FILE *open_output(const char *name) {
    if (std::strcmp(name, "-") == 0) return stdout;
    return std::fopen(name, "wb");
}

// close_output: flushes and closes; false (after a message) when anything failed.
bool close_output(std::FILE *out, const char *name) {
    bool ok = !std::ferror(out);
    if (std::fflush(out) != 0) ok = false;
    if (out != stdout && std::fclose(out) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "kissgen: error writing %s\n", name);
    return ok;
}

int generate(std::uint64_t seed, long long frames, long long bytes, int station_count, int ports, const char *name) {
    rng_state = seed;
    const struct {
        const char *call;
        int ssid;
    } alias_table[ALIAS_COUNT] = {{"WIDE1", 1}, {"WIDE2", 1}, {"WIDE2", 2}, {"RELAY", 0}, {"WIDE", 0},
                                  {"TRACE", 0}, {"TRACE3", 3}, {"WIDE1", 0}, {"WIDE2", 0}};
    for (int i = 0; i < ALIAS_COUNT; ++i) aliases[i] = make_address(alias_table[i].call, alias_table[i].ssid);
    for (int i = 0; i < TOCALL_COUNT; ++i) tocall_addresses[i] = make_address(tocalls[i].call, tocalls[i].ssid);
    make_stations(station_count);
    assign_habits(ports);

    std::FILE *out = open_output(name);
    if (out == nullptr) {
        std::fprintf(stderr, "kissgen: can't open %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    static char out_buffer[1 << 20];
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    frame f;
    long long written = 0;
    for (long long i = 0; (frames < 0 || i < frames) && (bytes < 0 || written < bytes); ++i) {
        int port = 0;
        build_frame(&f, &port);
        write_kiss_command_frame(f.bytes, f.length, static_cast<unsigned char>(port << 4), out);
        written += kiss_size(f);
        if ((i & 0xFFFF) == 0 && std::ferror(out)) break;
    }
    return close_output(out, name) ? 0 : 1;
}

// report_skip: a damaged frame in the input log, as the filter program words it.
void report_skip(int result, const kiss_file_reader &in) {
    char text[160];
    kiss_skip_text(text, sizeof text, result, in.reader.skip_offset, in.reader.command, in.reader.max_frame);
    std::fputs(text, stderr);
}

// The reader of the input log (large: it holds a block of the file).
kiss_file_reader log_reader;

std::FILE *open_input(const char *name) {
    std::FILE *in = std::fopen(name, "rb");
    if (in == nullptr) std::fprintf(stderr, "kissgen: can't open %s: %s\n", name, std::strerror(errno));
    return in;
}

// pcap_step_ms: the milliseconds from one record to the next: 100, or, for a
// capture spread over hours (over_ms > 0), a share of that time shaped like a
// day on the air: three times the mean gap at night (22:00 to 06:00 UTC),
// half of it from 06:00 to 22:00, each gap drawn between half and one and a
// half times that, so a chart of frames per hour shows busy days and quiet
// nights.
std::uint64_t pcap_step_ms(std::uint64_t stamp_ms, std::uint64_t over_ms, std::uint64_t frames) {
    if (over_ms == 0 || frames == 0) return 100;
    const std::uint64_t mean = over_ms / frames;
    const std::uint64_t hour = stamp_ms / 3600000 % 24;
    const std::uint64_t shaped = hour >= 22 || hour < 6 ? mean * 3 : mean / 2;
    const std::uint64_t step = shaped * static_cast<std::uint64_t>(between(50, 150)) / 100;
    return step > 0 ? step : 1;
}

int to_pcap(const char *in_name, const char *out_name, std::uint64_t over_ms = 0) {
    std::FILE *in = open_input(in_name);
    if (in == nullptr) return 1;
    std::FILE *out = open_output(out_name);
    if (out == nullptr) {
        std::fprintf(stderr, "kissgen: can't open %s: %s\n", out_name, std::strerror(errno));
        return 1;
    }
    static char out_buffer[1 << 20];
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    // The capture module's writer: little-endian, microseconds, link type 3 (AX.25).
    unsigned char header[CAPTURE_PCAP_HEADER_BYTES];
    capture_pcap_header(header);
    std::fwrite(header, 1, sizeof header, out);
    unsigned char buffer[KISS_MAX_FRAME];
    kiss_file_open(&log_reader, in);
    unsigned char record[CAPTURE_PCAP_RECORD_MAX];
    std::uint64_t stamp_ms = 1704067200ULL * 1000;  // 2024-01-01 00:00:00 UTC
    // Spread over hours: the log's frames are counted first (a second pass over it).
    std::uint64_t frames = 0;
    if (over_ms > 0) {
        while (kiss_file_next(&log_reader, buffer) != KISS_END) ++frames;
        std::rewind(in);
        kiss_file_open(&log_reader, in);
    }
    for (;;) {
        const int count = kiss_file_next(&log_reader, buffer);
        if (count == KISS_END) break;
        if (count < 0) {
            report_skip(count, log_reader);
            continue;
        }
        const capture_stamp stamp = {static_cast<std::int64_t>(stamp_ms / 1000),
                                     static_cast<std::uint32_t>(stamp_ms % 1000 * 1000), true};
        const std::size_t n = capture_pcap_record(record, buffer, static_cast<std::size_t>(count), stamp);
        std::fwrite(record, 1, n, out);
        stamp_ms += pcap_step_ms(stamp_ms, over_ms, frames);
    }
    int status = 0;
    if (std::ferror(in)) {
        std::fprintf(stderr, "kissgen: error reading %s\n", in_name);
        status = 1;
    }
    std::fclose(in);
    if (!close_output(out, out_name)) status = 1;
    return status;
}

// list_frames: one line per frame: length, kind, source > destination, the digipeater path.
int list_frames(const char *in_name) {
    std::FILE *in = open_input(in_name);
    if (in == nullptr) return 1;
    unsigned char buffer[KISS_MAX_FRAME];
    kiss_file_open(&log_reader, in);
    for (;;) {
        const int count = kiss_file_next(&log_reader, buffer);
        if (count == KISS_END) break;
        if (count < 0) {
            report_skip(count, log_reader);
            continue;
        }
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE], via[CALLSIGN_TEXT_SIZE];
        int kind = UNK;
        decode_frame_header(buffer, count, to, from, &kind);
        std::printf("%3d %-4s %-9s > %-9s", count, frame_kind_name(kind), from, to);
        // Digipeater fields follow while the previous field's extension bit is clear.
        for (int p = 14; p + 7 <= count && p < 70 && !(buffer[p - 1] & 0x01); p += 7) {
            std::printf("%s%s%s", p == 14 ? " via " : ",", decode_callsign(buffer + p, via),
                        buffer[p + 6] & 0x80 ? "*" : "");
        }
        std::printf("\n");
    }
    const int status = std::ferror(in) ? 1 : 0;
    if (status) std::fprintf(stderr, "kissgen: error reading %s\n", in_name);
    std::fclose(in);
    if (std::fflush(stdout) != 0) return 1;
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--pcap") == 0) {
        if (argc == 6 && std::strcmp(argv[2], "--over") == 0) {
            const long hours = std::strtol(argv[3], nullptr, 10);
            if (hours < 1 || hours > 24 * 366) return usage();
            return to_pcap(argv[4], argv[5], static_cast<std::uint64_t>(hours) * 3600000);
        }
        if (argc != 4) return usage();
        return to_pcap(argv[2], argv[3]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        if (argc != 3) return usage();
        return list_frames(argv[2]);
    }
    std::uint64_t seed = DEFAULT_SEED;
    long long frames = -1, bytes = -1, station_count = 200, ports = 1;
    const char *name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--seed") == 0 && has_value) {
            const long long v = parse_count(argv[++i], false);
            if (v < 0) return usage();
            seed = static_cast<std::uint64_t>(v);
        } else if (std::strcmp(arg, "--frames") == 0 && has_value) {
            if ((frames = parse_count(argv[++i], true)) < 0) return usage();
        } else if (std::strcmp(arg, "--bytes") == 0 && has_value) {
            if ((bytes = parse_count(argv[++i], true)) < 0) return usage();
        } else if (std::strcmp(arg, "--stations") == 0 && has_value) {
            station_count = parse_count(argv[++i], false);
            if (station_count < 2 || station_count > 200000) return usage();
        } else if (std::strcmp(arg, "--ports") == 0 && has_value) {
            // Ports 0..11: command bytes 00..B0; port 12 would make the command byte C0.
            ports = parse_count(argv[++i], false);
            if (ports < 1 || ports > 12) return usage();
        } else if (std::strcmp(arg, "--third-party") == 0 && has_value) {
            const long long rate = parse_count(argv[++i], false);
            if (rate < 0 || rate > 1000) return usage();
            third_party_rate = static_cast<int>(rate);
        } else if (name == nullptr && (arg[0] != '-' || std::strcmp(arg, "-") == 0)) {
            name = arg;
        } else {
            return usage();
        }
    }
    if (name == nullptr) return usage();
    if (frames < 0 && bytes < 0) frames = 1000;
    return generate(seed, frames, bytes, static_cast<int>(station_count), static_cast<int>(ports), name);
}
