// Capture parts: chains of pcap record heads.
#include "capture/parts.h"

#include <cstdint>

namespace {

// field: the 32-bit value at p in the file's byte order.
std::uint32_t field(const capture_reader *r, const unsigned char *p) {
    if (r->big_endian)
        return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[0]) << 24;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// front_of: bytes in front of the frame in a record of the file (the KISS byte of link type 202).
std::uint32_t front_of(const capture_reader *r) { return r->link_type == CAPTURE_LINK_AX25_KISS ? 1 : 0; }

// fits: the captured length of the head at p when it fits the file after a head of seconds before (-1: none before); else -1.
long long fits(const capture_reader *r, const unsigned char *p, long long before) {
    const std::uint32_t seconds = field(r, p), fraction = field(r, p + 4);
    const std::uint32_t captured = field(r, p + 8), original = field(r, p + 12);
    const std::uint32_t front = front_of(r);
    if (captured < static_cast<std::uint32_t>(r->min_frame) + front) return -1;
    if (captured > static_cast<std::uint32_t>(r->max_frame) + front) return -1;
    if (r->snap_length != 0 && captured > r->snap_length) return -1;
    if (original < captured || original > CAPTURE_MAX_PACKET) return -1;
    if (fraction >= (r->nanoseconds ? 1000000000u : 1000000u)) return -1;
    if (before >= 0 && static_cast<long long>(seconds) + CAPTURE_CHAIN_BACK_SECONDS < before) return -1;
    return captured;
}

// chain_at: the bytes from i on begin a chain.
bool chain_at(const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t i, bool at_end) {
    long long before = -1;
    std::size_t at = i;
    for (int k = 0; k < CAPTURE_CHAIN_RECORDS; ++k) {
        if (at == n && at_end) return k > 0;  // heads that end exactly at the file's end
        if (n - at < CAPTURE_PCAP_RECORD_HEADER_BYTES) return false;
        const long long captured = fits(r, bytes + at, before);
        if (captured < 0) return false;
        before = static_cast<long long>(field(r, bytes + at));
        at += CAPTURE_PCAP_RECORD_HEADER_BYTES;
        if (n - at < static_cast<std::size_t>(captured)) return false;
        at += static_cast<std::size_t>(captured);
    }
    return true;
}

}  // namespace

std::size_t capture_chain_room(const capture_reader *r) {
    return static_cast<std::size_t>(CAPTURE_CHAIN_RECORDS) *
           (CAPTURE_PCAP_RECORD_HEADER_BYTES + static_cast<std::size_t>(r->max_frame) + front_of(r));
}

long long capture_chain_start(const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t search, bool at_end) {
    for (std::size_t i = 0; i < search && i < n; ++i)
        if (chain_at(r, bytes, n, i, at_end)) return static_cast<long long>(i);
    return -1;
}
