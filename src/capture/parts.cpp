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

// block_most: the most bytes a packet block in a chain may have: an enhanced packet block of the longest frame (a KISS byte in front) and CAPTURE_CHAIN_OPTION_BYTES of options.
std::size_t block_most(const capture_reader *r) {
    return (28 + static_cast<std::size_t>(r->max_frame) + 1 + 3) / 4 * 4 + CAPTURE_CHAIN_OPTION_BYTES + 4;
}

// block_fits: the total length of the pcapng block at p (n bytes from there in the buffer) when it is a packet block that fits the section; else 0.
std::size_t block_fits(const capture_reader *r, const unsigned char *p, std::size_t n) {
    if (n < 8) return 0;
    const std::uint32_t type = field(r, p), total = field(r, p + 4);
    if (type != 6 && type != 3) return 0;  // enhanced and simple packet blocks
    if (total % 4 != 0 || total < (type == 6 ? 32u : 16u) || total > block_most(r) || total > n) return 0;
    if (field(r, p + total - 4) != total) return 0;
    if (type == 6) {
        const std::uint32_t id = field(r, p + 8), captured = field(r, p + 20);
        if (id >= static_cast<std::uint32_t>(r->interface_count)) return 0;
        if ((static_cast<std::uint64_t>(captured) + 3) / 4 * 4 + 32 > total) return 0;
    } else if (r->interface_count == 0) {
        return 0;
    }
    return total;
}

// block_chain_at: the bytes from i on begin a chain of packet blocks.
bool block_chain_at(const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t i, bool at_end) {
    std::size_t at = i;
    for (int k = 0; k < CAPTURE_CHAIN_RECORDS; ++k) {
        if (at == n && at_end) return k > 0;
        const std::size_t total = block_fits(r, bytes + at, n - at);
        if (total == 0) return false;
        at += total;
    }
    return true;
}

}  // namespace

bool capture_part_state(int format, capture_reader *r, const unsigned char *bytes, std::size_t n, bool at_end) {
    capture_reader_feed(r, bytes, n, at_end);
    capture_reader_stop_at(r, format == INPUT_PCAPNG ? 0 : static_cast<long long>(CAPTURE_PCAP_HEADER_BYTES));
    unsigned char frame[CAPTURE_FRAME_ROOM];  // no frame comes before the first packet block
    for (;;) {
        capture_stamp stamp;
        if (capture_reader_next(r, frame, &stamp) != CAPTURE_AT_STOP) return false;
        const long long at = r->item_offset;
        if (format != INPUT_PCAPNG) break;  // a pcap file's first record head
        if (at + 8 > static_cast<long long>(n)) return false;
        // The section header's type reads the same in both byte orders, and the reader has its byte order by the next block.
        const std::uint32_t type = field(r, bytes + at);
        if (at > 0 && (type == 6 || type == 3)) break;
        capture_reader_stop_at(r, at + 1);
    }
    capture_reader_stop_at(r, -1);
    return capture_reader_move_to_record(r, r->item_offset);
}

std::size_t capture_chain_room(int format, const capture_reader *r) {
    if (format == INPUT_PCAPNG) return static_cast<std::size_t>(CAPTURE_CHAIN_RECORDS) * block_most(r);
    return static_cast<std::size_t>(CAPTURE_CHAIN_RECORDS) *
           (CAPTURE_PCAP_RECORD_HEADER_BYTES + static_cast<std::size_t>(r->max_frame) + front_of(r));
}

long long capture_chain_start(int format, const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t search,
                              bool at_end) {
    // pcapng blocks are 4-byte aligned from the section's start, which is itself a block: try those offsets only.
    const std::size_t step = format == INPUT_PCAPNG ? 4 : 1;
    for (std::size_t i = 0; i < search && i < n; i += step) {
        if (format == INPUT_PCAPNG ? block_chain_at(r, bytes, n, i, at_end) : chain_at(r, bytes, n, i, at_end))
            return static_cast<long long>(i);
    }
    return -1;
}
