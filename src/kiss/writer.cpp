// KISS writer: a frame escaped into the caller's memory in one pass (the
// plain runs between C0 and DB bytes are copied whole), and, for tools, the
// same written to a stdio stream.
#include "kiss/kiss.h"

#include "kiss/bytes.h"

std::size_t kiss_escape_frame(unsigned char *out, const unsigned char *bytes, std::size_t count, unsigned char command) {
    out[0] = KISS_FEND;
    out[1] = command;
    std::size_t n = 2 + kiss_escape_run(out + 2, bytes, count);
    out[n++] = KISS_FEND;
    return n;
}

void write_kiss_command_frame(const unsigned char *bytes, int count, unsigned char command, std::FILE *output) {
    // Longer frames go out in pieces of KISS_MAX_FRAME bytes, each escaped into the same room.
    unsigned char out[KISS_FRAME_OUT_MAX];
    const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
    std::size_t n = 0;
    out[n++] = KISS_FEND;
    out[n++] = command;
    for (std::size_t i = 0; i < total;) {
        const std::size_t piece = total - i > static_cast<std::size_t>(KISS_MAX_FRAME) ? KISS_MAX_FRAME : total - i;
        n += kiss_escape_run(out + n, bytes + i, piece);
        i += piece;
        if (i < total) {
            std::fwrite(out, 1, n, output);
            n = 0;
        }
    }
    out[n++] = KISS_FEND;
    std::fwrite(out, 1, n, output);
}

void write_kiss_frame(const unsigned char *bytes, int count, std::FILE *output) {
    write_kiss_command_frame(bytes, count, 0x00, output);
}
