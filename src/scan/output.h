// Held output of the scan (private to src/scan and its tests): see scan.h.
#ifndef CALLSIFT_SCAN_OUTPUT_H
#define CALLSIFT_SCAN_OUTPUT_H

#include <cstring>

#include "platform/worker.h"
#include "scan/kept_writer.h"
#include "scan/scan.h"

static_assert(KEPT_FRAME_MOST < SCAN_OUTPUT_BYTES, "every frame fits in an empty buffer");

// output_open: a held output over file, with pushes from the worker when behind is set; false without memory for the buffers.
bool output_open(scan_output *out, std::FILE *file, bool behind);

// output_push: hands what is held to a push (waiting first for the one under way); false once a push has failed.
bool output_push(scan_output *out);

// output_sync: writes what is held, here (after the push under way, if any, is done); false once a push has failed.
bool output_sync(scan_output *out);

// output_wait: waits for the push under way, if any; false once a push has failed.
bool output_wait(scan_output *out);

// output_room: makes sure need bytes can be held (pushing first when they cannot); false once a push has failed.
inline bool output_room(scan_output *out, std::size_t need) {
    if (SCAN_OUTPUT_BYTES - out->fill >= need) return true;
    return output_push(out);
}

// output_put: holds the n bytes at bytes (room made first).
inline bool output_put(scan_output *out, const unsigned char *bytes, std::size_t n) {
    if (!output_room(out, n)) return false;
    std::memcpy(out->fill_buffer + out->fill, bytes, n);
    out->fill += n;
    return true;
}

// output_put_kept: holds the kept frame's output in format as output_put of those bytes would; most is the most output bytes of one kept frame of the scan (kept_frame_most), spare (room for them) is where it is written when the room left may not take it.
inline bool output_put_kept(scan_output *out, int format, const kept_frame &frame, unsigned char *spare, std::size_t most) {
    if (SCAN_OUTPUT_BYTES - out->fill >= most) {
        out->fill += kept_write(out->fill_buffer + out->fill, format, frame);
        return !out->failed;
    }
    return output_put(out, spare, kept_write(spare, format, frame));
}

// output_put_run: holds a run of count kept frames (their n output bytes at bytes, their lengths at lengths, as kept_writer.h lays a run out) as output_put of each frame in turn would: a frame that does not fit in the room left opens the next push.
bool output_put_run(scan_output *out, const unsigned char *bytes, std::size_t n, const unsigned char *lengths, std::size_t count);

// output_put_in_place: holds the n bytes at bytes where they stand, after what is held: the next push writes them in turn, from there, so they must stay as they are until a push (output_push, output_sync, output_release) has written them; false once a push has failed.
bool output_put_in_place(scan_output *out, const unsigned char *bytes, std::size_t n);

// Runs held where they stand that come to at most this many bytes are copied into the held bytes at a release, when
// they fit: a small output stays held to the end (and is written by scan_close), as it would be without them.
constexpr std::size_t OUTPUT_COPY_MOST = 65536;

// output_release: before the memory of what is held where it stands (output_put_in_place) changes: copies it into the held bytes when it is small (OUTPUT_COPY_MOST) and fits, else writes what is held, here; false once a push has failed.
bool output_release(scan_output *out);

// output_drop: lets go of everything held (a caught signal ends the scan): nothing of it is written.
void output_drop(scan_output *out);

// output_holds: true when some kept frame is held and not yet pushed.
inline bool output_holds(const scan_output *out) { return out->fill > 0 || out->piece_count > 0; }

#endif
