// KISS codec: cuts a KISS byte stream into frames, and escapes frames into
// KISS framing. It reads and writes no file itself: the caller hands the
// reader the stream in blocks and takes the escaped bytes of the writer.
//
// A KISS log is a plain byte stream. A frame is one or more FEND (C0) bytes, a
// command byte (low nibble the command, high nibble the port; any value but C0,
// dropped unread), the escaped frame bytes, and a closing FEND. Inside a frame
// FESC TFEND (DB DC) stands for C0 and FESC TFESC (DB DD) for DB; every other
// byte stands for itself. A FEND that closes one frame also opens the next:
//   C0 00 41 C0 00 42 C0  ->  frame 41, frame 42
// Bytes before the first FEND of the stream are ignored.
//
// Damaged frames are passed over and reported to the caller, which words the
// message; the reader itself prints nothing:
//   C0 00 41 DB 41 C0 C0 00 42 C0  ->  bad escape at offset 3, frame 42
// After a bad escape the rest of the frame up to the next FEND is passed over
// and that FEND opens the next frame (when the byte after FESC is itself FEND,
// that one opens it). A frame of more than KISS_MAX_FRAME de-escaped bytes is
// passed over the same way; nothing is ever stored past KISS_MAX_FRAME bytes.
// A frame gets at most one report, for the problem met first in reading order.
// An empty frame (command byte, then FEND) is passed over silently. The last
// frame of a stream that ends without its closing FEND is still delivered;
// one cut short by a read error is dropped without a report.
//
// Reading: the reader's state lives in a kiss_reader. The caller feeds it one
// block of the stream at a time (kiss_reader_feed) and takes frames out of it
// (kiss_reader_next) until it asks for the next block; a frame, an escape or
// a run of FENDs may straddle any number of block edges. When the stream has
// no more blocks the caller says so (kiss_reader_end) and takes the rest.
//
// Writing: a frame goes out as C0 <command> <escaped bytes> C0; the program
// writes command 00 (data, port 0) whatever command byte a frame came with.
#ifndef CALLSIFT_KISS_H
#define CALLSIFT_KISS_H

#include <cstddef>
#include <cstdio>

constexpr unsigned char KISS_FEND = 0xC0;   // frame end: opens and closes a frame
constexpr unsigned char KISS_FESC = 0xDB;   // frame escape
constexpr unsigned char KISS_TFEND = 0xDC;  // after FESC: a frame byte C0
constexpr unsigned char KISS_TFESC = 0xDD;  // after FESC: a frame byte DB

constexpr int KISS_MAX_FRAME = 500;  // room in the frame buffer; longer frames are skipped
// kiss_escaped_max: the most bytes kiss_escape_frame writes for a frame of count bytes.
constexpr std::size_t kiss_escaped_max(std::size_t count) { return 2 * count + 3; }
constexpr std::size_t KISS_FRAME_OUT_MAX = kiss_escaped_max(KISS_MAX_FRAME);  // C0 00, every byte escaped, C0

// Results of kiss_reader_next other than a frame's byte count.
enum kiss_result {
    KISS_END = 0,           // no more frames: the stream ended (or a read error ended it)
    KISS_BAD_ESCAPE = -1,   // a frame was skipped: FESC followed by neither TFEND nor TFESC
    KISS_TOO_LONG = -2,     // a frame was skipped: more than KISS_MAX_FRAME de-escaped bytes
    KISS_NEED_MORE = -3,    // the block is used up: feed the next one (or end the stream)
};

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
    long long command_offset;    // stream offset of that frame's command byte
    long long fesc_offset;       // stream offset of the FESC while in KISS_IN_ESCAPE
    long long skip_offset;       // where the last skipped frame went wrong
    // The frame delivered last, exactly as it stood in the block when that is
    // how the writer puts it (one FEND, command 00, its escapes, FEND), so it
    // can be copied out as it stands; null otherwise. Valid until the next feed.
    const unsigned char *raw;
    std::size_t raw_len;
};

// kiss_reader_init: a reader at the start of a stream, with no block yet.
void kiss_reader_init(kiss_reader *reader);

// kiss_reader_resume: a reader that takes up a stream at offset in state (KISS_SEEK_FEND or KISS_OPENED), with no block yet. After it consumed a FEND at some offset a reader is in KISS_OPENED with nothing else of the stream's past in it, so one resumed just past that FEND gives what the one that read up to it would have given.
void kiss_reader_resume(kiss_reader *reader, long long offset, int state);

// kiss_reader_feed: hands the reader the stream's next len bytes (after kiss_reader_next asked for them); they must stay unchanged until the next feed.
void kiss_reader_feed(kiss_reader *reader, const unsigned char *block, std::size_t len);

// kiss_reader_end: the stream has no more blocks, for the reason given (KISS_AT_END or KISS_READ_ERROR).
void kiss_reader_end(kiss_reader *reader, int how);

// kiss_reader_next: the next frame's de-escaped bytes at buffer[0..] (never more than KISS_MAX_FRAME) and their count (>= 1); or a kiss_result. buffer must be the same area on every call (a frame straddling blocks is built up in it). After KISS_BAD_ESCAPE or KISS_TOO_LONG, skip_offset tells where: the FESC of a bad escape, the command byte of a frame too long.
int kiss_reader_next(kiss_reader *reader, unsigned char *buffer);

// kiss_reader_position: stream offset of the next byte the reader looks at (bytes consumed so far).
inline long long kiss_reader_position(const kiss_reader *reader) {
    return reader->base + static_cast<long long>(reader->pos);
}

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

// kiss_file_next: kiss_reader_next over the stream, reading blocks as needed; never KISS_NEED_MORE. The stream's error indicator tells a read error apart from the end.
int kiss_file_next(kiss_file_reader *in, unsigned char *buffer);

// write_kiss_command_frame: writes the frame (any count; none for 0 or less) with the given command byte to a stdio stream; errors show in its error indicator.
void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output);

// write_kiss_frame: write_kiss_command_frame with command 00.
void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output);

#endif
