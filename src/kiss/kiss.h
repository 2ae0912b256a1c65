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
// Damaged frames are passed over and reported to the caller, which words the
// message; the reader itself prints nothing:
//   C0 00 41 DB 41 C0 C0 00 42 C0  ->  bad escape at offset 3, frame 42
// After a bad escape the rest of the frame up to the next FEND is passed over
// and that FEND opens the next frame (when the byte after FESC is itself FEND,
// that one opens it). A frame of more than KISS_MAX_FRAME de-escaped bytes is
// passed over the same way; nothing is ever stored past KISS_MAX_FRAME bytes.
// A frame gets at most one report, for the problem met first in reading order.
// An empty frame (command byte, then FEND) is passed over silently. The last
// frame of a stream that ends without its closing FEND is still delivered.
//
// The reader takes the stream in blocks of KISS_READ_BLOCK bytes into a buffer
// of its own, so it keeps state between calls: the stream it is reading, the
// unread rest of the block, and whether the last FEND opened a frame. It reads
// one stream at a time: a call with a different FILE* than the previous call
// starts over as kiss_reader_reset() does (the unread rest of the old stream's
// block is dropped). Call kiss_reader_reset() before reading a stream again
// from its start, or a new stream that may sit at the old one's address.
// A block read waits for a whole block or the end of the stream, so from a
// pipe frames arrive in batches. Frames complete in the bytes read before a
// read error are still delivered; the stream's error indicator is then set.
//
// Frames are written as C0 00 <escaped bytes> C0, whatever command byte they
// came with; a frame of up to KISS_MAX_FRAME bytes goes to the stream in one
// write, through the stream's own buffer, so failures show in its error
// indicator as with any stdio write.
//
// A stream can instead be held (kiss_writer_hold): its frames collect in the
// writer's own buffer of KISS_HOLD_BUFFER bytes and go to the stream in a few
// large writes: when the buffer is full, whenever the reader is about to take
// its next block from its stream, and at kiss_writer_flush. The stream then
// sees the same bytes in the same order, and at each of those points its error
// indicator is as frame-by-frame writes into an 8096-byte stream buffer would
// have left it; kiss_writer_flush tells whether such a run would have stopped
// before the frame the reader delivered last. When a failure shows that way
// before a block is read, the reader reads no further and returns KISS_END.
// Holding is for runs in which nothing happens between frames that the user
// could see (no questions); what is held goes to the stream at exit too.
//
// A held stream can also be written behind (kiss_writer_behind): when the
// reader's stream is a regular file, what is held at a block read goes to
// the stream from a worker thread while the reader reads and scans the next
// block. The push is waited for at the next block read, at kiss_writer_flush
// and when holding ends, and only from then on does its failure show
// (kiss_output_failed): when the push shows that a scan pushing first would
// have stopped before the read that followed it, that read is taken back
// (the stream is put back where it was and its error indicator cleared), the
// reader delivers nothing more, and kiss_writer_flush says
// KISS_PUSH_FAILED_BEFORE. So the output's bytes, the input's position and
// indicators, and what a caller that stops at the first failure it is told of
// gets to see are those of a run that pushes first. The reader's stream must
// stay open until holding ends or the stream was flushed.
//
// A frame written from the buffer the reader has just filled, with command
// byte 00 and nothing read since, is taken as it stood in the input when that
// is exactly how the writer would put it (C0 00 <escaped bytes> C0): the
// caller must not have changed the buffer in between.
#ifndef CALLSIFT_KISS_H
#define CALLSIFT_KISS_H

#include <cstdio>

constexpr unsigned char KISS_FEND = 0xC0;   // frame end: opens and closes a frame
constexpr unsigned char KISS_FESC = 0xDB;   // frame escape
constexpr unsigned char KISS_TFEND = 0xDC;  // after FESC: a frame byte C0
constexpr unsigned char KISS_TFESC = 0xDD;  // after FESC: a frame byte DB

constexpr int KISS_MAX_FRAME = 500;      // room in the frame buffer; longer frames are skipped
constexpr int KISS_READ_BLOCK = 65536;   // bytes the reader takes from the stream at a time
constexpr int KISS_HOLD_BUFFER = 262144; // bytes the writer holds for a held stream

// The reader and writer look at 32 bytes a step where the processor has AVX2
// (looked up at the first frame), else at 16; tests turn this off to run the
// 16-byte form on any machine and compare.
extern bool kiss_wide_scan_enabled;

// Results of read_kiss_frame other than a frame's byte count.
enum kiss_result {
    KISS_END = 0,           // no more frames: end of input or a read error
    KISS_BAD_ESCAPE = -1,   // a frame was skipped: FESC followed by neither TFEND nor TFESC
    KISS_TOO_LONG = -2,     // a frame was skipped: more than KISS_MAX_FRAME de-escaped bytes
};

// Results of kiss_writer_flush.
enum kiss_push_result {
    KISS_PUSHED = 0,               // nothing failed, or nothing was held
    KISS_PUSH_FAILED_LAST = 1,     // the write failed in the bytes of the frame the reader delivered last
    KISS_PUSH_FAILED_BEFORE = 2,   // the write failed in frames before it: a frame-by-frame run would have stopped earlier
};

// kiss_reader_reset: forget all reading state (stream, unread block, frame state); the next call starts a new stream at offset 0.
void kiss_reader_reset();

// read_kiss_frame: stores the next frame's de-escaped bytes at buffer[0..] (never more than KISS_MAX_FRAME) and returns their count (>= 1); returns KISS_END at end of input or on a read error (the stream's error indicator tells which; a frame or an escape cut short by a read error is dropped without a report), and keeps returning it; returns a negative kiss_result when a damaged frame was passed over (kiss_skip_offset() tells where). Empty frames are passed over silently.
int read_kiss_frame(unsigned char *buffer, std::FILE *input);

// kiss_skip_offset: 0-based input offset for the last skip: the FESC byte of a bad escape, or the command byte of a frame too long.
long long kiss_skip_offset();

// write_kiss_frame: writes C0 00, the count bytes escaped, C0 to output (C0 00 C0 for a count of 0 or less); errors show in the stream's error indicator.
void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output);

// kiss_reader_position: input offset of the next byte the reader looks at (bytes consumed so far).
long long kiss_reader_position();

// kiss_reader_peek: where the next frame's bytes seem to start in the reader's block (behind the FENDs and the command byte), when at least count bytes follow there; else null. The bytes are raw: escapes are not undone and the frame may turn out damaged. Only a hint, e.g. to have memory fetched ahead.
const unsigned char *kiss_reader_peek(int count);

// kiss_writer_hold: holds frames written to output from now on (see above); null stops holding after handing over what is held. One stream at a time.
void kiss_writer_hold(std::FILE *output);

// kiss_writer_flush: hands what is held for output to it; a kiss_push_result (KISS_PUSHED for a stream that is not held).
int kiss_writer_flush(std::FILE *output);

// kiss_writer_behind: with on set, the held stream is written behind (see above) until holding ends; 0 turns it off. Only for a stream being held.
void kiss_writer_behind(int on);

// kiss_output_failed: the output's error indicator as far as it can be known: 0 while a push to it is with the worker.
int kiss_output_failed(std::FILE *output);

// write_kiss_command_frame: as write_kiss_frame with the given command byte instead of 00 (e.g. 0x10 for data on port 1); command must not be C0, which would read back as a FEND.
void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output);

#endif
