// KISS stream: cuts a KISS log into frames and writes frames back in KISS framing.
//
// A KISS log is a plain byte stream. A frame is one or more FEND (C0) bytes, a
// command byte (low nibble the command, high nibble the port; any value but C0,
// dropped unread), the escaped frame bytes, and a closing FEND. Inside a frame
// FESC TFEND (DB DC) stands for C0 and FESC TFESC (DB DD) for DB; every other
// byte stands for itself. A FEND that closes one frame also opens the next:
//   C0 00 41 C0 00 42 C0  ->  frame 41, frame 42
// Bytes before the first FEND of the stream are ignored.
//
// Frames are written as C0 00 <escaped bytes> C0, whatever command byte they
// came with.
#ifndef CALLSIFT_KISS_H
#define CALLSIFT_KISS_H

#include <cstdio>

constexpr unsigned char KISS_FEND = 0xC0;   // frame end: opens and closes a frame
constexpr unsigned char KISS_FESC = 0xDB;   // frame escape
constexpr unsigned char KISS_TFEND = 0xDC;  // after FESC: a frame byte C0
constexpr unsigned char KISS_TFESC = 0xDD;  // after FESC: a frame byte DB

constexpr int KISS_MAX_FRAME = 500;  // room in the frame buffer; longer frames are skipped

// Results of read_kiss_frame other than a frame's byte count.
enum kiss_result {
    KISS_END = 0,           // no more frames: end of input or a read error
    KISS_BAD_ESCAPE = -1,   // a frame was skipped: FESC followed by neither TFEND nor TFESC
    KISS_TOO_LONG = -2,     // a frame was skipped: more than KISS_MAX_FRAME de-escaped bytes
};

// kiss_reader_reset: forget all reading state (position, pending bytes); the next call starts a new stream at offset 0.
void kiss_reader_reset();

// read_kiss_frame: stores the next frame's de-escaped bytes at buffer[0..] (never more than KISS_MAX_FRAME) and returns their count (>= 1); returns KISS_END at end of input or on a read error (the stream's error indicator tells which), or a negative kiss_result when a damaged frame was passed over (kiss_skip_offset() tells where). Empty frames are passed over silently.
int read_kiss_frame(unsigned char *buffer, std::FILE *input);

// kiss_skip_offset: 0-based input offset for the last skip: the FESC byte of a bad escape, or the command byte of a frame too long.
long long kiss_skip_offset();

// write_kiss_frame: writes C0 00, the count bytes escaped, C0 to output; errors show in the stream's error indicator.
void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output);

#endif
