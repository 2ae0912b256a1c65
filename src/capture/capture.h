// Capture files: reads the AX.25 frames out of pcap and pcapng files, and
// writes frames as pcap records.
//
// pcap: a 24-byte file header (magic, version, zone, accuracy, snap length,
// link type), then records of a 16-byte header (seconds, microseconds or
// nanoseconds, captured length, original length) and the captured bytes. The
// magic A1B2C3D4 (microsecond stamps) or A1B23C4D (nanosecond stamps) tells by
// the order of its bytes the byte order of every later field:
//   D4 C3 B2 A1 ...  little-endian, microseconds
//   A1 B2 3C 4D ...  big-endian, nanoseconds
// Link type 3 is AX.25: a record is one frame. Link type 202 is AX.25 with the
// KISS command byte in front: the frame is what follows it, and the byte is
// judged as the KISS reader judges it (only data frames are AX.25 frames).
//
// pcapng: a sequence of blocks of type (4 bytes), total length (4), body, and
// the total length again. A section starts with a section header block (type
// 0A0D0D0A, the same in both byte orders) whose byte-order mark 1A2B3C4D gives
// the byte order of the section; interface description blocks give each
// interface's link type and time stamp resolution (option if_tsresol, code 9:
// 10^-n seconds, or 2^-n with the top bit set; microseconds when absent) and
// offset (if_tsoffset, code 14); enhanced packet blocks (type 6) and simple
// packet blocks (type 3, always interface 0, no stamp) carry the packets. Only
// packets on interfaces of link type 3 or 202 are frames; every other block
// and interface is passed over. A new section forgets the interfaces of the
// one before.
//
// The reader keeps its state in a capture_reader of its own and is fed the
// file in blocks of any size (a record or block of the file may straddle the
// edge between two). It copies into the reader what it needs of a straddling
// record, at most CAPTURE_HOLD_BYTES, and passes over the rest without keeping
// it, so its memory is fixed whatever the input. Use:
//
//   capture_reader *r = new capture_reader;   // large: put it on the heap
//   capture_reader_init(r);
//   feed the first block: capture_reader_feed(r, block, n, at_end);
//   loop: int n = capture_reader_next(r, frame, &stamp);
//     n >= 1              a frame of n bytes in frame[0..n)
//     CAPTURE_NEED_MORE   the block is used up: read the next one and feed it
//                         (at_end set with the last one, which may be empty)
//     CAPTURE_END         no more frames; stays so
//     n < CAPTURE_NEED_MORE  a problem: print capture_problem_text(n) with
//                         capture_reader_problem_offset(r) and call again;
//                         after a problem that ends the scan, the next call
//                         gives CAPTURE_END.
//
// A block handed to capture_reader_feed must stay valid and unchanged until
// the next feed, and the next feed may only come after CAPTURE_NEED_MORE.
// Every record or block gets at most one report: a record whose length is
// wrong is reported once it has been passed over, or as cut when the file ends
// inside it. Empty frames (a record of 0 bytes, or of 0 or 1 byte for link
// type 202) are passed over silently, as empty KISS frames are. A pcapng file
// in which no section describes an interface of link type 3 or 202 gets one
// CAPTURE_NOT_AX25 report (offset 0) at its end. Frames are held to the
// KISS reader's bounds: fewer than min_frame bytes (a record of 1 to 14
// bytes, or 2 to 15 for link type 202) is CAPTURE_TOO_SHORT, more than
// max_frame CAPTURE_TOO_LONG, a link type 202 command byte that is not a data
// frame's CAPTURE_NOT_DATA: records passed over, which the caller words as
// the KISS reader's reports. A problem's offset is that of the record's header
// or of the block's first byte. The reader prints nothing.
//
// The writer puts frames into caller memory as a pcap file of link type 3,
// little-endian, microsecond stamps, snap length 65535.
#ifndef CALLSIFT_CAPTURE_H
#define CALLSIFT_CAPTURE_H

#include <cstddef>
#include <cstdint>

