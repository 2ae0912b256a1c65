// Batches of monitor text: the reader's results gathered line by line.
#include "textlog/batch.h"

void textlog_batch_fill(textlog_reader *r, textlog_batch *b) {
    b->count = 0;
    b->used = 0;
    for (;;) {
        // Room for the longest frame the parse may write (its address fields even when the longest taken is shorter).
        if (b->count == TEXTLOG_BATCH_ITEMS || TEXTLOG_BATCH_BYTES - b->used < KISS_LIMIT_MOST) {
            b->end = 0;
            return;
        }
        const int n = textlog_reader_next(r, b->bytes + b->used);
        if (n == TEXTLOG_NEED_MORE || n == TEXTLOG_END) {
            b->end = n;
            return;
        }
        textlog_item &item = b->items[b->count++];
        item.result = n;
        item.at = static_cast<std::uint32_t>(b->used);
        item.line_number = r->line_number;
        item.position = r->position;
        item.line = r->line;
        if (n > 0) b->used += static_cast<std::size_t>(n);
    }
}
