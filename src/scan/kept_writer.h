// The kept-frame writer (private to src/scan and its tests): the one place
// that turns a kept frame into the bytes of the output file, in each
// scan_format, for the scan and the slice lanes alike.
//
//   FORMAT_KISS  C0 <command> <escaped frame> C0    41 C0 42  ->  C0 00 41 DB DC 42 C0
//                (the command byte the frame came with: its port is kept;
//                00 for a frame of a capture of link type 3)
//   FORMAT_PCAP  a 16-byte record head, the frame   (the input record's stamp, else 0)
//   FORMAT_TEXT  the frame's monitor line            N0CALL>APRS:hello\n
//
// The raw copy: a frame of a KISS log that stood in the input exactly as the
// KISS writer puts it (one FEND, its command byte, its escapes, a FEND: the
// reader's raw bytes) is copied as it stood instead of being escaped afresh;
// the bytes are the same, the copy is quicker. A benchmark build with
// CALLSIFT_OFF_RAW_COPY escapes every frame afresh, on every path.
//
// A run of kept frames (the slices hand the scan their kept frames' output in
// runs) is the frames' output bytes one after another and, behind them, each
// frame's output length as a 16-bit little-endian number, so that whoever
// takes the run apart (the held output, which pushes whole frames only) finds
// where each frame ends without reading the bytes again:
//   C0 00 41 C0 | C0 00 42 42 C0 | 04 00 05 00     two frames of 4 and 5 bytes
#ifndef CALLSIFT_SCAN_KEPT_WRITER_H
#define CALLSIFT_SCAN_KEPT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "capture/capture.h"
#include "kiss/kiss.h"
#include "monitor/monitor.h"
#include "scan/scan.h"

#if defined(CALLSIFT_OFF_RAW_COPY)
constexpr bool KEPT_RAW_COPY = false;
#else
constexpr bool KEPT_RAW_COPY = true;
#endif

constexpr std::size_t kept_larger(std::size_t a, std::size_t b) { return a > b ? a : b; }
// The most output bytes of one kept frame, in any format, for the longest frame a scan may be set to take.
constexpr std::size_t KEPT_FRAME_MOST =
    kept_larger(kiss_escaped_max(KISS_LIMIT_MOST), kept_larger(CAPTURE_PCAP_RECORD_HEADER_BYTES + KISS_LIMIT_MOST, monitor_line_max(KISS_LIMIT_MOST)));
static_assert(KEPT_FRAME_MOST <= 0xFFFF, "a frame's output length is held in 16 bits in a run");
constexpr std::size_t KEPT_LENGTH_BYTES = 2;  // a frame's output length in a run

// A kept frame and what the input said of it.
struct kept_frame {
    const unsigned char *bytes;  // the frame's bytes, as the reader delivered them
    int count;                   // how many (KISS_MIN_FRAME .. the scan's limit)
    const unsigned char *raw;    // the frame as it stood in a KISS input when it stood as the KISS writer puts it, else null
    std::size_t raw_len;
    capture_stamp stamp;         // the input capture record's stamp (not present for a KISS input)
    unsigned char command;       // its KISS command byte (port in the high nibble): the input's, 00 for a capture of link type 3
};

// kept_frame_most: the most output bytes of one kept frame of up to max_frame bytes (at most KISS_LIMIT_MOST) in format.
std::size_t kept_frame_most(int format, int max_frame = KISS_MAX_FRAME);

// kept_header: writes the bytes that open an output file of format (the pcap file header; nothing for KISS and text) to out (room for CAPTURE_PCAP_HEADER_BYTES); their count.
std::size_t kept_header(unsigned char *out, int format);

// kept_write_escaped: kept_write without the raw copy.
std::size_t kept_write_escaped(unsigned char *out, int format, const kept_frame &frame);

// kept_write: writes the frame's output in format to out (room for kept_frame_most(format, frame.count)); the bytes written.
inline std::size_t kept_write(unsigned char *out, int format, const kept_frame &frame) {
    if (KEPT_RAW_COPY && format == FORMAT_KISS && frame.raw != nullptr) {
        std::memcpy(out, frame.raw, frame.raw_len);
        return frame.raw_len;
    }
    return kept_write_escaped(out, format, frame);
}

// kept_put_length: writes a frame's output length (at most KEPT_FRAME_MOST) as a run has it, at out (KEPT_LENGTH_BYTES).
inline void kept_put_length(unsigned char *out, std::size_t length) {
    out[0] = static_cast<unsigned char>(length & 0xFF);
    out[1] = static_cast<unsigned char>(length >> 8);
}

// kept_length: the frame's output length written at at by kept_put_length.
inline std::size_t kept_length(const unsigned char *at) { return static_cast<std::size_t>(at[0] | at[1] << 8); }

#endif