constexpr int CAPTURE_MIN_FRAME = 15;               // shortest frame delivered: the KISS reader's (two addresses, control)
constexpr int CAPTURE_MAX_FRAME = 2121;             // longest frame delivered unless max_frame is set: the KISS reader's
constexpr int CAPTURE_FRAME_ROOM = 8192;            // the most max_frame may be (the KISS reader's highest limit)
constexpr std::uint32_t CAPTURE_MAX_PACKET = 65535; // longest record or packet the reader follows
constexpr std::size_t CAPTURE_HOLD_BYTES = 65536;   // most bytes of one record or block the reader copies
constexpr int CAPTURE_MAX_INTERFACES = 256;         // interfaces kept per pcapng section
constexpr std::size_t CAPTURE_DETECT_BYTES = 12;    // bytes capture_detect needs to tell every format
constexpr std::size_t CAPTURE_PCAP_HEADER_BYTES = 24;                              // the pcap file header
constexpr std::size_t CAPTURE_PCAP_RECORD_HEADER_BYTES = 16;                       // a pcap record's header
constexpr std::size_t CAPTURE_PCAP_RECORD_MAX = 16 + CAPTURE_MAX_FRAME;            // a record of the longest frame (unless max_frame is set)
constexpr std::uint32_t CAPTURE_LINK_AX25 = 3;        // link type: AX.25 frames
constexpr std::uint32_t CAPTURE_LINK_AX25_KISS = 202; // link type: AX.25 frames behind a KISS command byte

enum capture_input {
    INPUT_KISS = 0,    // neither of the capture formats: read as a KISS log
    INPUT_PCAP = 1,    // pcap file header, either byte order, either stamp resolution
    INPUT_PCAPNG = 2,  // pcapng section header block, either byte order
};

// Results of capture_reader_next other than a frame's byte count. The texts
// of the problems, from capture_problem_text, each take the offset (%lld):
enum capture_result {
    CAPTURE_END = 0,                  // no more frames
    CAPTURE_NEED_MORE = -1,           // the block is used up: feed the next one
    CAPTURE_TOO_LONG = -2,            // record skipped: "Frame at offset %lld is longer than the longest frame taken; frame skipped."
    CAPTURE_NOT_CAPTURE = -3,         // scan ended: "Input at offset %lld is neither a pcap nor a pcapng file; scan ended."
    CAPTURE_CUT_HEADER = -4,          // scan ended: "Capture file header at offset %lld is cut short; scan ended."
    CAPTURE_NOT_AX25 = -5,            // scan ended: "Capture file at offset %lld holds no AX.25 link type (3 or 202); scan ended."
    CAPTURE_CUT_RECORD = -6,          // scan ended: "Capture record at offset %lld is cut short; scan ended."
    CAPTURE_RECORD_TOO_BIG = -7,      // scan ended: "Capture record at offset %lld is longer than 65535 bytes; scan ended."
    CAPTURE_OVER_SNAPLEN = -8,        // record skipped: "Capture record at offset %lld is longer than the snap length; record skipped."
    CAPTURE_OVER_ORIGINAL = -9,       // record skipped: "Capture record at offset %lld holds more bytes than its packet had; record skipped."
    CAPTURE_PART_PACKET = -10,        // record skipped: "Capture record at offset %lld holds only part of its packet; record skipped."
    CAPTURE_CUT_BLOCK = -11,          // scan ended: "Capture block at offset %lld is cut short; scan ended."
    CAPTURE_BAD_BLOCK_LENGTH = -12,   // scan ended: "Capture block at offset %lld has a bad total length; scan ended."
    CAPTURE_BAD_BYTE_ORDER = -13,     // scan ended: "Capture section header at offset %lld has no valid byte-order mark; scan ended."
    CAPTURE_PACKET_OVER_BLOCK = -14,  // block skipped: "Capture block at offset %lld holds a packet longer than the block; block skipped."
    CAPTURE_BLOCK_TOO_BIG = -15,      // scan ended: "Capture block at offset %lld is longer than 65535 bytes; scan ended."
    CAPTURE_UNKNOWN_INTERFACE = -16,  // block skipped: "Capture block at offset %lld names an interface not described before it; block skipped."
    CAPTURE_TOO_MANY_INTERFACES = -17, // scan ended: "Capture interface block at offset %lld is past the 256 interfaces a section may have; scan ended."
    CAPTURE_PART_BLOCK_PACKET = -18,  // block skipped: "Capture block at offset %lld holds only part of its packet; block skipped."
    CAPTURE_BLOCK_OVER_ORIGINAL = -19, // block skipped: "Capture block at offset %lld holds more bytes than its packet had; block skipped."
    CAPTURE_TOO_SHORT = -20,          // record skipped: "Frame at offset %lld is too short for an AX.25 frame; frame skipped."
    CAPTURE_NOT_DATA = -21,           // record skipped: "Frame at offset %lld is not a data frame; frame skipped." (link type 202)
    CAPTURE_AT_STOP = -22,            // no problem: a reader given a stop (capture_reader_stop_at) came to a record or block head at or past it
};

