// pcap and pcapng reading, block by block, and pcap writing.
#include "capture/capture.h"

#include <cstddef>
#include <cstring>

namespace {

// Reader states.
enum {
    ST_MAGIC,        // the first four bytes of the file
    ST_PCAP_HEADER,  // the rest of the pcap file header
    ST_PCAP_RECORD,  // a pcap record header
    ST_PCAP_DATA,    // a pcap record's bytes, to deliver
    ST_BLOCK,        // a pcapng block's type and length
    ST_PACKET_DATA,  // a pcapng packet's bytes, to keep until the block's end is checked
    ST_TRAILER,      // a pcapng block's closing copy of its length
    ST_SKIP,         // bytes passed over, then after_skip
    ST_REPORT,       // a pcap record passed over: its report, then the next record
    ST_DONE,         // nothing more
};

constexpr std::uint32_t BLOCK_SECTION = 0x0A0D0D0A;    // section header block
constexpr std::uint32_t BLOCK_INTERFACE = 0x00000001;  // interface description block
constexpr std::uint32_t BLOCK_SIMPLE = 0x00000003;     // simple packet block
constexpr std::uint32_t BLOCK_ENHANCED = 0x00000006;   // enhanced packet block
constexpr std::uint32_t BYTE_ORDER_MARK = 0x1A2B3C4D;

constexpr int SILENT = 1;  // pending value: a record passed over without a report (an empty frame, another interface)

constexpr std::uint32_t MICROSECONDS = 1000000;

// le32: the little-endian 32-bit value at p.
std::uint32_t le32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// be32: the big-endian 32-bit value at p.
std::uint32_t be32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// get32: the 32-bit value at p in the byte order of the file or section.
std::uint32_t get32(const capture_reader *r, const unsigned char *p) { return r->big_endian ? be32(p) : le32(p); }

// get16: the 16-bit value at p in the byte order of the file or section.
std::uint16_t get16(const capture_reader *r, const unsigned char *p) {
    return static_cast<std::uint16_t>(r->big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

// get64: the 64-bit value at p in the byte order of the file or section.
std::uint64_t get64(const capture_reader *r, const unsigned char *p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[r->big_endian ? i : 7 - i];
    return v;
}

// put32: v at p, little-endian.
void put32(unsigned char *p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// is_ax25: the link type carries AX.25 frames (3, or 202 behind a KISS byte).
bool is_ax25(std::uint32_t link_type) { return link_type == CAPTURE_LINK_AX25 || link_type == CAPTURE_LINK_AX25_KISS; }

// command_of: the KISS command byte of the packet data at p: link type 202's first byte, else 00.
unsigned char command_of(const capture_reader *r, const unsigned char *p) { return r->data_front > 0 ? p[0] : 0x00; }

// is_data: a KISS command byte of a data frame (any port).
bool is_data(unsigned char command) { return (command & 0x0F) == 0; }

// file_position: file offset of the first byte not yet taken (the held bytes are not taken).
long long file_position(const capture_reader *r) {
    return r->block_offset + static_cast<long long>(r->at) - static_cast<long long>(r->held);
}

// gather: the n (<= CAPTURE_HOLD_BYTES) bytes from the file position on, in one piece: in the
// block when they lie there whole, else copied into hold; null when the block ends first (what
// it had is kept in hold, and the next call with the same n goes on from there).
const unsigned char *gather(capture_reader *r, std::size_t n) {
    if (r->held >= n) return r->hold;  // a longer piece of the same record was asked for before
    const std::size_t in_block = r->block_length - r->at;
    if (r->held == 0 && in_block >= n) return r->block + r->at;
    std::size_t take = n - r->held;
    if (take > in_block) take = in_block;
    if (take > 0) std::memcpy(r->hold + r->held, r->block + r->at, take);
    r->held += take;
    r->at += take;
    return r->held == n ? r->hold : nullptr;
}

// take: the n bytes gather has just given are used up.
void take(capture_reader *r, std::size_t n) {
    if (r->held > 0) r->held = 0;
    else r->at += n;
}

// nothing_left: the file ends at the file position.
bool nothing_left(const capture_reader *r) { return r->at_end && r->held == 0 && r->at == r->block_length; }

// starved: what to return when gather found the block too short: feed more, or the problem when the file ends here.
int starved(capture_reader *r, int problem) {
    if (!r->at_end) return CAPTURE_NEED_MORE;
    r->state = ST_DONE;
    r->problem_offset = r->item_offset;
    return problem;
}

// fail: the scan ends with a problem about the current record or block.
int fail(capture_reader *r, int problem) {
    r->state = ST_DONE;
    r->problem_offset = r->item_offset;
    return problem;
}

// pass_over: skip count bytes, then go on in state next, with pending (0, SILENT or a problem) to tell.
void pass_over(capture_reader *r, unsigned long long count, int next, int pending) {
    r->skip_left = count;
    r->after_skip = next;
    r->pending = pending;
    r->state = ST_SKIP;
}

// pad4: n rounded up to a multiple of 4, as pcapng pads packet data.
std::uint64_t pad4(std::uint32_t n) { return (static_cast<std::uint64_t>(n) + 3) & ~static_cast<std::uint64_t>(3); }

// clamp_seconds: a count of seconds that may exceed the signed range, as a signed value.
std::int64_t clamp_seconds(std::uint64_t s) {
    return s > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(s);
}

// pcapng_stamp: the 64-bit time stamp in units of the interface's resolution, as seconds and microseconds.
capture_stamp pcapng_stamp(const capture_interface &iface, std::uint64_t units) {
    capture_stamp s = {0, 0, true};
    std::uint64_t seconds = 0, micro = 0;
    const unsigned exponent = iface.resolution & 0x7Fu;
    if (iface.resolution & 0x80u) {
        // units of 2^-exponent seconds
        if (exponent < 64) {
            seconds = units >> exponent;
            const std::uint64_t fraction = units & ((std::uint64_t{1} << exponent) - 1);
            // fraction * 10^6 / 2^exponent without overflow: 10^6 < 2^20
            if (exponent <= 44) micro = fraction * MICROSECONDS >> exponent;
            else micro = (fraction >> (exponent - 44)) * MICROSECONDS >> 44;
        } else if (exponent - 44 < 64) {
            micro = (units >> (exponent - 44)) * MICROSECONDS >> 44;
        }
    } else if (exponent <= 19) {
        // units of 10^-exponent seconds; 10^19 still fits 64 bits
        std::uint64_t per_second = 1;
        for (unsigned i = 0; i < exponent; ++i) per_second *= 10;
        seconds = units / per_second;
        const std::uint64_t fraction = units % per_second;
        if (exponent <= 6) {
            std::uint64_t scale = 1;
            for (unsigned i = exponent; i < 6; ++i) scale *= 10;
            micro = fraction * scale;
        } else {
            micro = fraction / (per_second / MICROSECONDS);
        }
    } else if (exponent <= 25) {
        // finer than 10^-19 seconds: a 64-bit count spans under two seconds
        std::uint64_t per_micro = 1;
        for (unsigned i = 6; i < exponent; ++i) per_micro *= 10;
        micro = units / per_micro;
    }
    seconds += micro / MICROSECONDS;
    s.microseconds = static_cast<std::uint32_t>(micro % MICROSECONDS);
    const std::int64_t base = clamp_seconds(seconds);
    // if_tsoffset moves every stamp; keep the sum in range.
    if (iface.offset > 0 && base > INT64_MAX - iface.offset) s.seconds = INT64_MAX;
    else s.seconds = base + iface.offset;
    return s;
}

// read_interface: takes an interface description block of total bytes at p into the section's table; false when it is full.
bool read_interface(capture_reader *r, const unsigned char *p, std::uint32_t total) {
    if (r->interface_count >= CAPTURE_MAX_INTERFACES) return false;
    capture_interface iface = {get16(r, p + 8), 6, 0};
    // Options: code (2), length (2), value padded to 4, up to code 0 or the block's end.
    std::size_t at = 16;
    const std::size_t end = total - 4;
    while (at + 4 <= end) {
        const std::uint16_t code = get16(r, p + at), length = get16(r, p + at + 2);
        if (code == 0) break;
        if (at + 4 + length > end) break;  // an option past the block: the rest is not read
        const unsigned char *value = p + at + 4;
        if (code == 9 && length >= 1) iface.resolution = value[0];
        if (code == 14 && length >= 8) iface.offset = static_cast<std::int64_t>(get64(r, value));
        at += 4 + pad4(length);
    }
    r->interfaces[r->interface_count++] = iface;
    if (is_ax25(iface.link_type)) r->seen_ax25 = true;
    return true;
}

// check_packet: what becomes of a packet of captured and original lengths on a link type:
// 0 when it is a frame (data_length and data_front set), else SILENT or the problem.
int check_packet(capture_reader *r, std::uint32_t link_type, std::uint32_t captured, std::uint32_t original,
                 int over_original, int part) {
    if (captured > original) return over_original;
    if (captured < original) return part;
    const std::uint32_t front = link_type == CAPTURE_LINK_AX25_KISS ? 1 : 0;
    if (captured <= front) return SILENT;  // an empty frame
    if (captured - front > static_cast<std::uint32_t>(r->max_frame)) return CAPTURE_TOO_LONG;
    if (captured - front < static_cast<std::uint32_t>(r->min_frame)) return CAPTURE_TOO_SHORT;
    r->data_length = captured;
    r->data_front = front;
    return 0;
}

// A pcapng block: type (4 bytes), total length (4), the body, the total
// length again. Every step below returns 0 to go on in the state it set, or
// what capture_reader_next returns.

// interface_block: an interface description block of total bytes: its link type and stamp options, into the section's table.
int interface_block(capture_reader *r, std::uint32_t total) {
    if (total > CAPTURE_MAX_PACKET) return fail(r, CAPTURE_BLOCK_TOO_BIG);
    const unsigned char *p = gather(r, total);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    if (get32(r, p + total - 4) != total) return fail(r, CAPTURE_BAD_BLOCK_LENGTH);
    if (!read_interface(r, p, total)) return fail(r, CAPTURE_TOO_MANY_INTERFACES);
    take(r, total);
    return 0;
}

// packet_verdict: what becomes of a packet of captured and original lengths on the interface numbered id: 0 for a frame, SILENT, a problem passed over, or (negative, through fail) one that ends the scan.
int packet_verdict(capture_reader *r, std::uint32_t id, std::uint32_t captured, std::uint32_t original, bool *ends) {
    *ends = false;
    if (id >= static_cast<std::uint32_t>(r->interface_count)) return CAPTURE_UNKNOWN_INTERFACE;
    if (!is_ax25(r->interfaces[id].link_type)) return SILENT;  // any size: passed over unread
    if (captured > CAPTURE_MAX_PACKET) {
        *ends = true;
        return fail(r, CAPTURE_BLOCK_TOO_BIG);
    }
    return check_packet(r, r->interfaces[id].link_type, captured, original, CAPTURE_BLOCK_OVER_ORIGINAL,
                        CAPTURE_PART_BLOCK_PACKET);
}

// packet_block: after the head of a packet block (rest bytes of it left: packet data, padding, options, the closing length), the packet's data next, or the block passed over.
int packet_block(capture_reader *r, int verdict, std::uint32_t rest, std::uint32_t captured, const capture_stamp &stamp) {
    if (verdict != 0) {
        pass_over(r, rest - 4, ST_TRAILER, verdict);
        return 0;
    }
    r->stamp = stamp;
    r->skip_left = rest - 4 - captured;  // taken after the data
    r->state = ST_PACKET_DATA;
    return 0;
}

// enhanced_packet_block: an enhanced packet block of total bytes: interface, stamp, captured and original lengths, then the packet.
int enhanced_packet_block(capture_reader *r, std::uint32_t total) {
    const unsigned char *p = gather(r, 28);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    const std::uint32_t id = get32(r, p + 8), captured = get32(r, p + 20), original = get32(r, p + 24);
    const std::uint64_t units = static_cast<std::uint64_t>(get32(r, p + 12)) << 32 | get32(r, p + 16);
    take(r, 28);
    const std::uint32_t rest = total - 28;
    int verdict = CAPTURE_PACKET_OVER_BLOCK;
    if (pad4(captured) + 4 <= rest) {
        bool ends;
        verdict = packet_verdict(r, id, captured, original, &ends);
        if (ends) return verdict;
    }
    return packet_block(r, verdict, rest, captured, verdict == 0 ? pcapng_stamp(r->interfaces[id], units) : capture_stamp{0, 0, false});
}

// simple_packet_block: a simple packet block of total bytes: the original length, then the packet, of the first interface, without a stamp.
int simple_packet_block(capture_reader *r, std::uint32_t total) {
    const unsigned char *p = gather(r, 12);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    const std::uint32_t original = get32(r, p + 8);
    take(r, 12);
    const std::uint32_t room = total - 16;  // packet data and its padding
    // The block holds min(original, snap length) bytes: the rest of the room is padding.
    const std::uint32_t captured = original < room ? original : room;
    bool ends;
    const int verdict = packet_verdict(r, 0, captured, original, &ends);
    if (ends) return verdict;
    return packet_block(r, verdict, room + 4, captured, capture_stamp{0, 0, false});
}

// block_least: the fewest bytes a block of the type can have.
std::uint32_t block_least(std::uint32_t type) {
    switch (type) {
    case BLOCK_SECTION: return 28;
    case BLOCK_INTERFACE: return 20;
    case BLOCK_ENHANCED: return 32;
    case BLOCK_SIMPLE: return 16;
    default: return 12;
    }
}

// start_block: the type and length of the pcapng block at the file position, and what follows from them.
int start_block(capture_reader *r) {
    if (r->held == 0) {
        r->item_offset = file_position(r);
        if (r->stop_offset >= 0 && r->item_offset >= r->stop_offset) return CAPTURE_AT_STOP;
    }
    if (nothing_left(r)) {
        r->state = ST_DONE;
        if (!r->seen_ax25) {
            r->problem_offset = 0;
            return CAPTURE_NOT_AX25;
        }
        return CAPTURE_END;
    }
    const unsigned char *p = gather(r, 8);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    // The section type 0A 0D 0D 0A reads the same in both orders; its byte-order
    // mark (4D 3C 2B 1A little-endian, 1A 2B 3C 4D big-endian) tells how to read the rest.
    const bool section = le32(p) == BLOCK_SECTION;
    if (section) {
        p = gather(r, 12);
        if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
        if (le32(p + 8) == BYTE_ORDER_MARK) r->big_endian = false;
        else if (be32(p + 8) == BYTE_ORDER_MARK) r->big_endian = true;
        else return fail(r, CAPTURE_BAD_BYTE_ORDER);
        r->interface_count = 0;
    }
    const std::uint32_t type = get32(r, p), total = get32(r, p + 4);
    if (total % 4 != 0 || total < block_least(type)) return fail(r, CAPTURE_BAD_BLOCK_LENGTH);
    r->block_total = total;
    r->frame_length = 0;
    if (type == BLOCK_INTERFACE) return interface_block(r, total);
    if (type == BLOCK_ENHANCED) return enhanced_packet_block(r, total);
    if (type == BLOCK_SIMPLE) return simple_packet_block(r, total);
    // A section header (byte-order mark read) or a block of any other type: passed over.
    const std::uint32_t seen = section ? 12 : 8;
    take(r, seen);
    pass_over(r, total - seen - 4, ST_TRAILER, 0);
    return 0;
}

// block_packet_data: the packet data of a packet block, held until the block's closing length is checked (a frame that is no data frame is reported then); the rest of the block passed over first.
int block_packet_data(capture_reader *r) {
    const unsigned char *p = gather(r, r->data_length);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    r->frame_command = command_of(r, p);
    if (is_data(r->frame_command)) {
        r->frame_length = static_cast<int>(r->data_length - r->data_front);
        std::memcpy(r->frame, p + r->data_front, static_cast<std::size_t>(r->frame_length));
    } else {
        r->command = r->frame_command;  // for the report, given at the block's end
    }
    take(r, r->data_length);
    pass_over(r, r->skip_left, ST_TRAILER, is_data(r->frame_command) ? 0 : CAPTURE_NOT_DATA);
    return 0;
}

// block_trailer: a block's closing length, which must be its opening one; then the problem or the frame the block held, if any.
int block_trailer(capture_reader *r, unsigned char *frame, capture_stamp *stamp) {
    const unsigned char *p = gather(r, 4);
    if (p == nullptr) return starved(r, CAPTURE_CUT_BLOCK);
    const std::uint32_t total = get32(r, p);
    take(r, 4);
    if (total != r->block_total) return fail(r, CAPTURE_BAD_BLOCK_LENGTH);
    r->state = ST_BLOCK;
    if (r->pending < 0) {
        r->problem_offset = r->item_offset;
        return r->pending;
    }
    if (r->frame_length == 0) return 0;
    const int n = r->frame_length;
    std::memcpy(frame, r->frame, static_cast<std::size_t>(n));
    *stamp = r->stamp;
    r->command = r->frame_command;
    r->frame_length = 0;
    return n;
}

// A pcap file: a 24-byte header (magic, version, time zone, accuracy, snap
// length, link type), then records of a 16-byte head (seconds, fraction,
// captured length, original length) and the captured bytes.

// file_magic: the file's first four bytes: a pcap magic number (the byte order and the stamps' unit), or a pcapng section header.
int file_magic(capture_reader *r) {
    const unsigned char *p = gather(r, 4);
    if (p == nullptr) return starved(r, CAPTURE_CUT_HEADER);
    const std::uint32_t magic = le32(p);
    if (magic == BLOCK_SECTION) {
        r->state = ST_BLOCK;  // the section header block is read as any block
        return 0;
    }
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) r->big_endian = false;
    else if (be32(p) == 0xA1B2C3D4 || be32(p) == 0xA1B23C4D) r->big_endian = true;
    else return fail(r, CAPTURE_NOT_CAPTURE);
    r->nanoseconds = get32(r, p) == 0xA1B23C4D;
    r->state = ST_PCAP_HEADER;
    return 0;
}

// pcap_header: the pcap file header: its snap length and link type.
int pcap_header(capture_reader *r) {
    const unsigned char *p = gather(r, 24);
    if (p == nullptr) return starved(r, CAPTURE_CUT_HEADER);
    r->snap_length = get32(r, p + 16);
    r->link_type = get32(r, p + 20);
    take(r, 24);
    // The whole 32 bits: a link type with the FCS bits set has frames with a check sum behind them.
    if (!is_ax25(r->link_type)) return fail(r, CAPTURE_NOT_AX25);
    r->state = ST_PCAP_RECORD;
    return 0;
}

// pcap_record_head: a record's head: its stamp and lengths; its data next, or passed over.
int pcap_record_head(capture_reader *r) {
    if (r->held == 0) {
        r->item_offset = file_position(r);
        if (r->stop_offset >= 0 && r->item_offset >= r->stop_offset) return CAPTURE_AT_STOP;
    }
    if (nothing_left(r)) {
        r->state = ST_DONE;
        return CAPTURE_END;
    }
    const unsigned char *p = gather(r, 16);
    if (p == nullptr) return starved(r, CAPTURE_CUT_RECORD);
    const std::uint32_t seconds = get32(r, p), fraction = get32(r, p + 4);
    const std::uint32_t captured = get32(r, p + 8), original = get32(r, p + 12);
    take(r, 16);
    if (captured > CAPTURE_MAX_PACKET) return fail(r, CAPTURE_RECORD_TOO_BIG);
    int verdict;
    // A snap length of 0 (header bytes 16-19: 00 00 00 00) states no limit.
    if (r->snap_length != 0 && captured > r->snap_length) verdict = CAPTURE_OVER_SNAPLEN;
    else verdict = check_packet(r, r->link_type, captured, original, CAPTURE_OVER_ORIGINAL, CAPTURE_PART_PACKET);
    if (verdict != 0) {
        pass_over(r, captured, ST_REPORT, verdict);
        return 0;
    }
    const std::uint64_t micro = r->nanoseconds ? fraction / 1000 : fraction;
    r->stamp.seconds = static_cast<std::int64_t>(seconds + micro / MICROSECONDS);
    r->stamp.microseconds = static_cast<std::uint32_t>(micro % MICROSECONDS);
    r->stamp.present = true;
    r->state = ST_PCAP_DATA;
    return 0;
}

// pcap_record_data: a record's data: the frame, or the report of one that is no data frame.
int pcap_record_data(capture_reader *r, unsigned char *frame, capture_stamp *stamp) {
    const unsigned char *p = gather(r, r->data_length);
    if (p == nullptr) return starved(r, CAPTURE_CUT_RECORD);
    const unsigned char command = command_of(r, p);
    take(r, r->data_length);
    r->state = ST_PCAP_RECORD;
    r->command = command;
    if (!is_data(command)) {
        r->problem_offset = r->item_offset;
        return CAPTURE_NOT_DATA;
    }
    const int n = static_cast<int>(r->data_length - r->data_front);
    std::memcpy(frame, p + r->data_front, static_cast<std::size_t>(n));
    *stamp = r->stamp;
    return n;
}

// pcap_record_passed: after a record passed over, its problem, if it has one to tell.
int pcap_record_passed(capture_reader *r) {
    r->state = ST_PCAP_RECORD;
    if (r->pending >= 0) return 0;
    r->problem_offset = r->item_offset;
    return r->pending;
}

// skip: passes bytes over, up to the count pass_over set, then goes on in the state it named.
int skip(capture_reader *r) {
    const std::size_t in_block = r->block_length - r->at;
    const std::size_t step = r->skip_left < in_block ? static_cast<std::size_t>(r->skip_left) : in_block;
    r->at += step;
    r->skip_left -= step;
    if (r->skip_left > 0) return starved(r, r->after_skip == ST_REPORT ? CAPTURE_CUT_RECORD : CAPTURE_CUT_BLOCK);
    r->state = r->after_skip;
    return 0;
}

}  // namespace

capture_input capture_detect(const unsigned char *start, std::size_t n) {
    if (n < 4) return INPUT_KISS;
    const std::uint32_t magic = le32(start), swapped = be32(start);
    if (magic == 0xA1B2C3D4 || swapped == 0xA1B2C3D4 || magic == 0xA1B23C4D || swapped == 0xA1B23C4D) return INPUT_PCAP;
    if (magic == BLOCK_SECTION && n >= 12 && (le32(start + 8) == BYTE_ORDER_MARK || be32(start + 8) == BYTE_ORDER_MARK))
        return INPUT_PCAPNG;
    return INPUT_KISS;
}

void capture_reader_init(capture_reader *r) {
    r->block = nullptr;
    r->block_length = 0;
    r->at = 0;
    r->at_end = false;
    r->block_offset = 0;
    r->held = 0;
    r->skip_left = 0;
    r->state = ST_MAGIC;
    r->after_skip = ST_MAGIC;
    r->pending = 0;
    r->item_offset = 0;
    r->problem_offset = 0;
    r->big_endian = false;
    r->nanoseconds = false;
    r->link_type = 0;
    r->snap_length = 0;
    r->block_total = 0;
    r->data_length = 0;
    r->data_front = 0;
    r->interface_count = 0;
    r->seen_ax25 = false;
    r->min_frame = CAPTURE_MIN_FRAME;
    r->max_frame = CAPTURE_MAX_FRAME;
    r->command = 0x00;
    r->frame_length = 0;
    r->frame_command = 0x00;
    r->stamp = capture_stamp{0, 0, false};
    r->stop_offset = -1;
}

void capture_reader_limit(capture_reader *r, int max_frame) {
    if (max_frame < CAPTURE_MIN_FRAME) max_frame = CAPTURE_MIN_FRAME;
    if (max_frame > CAPTURE_FRAME_ROOM) max_frame = CAPTURE_FRAME_ROOM;
    r->max_frame = max_frame;
}

void capture_reader_feed(capture_reader *r, const unsigned char *block, std::size_t len, bool at_end) {
    r->block_offset += static_cast<long long>(r->block_length);
    r->block = block;
    r->block_length = len;
    r->at = 0;
    r->at_end = at_end;
}

int capture_reader_next(capture_reader *r, unsigned char *frame, capture_stamp *stamp) {
    for (;;) {
        int result = 0;
        switch (r->state) {
        case ST_DONE: return CAPTURE_END;
        case ST_MAGIC: result = file_magic(r); break;
        case ST_PCAP_HEADER: result = pcap_header(r); break;
        case ST_PCAP_RECORD: result = pcap_record_head(r); break;
        case ST_PCAP_DATA: result = pcap_record_data(r, frame, stamp); break;
        case ST_REPORT: result = pcap_record_passed(r); break;
        case ST_BLOCK: result = start_block(r); break;
        case ST_PACKET_DATA: result = block_packet_data(r); break;
        case ST_TRAILER: result = block_trailer(r, frame, stamp); break;
        case ST_SKIP: result = skip(r); break;
        }
        if (result != 0) return result;
    }
}

void capture_reader_stop_at(capture_reader *r, long long stop) { r->stop_offset = stop; }

bool capture_reader_move_to_record(capture_reader *r, long long offset) {
    if ((r->state != ST_PCAP_RECORD && r->state != ST_BLOCK) || r->held != 0) return false;
    r->block = nullptr;
    r->block_length = 0;
    r->at = 0;
    r->at_end = false;
    r->block_offset = offset;
    r->item_offset = offset;
    return true;
}

void capture_reader_take_state(capture_reader *r, const capture_reader *from) {
    // Everything but hold (empty between records and blocks) and frame (empty at a block's start).
    const auto bytes = reinterpret_cast<unsigned char *>(r);
    const auto source = reinterpret_cast<const unsigned char *>(from);
    const std::size_t hold_at = offsetof(capture_reader, hold), held_at = offsetof(capture_reader, held);
    const std::size_t frame_at = offsetof(capture_reader, frame), after_frame = offsetof(capture_reader, frame_length);
    std::memcpy(bytes, source, hold_at);
    std::memcpy(bytes + held_at, source + held_at, frame_at - held_at);
    std::memcpy(bytes + after_frame, source + after_frame, sizeof(capture_reader) - after_frame);
}

long long capture_reader_head(const capture_reader *r) {
    if ((r->state != ST_PCAP_RECORD && r->state != ST_BLOCK) || r->held != 0) return -1;
    return file_position(r);
}

bool capture_reader_alike(const capture_reader *a, const capture_reader *b) {
    if (a->state != b->state || a->held != 0 || b->held != 0) return false;
    if (a->state == ST_PCAP_RECORD) return true;  // both read the same file header
    if (a->state != ST_BLOCK || a->big_endian != b->big_endian || a->seen_ax25 != b->seen_ax25) return false;
    if (a->interface_count != b->interface_count) return false;
    for (int i = 0; i < a->interface_count; ++i) {
        const capture_interface &x = a->interfaces[i], &y = b->interfaces[i];
        if (x.link_type != y.link_type || x.resolution != y.resolution || x.offset != y.offset) return false;
    }
    return true;
}

long long capture_reader_problem_offset(const capture_reader *r) { return r->problem_offset; }

const char *capture_problem_text(int code) {
    switch (code) {
    case CAPTURE_TOO_LONG: return "Frame at offset %lld is longer than the longest frame taken; frame skipped.";
    case CAPTURE_TOO_SHORT: return "Frame at offset %lld is too short for an AX.25 frame; frame skipped.";
    case CAPTURE_NOT_DATA: return "Frame at offset %lld is not a data frame; frame skipped.";
    case CAPTURE_NOT_CAPTURE: return "Input at offset %lld is neither a pcap nor a pcapng file; scan ended.";
    case CAPTURE_CUT_HEADER: return "Capture file header at offset %lld is cut short; scan ended.";
    case CAPTURE_NOT_AX25: return "Capture file at offset %lld holds no AX.25 link type (3 or 202); scan ended.";
    case CAPTURE_CUT_RECORD: return "Capture record at offset %lld is cut short; scan ended.";
    case CAPTURE_RECORD_TOO_BIG: return "Capture record at offset %lld is longer than 65535 bytes; scan ended.";
    case CAPTURE_OVER_SNAPLEN: return "Capture record at offset %lld is longer than the snap length; record skipped.";
    case CAPTURE_OVER_ORIGINAL: return "Capture record at offset %lld holds more bytes than its packet had; record skipped.";
    case CAPTURE_PART_PACKET: return "Capture record at offset %lld holds only part of its packet; record skipped.";
    case CAPTURE_CUT_BLOCK: return "Capture block at offset %lld is cut short; scan ended.";
    case CAPTURE_BAD_BLOCK_LENGTH: return "Capture block at offset %lld has a bad total length; scan ended.";
    case CAPTURE_BAD_BYTE_ORDER: return "Capture section header at offset %lld has no valid byte-order mark; scan ended.";
    case CAPTURE_PACKET_OVER_BLOCK: return "Capture block at offset %lld holds a packet longer than the block; block skipped.";
    case CAPTURE_BLOCK_TOO_BIG: return "Capture block at offset %lld is longer than 65535 bytes; scan ended.";
    case CAPTURE_UNKNOWN_INTERFACE: return "Capture block at offset %lld names an interface not described before it; block skipped.";
    case CAPTURE_TOO_MANY_INTERFACES: return "Capture interface block at offset %lld is past the 256 interfaces a section may have; scan ended.";
    case CAPTURE_PART_BLOCK_PACKET: return "Capture block at offset %lld holds only part of its packet; block skipped.";
    case CAPTURE_BLOCK_OVER_ORIGINAL: return "Capture block at offset %lld holds more bytes than its packet had; block skipped.";
    default: return nullptr;
    }
}

int capture_problem_ends_scan(int code) {
    switch (code) {
    case CAPTURE_TOO_LONG:
    case CAPTURE_TOO_SHORT:
    case CAPTURE_NOT_DATA:
    case CAPTURE_OVER_SNAPLEN:
    case CAPTURE_OVER_ORIGINAL:
    case CAPTURE_PART_PACKET:
    case CAPTURE_PACKET_OVER_BLOCK:
    case CAPTURE_UNKNOWN_INTERFACE:
    case CAPTURE_PART_BLOCK_PACKET:
    case CAPTURE_BLOCK_OVER_ORIGINAL:
        return 0;
    default:
        return capture_problem_text(code) != nullptr ? 1 : 0;
    }
}

void capture_pcap_header(unsigned char out[CAPTURE_PCAP_HEADER_BYTES]) {
    put32(out, 0xA1B2C3D4);
    out[4] = 2;  // version 2.4
    out[5] = 0;
    out[6] = 4;
    out[7] = 0;
    put32(out + 8, 0);   // time zone: UTC
    put32(out + 12, 0);  // stamp accuracy
    put32(out + 16, CAPTURE_MAX_PACKET);
    put32(out + 20, CAPTURE_LINK_AX25);
}

std::size_t capture_pcap_record(unsigned char *out, const unsigned char *frame, std::size_t n, const capture_stamp &stamp) {
    std::uint32_t seconds = 0, micro = 0;
    if (stamp.present) {
        if (stamp.seconds > 0) seconds = stamp.seconds > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stamp.seconds);
        micro = stamp.microseconds % MICROSECONDS;
    }
    put32(out, seconds);
    put32(out + 4, micro);
    put32(out + 8, static_cast<std::uint32_t>(n));
    put32(out + 12, static_cast<std::uint32_t>(n));
    if (n > 0) std::memcpy(out + 16, frame, n);
    return 16 + n;
}
