// Byte scan of the KISS codec (private to src/kiss and its tests): the
// search for C0 and DB bytes, with the plain runs between them copied as it
// goes, and the reader's fast path for a frame that lies whole in its block.
// Nothing outside the bytes given is ever read or written.
#ifndef CALLSIFT_KISS_BYTES_H
#define CALLSIFT_KISS_BYTES_H

#include <cstddef>

#include "kiss/kiss.h"


// kiss_copy_plain: the number of bytes before the first C0 or DB among the n at src (n when there is none); when that number is at most room, those bytes are copied to dst. dst[0..room) may be written beyond them; nothing past it.
std::size_t kiss_copy_plain(unsigned char *dst, std::size_t room, const unsigned char *src, std::size_t n);

// kiss_escape_run: writes the count bytes at bytes escaped at out (room for 2 * count); returns the bytes written.
std::size_t kiss_escape_run(unsigned char *out, const unsigned char *bytes, std::size_t count);

// kiss_frame_in_block: a reader standing after a FEND takes the next frame when it lies whole in its block with room behind it: its bytes go to buffer, its count is returned, the reader stands behind its closing FEND and raw is set when the frame stood as the writer puts it. 0, with the reader unmoved, for anything else (empty, too long or damaged frames, the block's end near); buffer may have been written.
int kiss_frame_in_block(kiss_reader *r, unsigned char *buffer);

#endif