// A frame's time stamp: seconds since 1970-01-01 UTC and microseconds.
struct capture_stamp {
    std::int64_t seconds;        // whole seconds
    std::uint32_t microseconds;  // 0..999999
    bool present;                // false where the input has no stamp (KISS, simple packet blocks): then 0 and 0
};

// capture_stamp_us: the stamp in microseconds since 1970 (its seconds held within +-2^62 microseconds).
inline std::int64_t capture_stamp_us(const capture_stamp &stamp) {
    constexpr std::int64_t us = 1000000, most = (std::int64_t{1} << 62) / us;
    const std::int64_t seconds = stamp.seconds > most ? most : stamp.seconds < -most ? -most : stamp.seconds;
    return seconds * us + static_cast<std::int64_t>(stamp.microseconds % us);
}

// One pcapng interface: what its packets need.
struct capture_interface {
    std::uint16_t link_type;  // the interface's link type
    std::uint8_t resolution;  // if_tsresol: 10^-n seconds, or 2^-n with bit 7 set
    std::int64_t offset;      // if_tsoffset: seconds added to every stamp
};

// The reader's state; fill it with capture_reader_init before use.
struct capture_reader {
    const unsigned char *block;     // the block fed last
    std::size_t block_length;       // its byte count
    std::size_t at;                 // index in block of the next byte not yet looked at
    bool at_end;                    // the block fed last ends the file
    long long block_offset;         // file offset of block[0]
    unsigned char hold[CAPTURE_HOLD_BYTES];  // the straddling start of the current record or block
    std::size_t held;               // bytes in hold: they stand in the file just before block[at]
    unsigned long long skip_left;   // bytes still to pass over
    int state;                      // where in the file format the reader is
    int after_skip;                 // the state taken when the skip is done
    int pending;                    // the report for the current record, given once it is passed over (0: none)
    long long item_offset;          // file offset of the current record or block
    long long problem_offset;       // file offset of the record or block reported last
    bool big_endian;                // byte order of the current file or section
    bool nanoseconds;               // pcap: the records' stamps are in nanoseconds
    std::uint32_t link_type;        // pcap: the file's link type
    std::uint32_t snap_length;      // pcap: the file's snap length
    std::uint32_t block_total;      // pcapng: the current block's total length
    std::uint32_t data_length;      // bytes of packet data to take for the current frame
    std::uint32_t data_front;       // of those, bytes dropped in front (the KISS byte of link type 202)
    int min_frame;                  // frames of fewer bytes are too short (CAPTURE_MIN_FRAME)
    int max_frame;                  // frames of more bytes are too long (CAPTURE_MAX_FRAME unless set)
    unsigned char command;          // the KISS command byte of the frame delivered (or passed over as CAPTURE_NOT_DATA) last: link type 202's own, 00 for link type 3
    int interface_count;            // pcapng: interfaces described in this section
    bool seen_ax25;                 // pcapng: some section described an AX.25 interface
    capture_interface interfaces[CAPTURE_MAX_INTERFACES];  // pcapng: this section's interfaces
    unsigned char frame[CAPTURE_FRAME_ROOM];  // pcapng: the frame of a block whose end is not checked yet
    int frame_length;               // its byte count (0: none waiting)
    unsigned char frame_command;    // its command byte
    capture_stamp stamp;            // its stamp
    long long stop_offset;          // a record or block head at or past this offset is not read (CAPTURE_AT_STOP); -1: no stop
};

