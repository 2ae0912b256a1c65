// Batches of monitor text: the frames and problems of the lines a reader
// reads, in line order, with what each line said, held together so that one
// thread can read the lines of a block while another takes those of the
// block before. A batch holds up to TEXTLOG_BATCH_ITEMS lines and
// TEXTLOG_BATCH_BYTES bytes of frames; a block with more lines is read on
// into the next batch, from where the reader stands.
//
//   lines of the block      batch
//   A>B:one                 item 1: frame of 16 bytes at 0, line 1
//   no arrow                item 2: TEXTLOG_NO_ARROW, line 2
//   (empty)                 (passed over: no item)
//   A>B:two                 item 3: frame of 16 bytes at 16, line 4
#ifndef CALLSIFT_TEXTLOG_BATCH_H
#define CALLSIFT_TEXTLOG_BATCH_H

#include <cstddef>
#include <cstdint>

#include "textlog/textlog.h"

constexpr std::size_t TEXTLOG_BATCH_ITEMS = 16384;
constexpr std::size_t TEXTLOG_BATCH_BYTES = 2048 * 1024;
static_assert(TEXTLOG_BATCH_BYTES >= KISS_LIMIT_MOST, "a batch takes the longest frame");

// One line that gave a frame or a problem.
struct textlog_item {
    int result;                        // the frame's byte count, or a problem (a textlog_result below TEXTLOG_END)
    std::uint32_t at;                  // a frame: where its bytes start in the batch's bytes
    unsigned long long line_number;    // the line's number (1-based)
    long long position;                // input bytes taken once the line was read
    textlog_line line;                 // what the line said (time, port, a bad callsign)
};

struct textlog_batch {
    textlog_item items[TEXTLOG_BATCH_ITEMS];
    std::size_t count;                 // items held
    unsigned char bytes[TEXTLOG_BATCH_BYTES];
    std::size_t used;                  // bytes of frames held
    int end;                           // what ended the batch: TEXTLOG_NEED_MORE (the block is read to its end), TEXTLOG_END (the input), or 0 (the batch is full; the block has more)
};

// textlog_batch_fill: the next lines of r into b (what b held before is dropped), until the reader needs the next block, the input ends or b is full; b->end says which.
void textlog_batch_fill(textlog_reader *r, textlog_batch *b);

#endif
