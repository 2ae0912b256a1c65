// KISS codec: cuts a KISS byte stream into frames, and escapes frames into
// KISS framing. It reads and writes no file itself: the caller hands the
// reader the stream in blocks and takes the escaped bytes of the writer.
//
// A KISS log is a plain byte stream. A frame is one or more FEND (C0) bytes, a
// command byte (low nibble the command, high nibble the port; any value but
// C0), the escaped frame bytes, and a closing FEND. Inside a frame
// FESC TFEND (DB DC) stands for C0 and FESC TFESC (DB DD) for DB; every other
// byte stands for itself. A FEND that closes one frame also opens the next:
//   C0 00 41 C0 00 42 C0  ->  frame 41, frame 42
// Bytes before the first FEND of the stream are ignored.
//
// Only data frames (command 0: C0 00 ..., C0 10 ... for port 1) carry AX.25
// frames; the others (TXDELAY 01, persistence 02, slot time 03, ..., return
// FF) set up a TNC, and a log made on the host's side holds them too.
//
// Frames that are not AX.25 frames are passed over and reported to the
// caller, which words the message (kiss_skip_text); the reader prints nothing:
//   C0 00 41 DB 41 C0 C0 00 42 C0  ->  bad escape at offset 3, frame 42
// After a bad escape the rest of the frame up to the next FEND is passed over
// and that FEND opens the next frame (when the byte after FESC is itself FEND,
// that one opens it). A frame of more de-escaped bytes than the reader's
// longest (max_frame: KISS_MAX_FRAME unless set) is passed over the same way.
// Nothing is ever stored past max_frame bytes. The rest is judged at the
// frame's closing FEND, which then opens the next frame: a frame of 1 to
// KISS_MIN_FRAME - 1 bytes cannot hold the two addresses and the control byte
// of an AX.25 frame and is reported as too short; a longer one whose command
// byte is not a data frame's is reported as such. Both are reported at the
// command byte:
//   C0 0D 0A 63 6D 64 3A C0 00 <AX.25 frame> C0  ->  too short at 1, the frame
//   ("\r\ncmd:" between two frames: 0D is taken for the command byte)
//   C0 01 32 C0  ->  too short at 1 (TXDELAY 50 is no AX.25 frame either)
// A frame gets at most one report, for the first of these in that order. An
// empty frame (command byte, then FEND) is passed over silently. The last
// frame of a stream that ends without its closing FEND is still delivered (or
// reported, as above); one cut short by a read error is dropped without a
// report.
//
// Reading: the reader's state lives in a kiss_reader. The caller feeds it one
// block of the stream at a time (kiss_reader_feed) and takes frames out of it
// (kiss_reader_next) until it asks for the next block; a frame, an escape or
// a run of FENDs may straddle any number of block edges. When the stream has
// no more blocks the caller says so (kiss_reader_end) and takes the rest.
//
// The command byte of the frame delivered last stays in the reader (command),
// so that the frame goes out with it: which port heard it is kept.
//
// Writing: a frame goes out as C0 <command> <escaped bytes> C0; the program
// writes the command byte the frame came with (00 for a frame of a capture
// of bare AX.25 frames, link type 3).
#ifndef CALLSIFT_KISS_H
#define CALLSIFT_KISS_H

#include <cstddef>
#include <cstdio>

constexpr unsigned char KISS_FEND = 0xC0;   // frame end: opens and closes a frame
constexpr unsigned char KISS_FESC = 0xDB;   // frame escape
constexpr unsigned char KISS_TFEND = 0xDC;  // after FESC: a frame byte C0
constexpr unsigned char KISS_TFESC = 0xDD;  // after FESC: a frame byte DB

