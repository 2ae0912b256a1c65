// Capture files built byte by byte for the tests, and everything a reader
// gives for one, fed in blocks of chosen sizes.
#ifndef CALLSIFT_TESTS_CAPTURE_SUPPORT_H
#define CALLSIFT_TESTS_CAPTURE_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "kiss/hex_bytes.h"

namespace capture_test {

// Bytes of a capture file in one byte order.
struct file_bytes {
    bool big_endian = false;
    byte_string bytes;

    file_bytes &u8(unsigned v) {
        bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    file_bytes &u16(unsigned v) {
        if (big_endian) return u8(v >> 8).u8(v);
        return u8(v).u8(v >> 8);
    }
    file_bytes &u32(std::uint32_t v) {
        if (big_endian) return u16(v >> 16).u16(v & 0xFFFF);
        return u16(v & 0xFFFF).u16(v >> 16);
    }
    file_bytes &u64(std::uint64_t v) {
        if (big_endian) return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    file_bytes &raw(const byte_string &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    file_bytes &pad4() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        return *this;
    }

    // pcap: the file header, and one record.
    file_bytes &pcap_header(std::uint32_t link_type = CAPTURE_LINK_AX25, bool nanoseconds = false,
                            std::uint32_t snap_length = 65535) {
        return u32(nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(snap_length).u32(link_type);
    }
    file_bytes &pcap_record(const byte_string &data, std::uint32_t seconds = 0, std::uint32_t fraction = 0) {
        const auto n = static_cast<std::uint32_t>(data.size());
        return u32(seconds).u32(fraction).u32(n).u32(n).raw(data);
    }
    file_bytes &pcap_record_lengths(std::uint32_t captured, std::uint32_t original, const byte_string &data) {
        return u32(0).u32(0).u32(captured).u32(original).raw(data);
    }

    // pcapng: a block of type with body (padded), its lengths right.
    file_bytes &block(std::uint32_t type, const byte_string &body) {
        byte_string padded = body;
        while (padded.size() % 4 != 0) padded.push_back(0);
        const auto total = static_cast<std::uint32_t>(padded.size() + 12);
        return u32(type).u32(total).raw(padded).u32(total);
    }
    file_bytes &section() {
        file_bytes body{big_endian, {}};
        body.u32(0x1A2B3C4D).u16(1).u16(0).u64(~std::uint64_t{0});
        return block(0x0A0D0D0A, body.bytes);
    }
    // an interface: link type, snap length, and options (if_tsresol, if_tsoffset) when given
    file_bytes &interface(std::uint16_t link_type, int resolution = -1, long long offset = 0, bool with_offset = false) {
        file_bytes body{big_endian, {}};
        body.u16(link_type).u16(0).u32(0);
        if (resolution >= 0) body.u16(9).u16(1).u8(static_cast<unsigned>(resolution)).pad4();
        if (with_offset) body.u16(14).u16(8).u64(static_cast<std::uint64_t>(offset));
        if (resolution >= 0 || with_offset) body.u16(0).u16(0);
        return block(1, body.bytes);
    }
    file_bytes &enhanced(std::uint32_t iface, std::uint64_t stamp, const byte_string &data,
                         const byte_string &options = {}) {
        return enhanced_lengths(iface, stamp, static_cast<std::uint32_t>(data.size()),
                                static_cast<std::uint32_t>(data.size()), data, options);
    }
    file_bytes &enhanced_lengths(std::uint32_t iface, std::uint64_t stamp, std::uint32_t captured,
                                 std::uint32_t original, const byte_string &data, const byte_string &options = {}) {
        file_bytes body{big_endian, {}};
        body.u32(iface).u32(static_cast<std::uint32_t>(stamp >> 32)).u32(static_cast<std::uint32_t>(stamp));
        body.u32(captured).u32(original).raw(data).pad4().raw(options);
        return block(6, body.bytes);
    }
    file_bytes &simple(std::uint32_t original, const byte_string &data) {
        file_bytes body{big_endian, {}};
        body.u32(original).raw(data);
        return block(3, body.bytes);
    }
};

inline file_bytes little() { return file_bytes{false, {}}; }
inline file_bytes big() { return file_bytes{true, {}}; }

// What the reader gave, one entry per frame or problem, written out so that
// a whole read compares as a list of strings:
//   "frame 82 A0 ... @1700000000.123456"   (or "@-" when the stamp is not present)
//   "frame 41*15 (10) @-"                   (a KISS command byte other than 00: port 1)
//   "problem -6 @40"                        (the code and the problem offset)
inline std::string frame_event(const unsigned char *frame, int n, const capture_stamp &stamp, unsigned char command = 0) {
    std::string e = "frame " + hex_text(frame, static_cast<std::size_t>(n)) + " @";
    if (command != 0) e.insert(e.size() - 1, "(" + hex_text(&command, 1) + ") ");
    if (!stamp.present) return e + "-";
    char t[48];
    std::snprintf(t, sizeof t, "%lld.%06u", static_cast<long long>(stamp.seconds), stamp.microseconds);
    return e + t;
}

inline std::string problem_event(int code, long long offset) {
    return "problem " + std::to_string(code) + " @" + std::to_string(offset);
}

// The bounds of the frames a reader takes. Most tables look at the file
// formats alone: frames of any length from 1 byte up to 500 bytes, the limit
// they are written for; the program's reader takes 15 to 2121 bytes.
struct frame_bounds {
    int min_frame, max_frame;
};
constexpr frame_bounds FORMATS_ALONE = {1, 500};
constexpr frame_bounds PROGRAM_BOUNDS = {CAPTURE_MIN_FRAME, CAPTURE_MAX_FRAME};

// read_capture: every frame and problem of file, fed in blocks whose sizes
// cycle through sizes (0 in the list: an empty block), each in memory of
// exactly its size so that a read past it is caught, by a reader of the
// bounds given. A frame over the limit, a result that is neither, a call that
// gives neither an end nor anything after a whole pass over the file, or a
// result after the end shows as an entry starting with "BROKEN".
inline std::vector<std::string> read_capture(const byte_string &file, const std::vector<std::size_t> &sizes = {1 << 16},
                                             frame_bounds bounds = FORMATS_ALONE) {
    std::vector<std::string> events;
    std::unique_ptr<capture_reader> r(new capture_reader);
    capture_reader_init(r.get());
    r->min_frame = bounds.min_frame;
    capture_reader_limit(r.get(), bounds.max_frame);
    unsigned char *frame = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(bounds.max_frame)));
    unsigned char *block = nullptr;
    std::size_t at = 0, turn = 0;
    std::size_t calls = 0;
    bool fed_end = false;
    for (;;) {
        if (++calls > 4 * file.size() + 1000) {
            events.push_back("BROKEN: no end");
            break;
        }
        capture_stamp stamp = {-1, 1, true};
        const int n = capture_reader_next(r.get(), frame, &stamp);
        if (n == CAPTURE_END) break;
        if (n == CAPTURE_NEED_MORE) {
            if (fed_end) {
                events.push_back("BROKEN: more wanted after the end");
                break;
            }
            std::size_t size = sizes[turn++ % sizes.size()];
            if (size > file.size() - at) size = file.size() - at;
            unsigned char *next = static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1));
            if (size > 0) std::memcpy(next, file.data() + at, size);
            at += size;
            fed_end = at == file.size();
            capture_reader_feed(r.get(), next, size, fed_end);
            std::free(block);
            block = next;
        } else if (n > 0) {
            if (n > bounds.max_frame || n < bounds.min_frame) events.push_back("BROKEN: frame of " + std::to_string(n));
            else events.push_back(frame_event(frame, n, stamp, r->command));
        } else if (capture_problem_text(n) != nullptr) {
            events.push_back(problem_event(n, capture_reader_problem_offset(r.get())));
        } else {
            events.push_back("BROKEN: result " + std::to_string(n));
        }
    }
    capture_stamp stamp = {0, 0, false};
    if (capture_reader_next(r.get(), frame, &stamp) != CAPTURE_END) events.push_back("BROKEN: the end did not stay");
    std::free(block);
    std::free(frame);
    return events;
}

}  // namespace capture_test

#endif