// capture_detect: the format of a file that starts with the n bytes at start (give it CAPTURE_DETECT_BYTES or all the file has); INPUT_KISS for anything but a pcap header or a pcapng section header.
capture_input capture_detect(const unsigned char *start, std::size_t n);

// capture_reader_init: sets r up to read a file from its offset 0, taking frames of CAPTURE_MIN_FRAME to CAPTURE_MAX_FRAME bytes; nothing is fed yet.
void capture_reader_init(capture_reader *r);

// capture_reader_limit: r takes frames of up to max_frame bytes (CAPTURE_MIN_FRAME to CAPTURE_FRAME_ROOM); before the first feed.
void capture_reader_limit(capture_reader *r, int max_frame);

// capture_reader_feed: hands r the next len bytes of the file (at_end: they are the last; len may be 0); only at the start or after CAPTURE_NEED_MORE; block must stay valid until the next feed.
void capture_reader_feed(capture_reader *r, const unsigned char *block, std::size_t len, bool at_end);

// capture_reader_next: stores the next frame at frame[0..] (room for max_frame bytes), its stamp and (in r->command) its command byte, and returns its byte count (min_frame to max_frame); else a capture_result: CAPTURE_NEED_MORE, CAPTURE_END, or a problem code (more negative) for a record passed over or the scan ended. Reads no byte outside the blocks fed.
int capture_reader_next(capture_reader *r, unsigned char *frame, capture_stamp *stamp);

// capture_reader_stop_at: r comes to no pcap record head or pcapng block head at or past file offset stop (-1: none): capture_reader_next gives CAPTURE_AT_STOP there instead, with the head's offset in r->item_offset, and again on every call until the stop is moved; nothing of that record or block is read.
void capture_reader_stop_at(capture_reader *r, long long stop);

// capture_reader_move_to_record: r, which stands between two pcap records or pcapng blocks (its header read, as after a feed that ended there, or at a stop), moved to the record or block head at file offset offset, nothing fed: from there it reads as a reader in the same state that has read every byte before it does (between records a pcap reader holds nothing but what the file header gave; between blocks a pcapng reader holds the section's byte order and interfaces). false, and r unchanged, when r does not stand between records or blocks.
bool capture_reader_move_to_record(capture_reader *r, long long offset);

// capture_reader_take_state: r takes the state of from, which stands between two records or blocks, without copying from's buffers (nothing is held there): as cheap as a reader's fields, for a reader begun often.
void capture_reader_take_state(capture_reader *r, const capture_reader *from);

// capture_reader_head: the file offset of the record or block head r stands at when it stands between two (nothing of the next one read), else -1.
long long capture_reader_head(const capture_reader *r);

// capture_reader_alike: a and b, both between records or blocks, read on from the same offset alike: the same format and state (for pcapng the byte order, the interfaces and whether an AX.25 one was seen); both must have read the same file header.
bool capture_reader_alike(const capture_reader *a, const capture_reader *b);

// capture_reader_problem_offset: file offset of the record or block the last problem was about (0 for the file as a whole).
long long capture_reader_problem_offset(const capture_reader *r);

// capture_problem_text: the message format for a problem code, with one %lld for the offset and no line end; null for codes that are not problems.
const char *capture_problem_text(int code);

// capture_problem_ends_scan: 1 when the problem code ends the scan (the reader gives CAPTURE_END next), 0 when only the record was passed over.
int capture_problem_ends_scan(int code);

// capture_pcap_header: writes the 24-byte pcap file header: little-endian, microseconds, version 2.4, snap length 65535, link type 3.
void capture_pcap_header(unsigned char out[CAPTURE_PCAP_HEADER_BYTES]);

// capture_pcap_record: writes the record for the n frame bytes (n <= CAPTURE_MAX_PACKET) with the stamp (0 when not present; seconds clamped to 0..2^32-1) to out, which has room for 16 + n bytes; returns 16 + n.
std::size_t capture_pcap_record(unsigned char *out, const unsigned char *frame, std::size_t n, const capture_stamp &stamp);

#endif