// The shortest AX.25 frame: destination and source address fields (7 bytes
// each) and the control byte.
constexpr int KISS_MIN_FRAME = 15;
// The longest AX.25 frame: the longest address field (destination, source and
// 8 digipeaters, 7 bytes each), two control bytes (modulo 128), the PID byte
// and an information field of 2048 bytes: 70 + 2 + 1 + 2048 = 2121 bytes.
// Longer frames are skipped unless the reader is given a longer limit.
constexpr int KISS_MAX_FRAME = 10 * 7 + 2 + 1 + 2048;
static_assert(KISS_MAX_FRAME == 2121, "the longest AX.25 frame");
// The limits a reader may be given (kiss_reader_limit): from the shortest
// frame up to KISS_LIMIT_MOST, which frame buffers of the program are sized to.
constexpr int KISS_LIMIT_LEAST = KISS_MIN_FRAME;
constexpr int KISS_LIMIT_MOST = 8192;
// kiss_escaped_max: the most bytes kiss_escape_frame writes for a frame of count bytes.
constexpr std::size_t kiss_escaped_max(std::size_t count) { return 2 * count + 3; }
constexpr std::size_t KISS_FRAME_OUT_MAX = kiss_escaped_max(KISS_MAX_FRAME);  // C0 00, every byte escaped, C0

// Results of kiss_reader_next other than a frame's byte count.
enum kiss_result {
    KISS_END = 0,           // no more frames: the stream ended (or a read error ended it)
    KISS_BAD_ESCAPE = -1,   // a frame was skipped: FESC followed by neither TFEND nor TFESC
    KISS_TOO_LONG = -2,     // a frame was skipped: more de-escaped bytes than max_frame
    KISS_NEED_MORE = -3,    // the block is used up: feed the next one (or end the stream)
    KISS_TOO_SHORT = -4,    // a frame was skipped: 1 to KISS_MIN_FRAME - 1 bytes, not an AX.25 frame
    KISS_NOT_DATA = -5,     // a frame was skipped: KISS_MIN_FRAME bytes or more, but its command byte is not a data frame's (low nibble not 0)
};

// kiss_is_skip: the result is a frame passed over (one of the four above that are reported).
inline bool kiss_is_skip(int result) {
    return result == KISS_BAD_ESCAPE || result == KISS_TOO_LONG || result == KISS_TOO_SHORT || result == KISS_NOT_DATA;
}

// kiss_is_data: the command byte is a data frame's (any port).
inline bool kiss_is_data(unsigned char command) { return (command & 0x0F) == 0; }

// Where a reader stands between calls.
enum kiss_reader_state {
    KISS_SEEK_FEND = 0,   // passing bytes over up to the next FEND (stream start, after a skipped frame)
    KISS_OPENED = 1,      // a FEND was taken: further FENDs, then the command byte
    KISS_IN_FRAME = 2,    // storing the bytes of a frame
    KISS_IN_ESCAPE = 3,   // a FESC was the last byte looked at; its partner is next
    KISS_FINISHED = 4,    // the stream has ended and every frame was taken
};

// How a stream ended (kiss_reader_end).
enum kiss_stream_end {
    KISS_MORE = 0,        // not yet: more blocks may come
    KISS_AT_END = 1,      // end of the stream
    KISS_READ_ERROR = 2,  // a read error: whatever is in progress is dropped
};

struct kiss_reader {
    const unsigned char *block;  // the block being read (the caller's memory)
    std::size_t pos;             // next byte of block to look at
    std::size_t len;             // bytes in block
    long long base;              // stream offset of block[0]
    int state;                   // a kiss_reader_state
    int ended;                   // a kiss_stream_end
    int count;                   // bytes of the frame in progress stored so far
    int min_frame;               // fewer bytes are too short (KISS_MIN_FRAME)
    int max_frame;               // more bytes are too long (KISS_MAX_FRAME unless set)
    unsigned char command;       // the command byte of the frame in progress or delivered last
    long long command_offset;    // stream offset of that frame's command byte
    long long fesc_offset;       // stream offset of the FESC while in KISS_IN_ESCAPE
    long long skip_offset;       // where the last skipped frame went wrong
    // The frame delivered last, exactly as it stood in the block when that is
    // how the writer puts it (one FEND, its command byte, its escapes, FEND),
    // so it can be copied out as it stands; null otherwise. Valid until the
    // next feed.
    const unsigned char *raw;
    std::size_t raw_len;
};

