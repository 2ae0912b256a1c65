// Held output of the scan: two buffers, one filling while the other is
// written, and the push that writes one.
#include "scan/output.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/worker.h"

namespace {

// run_push: writes a job's bytes; a push that fails part way is cut back to
// where it began, so that the file never ends inside a frame.
void run_push(void *arg) {
    scan_job *job = static_cast<scan_job *>(arg);
    job->ok = file_write_all(job->file, job->bytes, job->len);
    if (!job->ok) file_truncate(job->file, job->at);
}

// whole_frames: the bytes of the whole frames at the start of bytes (n of
// them, whole frames of format) that fit in room (less than n).
std::size_t whole_frames(const unsigned char *bytes, std::size_t n, std::size_t room, int format) {
    if (format == FORMAT_PCAP) {
        // A record: 16 bytes of head, its length little-endian at 8, the frame.
        std::size_t at = 0;
        while (at + 16 <= n) {
            const unsigned char *len = bytes + at + 8;
            const std::size_t next = at + 16 + (len[0] | len[1] << 8 | len[2] << 16 | static_cast<std::size_t>(len[3]) << 24);
            if (next > room) break;
            at = next;
        }
        return at;
    }
    // A KISS frame ends with the C0 that another C0 opening the next one
    // follows (C0 00 41 C0 C0 00 42 C0: the first ends at the fourth byte),
    // as no frame holds C0 between its two; a monitor line ends with its line feed.
    for (std::size_t end = room; end > 0; --end) {
        if (format == FORMAT_TEXT ? bytes[end - 1] == '\n' : bytes[end - 1] == 0xC0 && bytes[end] == 0xC0) return end;
    }
    return 0;
}

}  // namespace

bool output_put_frames(scan_output *out, const unsigned char *bytes, std::size_t n, int format) {
    while (n > SCAN_OUTPUT_BYTES - out->fill) {
        const std::size_t room = SCAN_OUTPUT_BYTES - out->fill;
        std::size_t take = whole_frames(bytes, n, room, format);
        if (take == 0 && out->fill == 0) take = room;  // not met: every frame is far smaller than the buffer
        std::memcpy(out->fill_buffer + out->fill, bytes, take);
        out->fill += take;
        bytes += take;
        n -= take;
        if (!output_push(out)) return false;
    }
    std::memcpy(out->fill_buffer + out->fill, bytes, n);
    out->fill += n;
    return true;
}

bool output_open(scan_output *out, std::FILE *file, bool behind) {
    std::memset(out, 0, sizeof *out);
    out->file = file;
    out->behind = behind;
    out->buffers[0] = static_cast<unsigned char *>(std::malloc(SCAN_OUTPUT_BYTES));
    out->buffers[1] = behind ? static_cast<unsigned char *>(std::malloc(SCAN_OUTPUT_BYTES)) : nullptr;
    if (out->buffers[0] == nullptr || (behind && out->buffers[1] == nullptr)) {
        std::free(out->buffers[0]);
        std::free(out->buffers[1]);
        out->buffers[0] = out->buffers[1] = nullptr;
        return false;
    }
    out->fill_buffer = out->buffers[0];
    return true;
}

bool output_wait(scan_output *out) {
    if (out->in_flight) {
        worker_wait();
        out->in_flight = false;
        if (!out->job.ok) out->failed = true;
    }
    return !out->failed;
}

bool output_push(scan_output *out) {
    if (!output_wait(out)) return false;
    if (out->fill == 0) return true;
    out->job = scan_job{out->file, out->fill_buffer, out->fill, out->pushed, false};
    out->pushed += static_cast<long long>(out->fill);
    out->fill = 0;
    if (out->behind && worker_start(run_push, &out->job)) {
        out->in_flight = true;
        out->fill_buffer = out->fill_buffer == out->buffers[0] ? out->buffers[1] : out->buffers[0];
        return true;
    }
    run_push(&out->job);
    if (!out->job.ok) out->failed = true;
    return !out->failed;
}

bool output_sync(scan_output *out) { return output_push(out) && output_wait(out); }