// kiss_reader_init: a reader at the start of a stream, with no block yet, taking frames of KISS_MIN_FRAME to KISS_MAX_FRAME bytes.
void kiss_reader_init(kiss_reader *reader);

// kiss_reader_limit: the reader takes frames of up to max_frame bytes (KISS_LIMIT_LEAST to KISS_LIMIT_MOST; the buffer handed to kiss_reader_next must hold them).
void kiss_reader_limit(kiss_reader *reader, int max_frame);

// kiss_reader_resume: a reader that takes up a stream at offset in state (KISS_SEEK_FEND or KISS_OPENED), with no block yet and the limits of kiss_reader_init. After it consumed a FEND at some offset a reader is in KISS_OPENED with nothing else of the stream's past in it, so one resumed just past that FEND gives what the one that read up to it would have given.
void kiss_reader_resume(kiss_reader *reader, long long offset, int state);

// kiss_reader_feed: hands the reader the stream's next len bytes (after kiss_reader_next asked for them); they must stay unchanged until the next feed.
void kiss_reader_feed(kiss_reader *reader, const unsigned char *block, std::size_t len);

// kiss_reader_end: the stream has no more blocks, for the reason given (KISS_AT_END or KISS_READ_ERROR).
void kiss_reader_end(kiss_reader *reader, int how);

// kiss_reader_next: the next frame's de-escaped bytes at buffer[0..] (never more than max_frame) and their count (min_frame to max_frame), its command byte in command; or a kiss_result. buffer must be the same area on every call (a frame straddling blocks is built up in it). After a skip (kiss_is_skip), skip_offset tells where: the FESC of a bad escape, else the frame's command byte (in command).
int kiss_reader_next(kiss_reader *reader, unsigned char *buffer);

// kiss_reader_position: stream offset of the next byte the reader looks at (bytes consumed so far).
inline long long kiss_reader_position(const kiss_reader *reader) {
    return reader->base + static_cast<long long>(reader->pos);
}

// kiss_skip_text: the report of a frame passed over (a kiss_is_skip result why, at offset; command its command byte, max_frame the limit it was read with), one line with its line end, into out (room bytes, 128 are enough); returns its length.
int kiss_skip_text(char *out, std::size_t room, int why, long long offset, unsigned char command, int max_frame);

// kiss_escape_frame: writes C0, command, the count bytes escaped, C0 at out (room for kiss_escaped_max(count)); returns the bytes written. command must not be C0, which would read back as a FEND.
std::size_t kiss_escape_frame(unsigned char *out, const unsigned char *bytes, std::size_t count, unsigned char command);

// A reader over a stdio stream, for tools and tests that read a whole file.
constexpr std::size_t KISS_FILE_BLOCK = 65536;  // bytes taken from the stream at a time
struct kiss_file_reader {
    std::FILE *file;
    kiss_reader reader;
    unsigned char block[KISS_FILE_BLOCK];
};

// kiss_file_open: a reader of file from its current position.
void kiss_file_open(kiss_file_reader *in, std::FILE *file);

// kiss_file_next: kiss_reader_next over the stream, reading blocks as needed (buffer: room for KISS_MAX_FRAME bytes); never KISS_NEED_MORE. The stream's error indicator tells a read error apart from the end.
int kiss_file_next(kiss_file_reader *in, unsigned char *buffer);

// write_kiss_command_frame: writes the frame (any count; none for 0 or less) with the given command byte to a stdio stream; errors show in its error indicator.
void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output);

// write_kiss_frame: write_kiss_command_frame with command 00.
void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output);

#endif
