// Held output of the scan: two buffers, one filling while the other is
// written, and the push that writes one; runs held where they stand are
// written by the scan itself, together with the held bytes around them.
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

}  // namespace

bool output_put_run(scan_output *out, const unsigned char *bytes, std::size_t n, const unsigned char *lengths, std::size_t count) {
    while (n > SCAN_OUTPUT_BYTES - out->fill) {
        // The whole frames that fit go with what is held; the next one opens the next push.
        const std::size_t room = SCAN_OUTPUT_BYTES - out->fill;
        std::size_t take = 0;
        for (; count > 0 && take + kept_length(lengths) <= room; --count, lengths += KEPT_LENGTH_BYTES) take += kept_length(lengths);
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

namespace {

// push_pieces: writes the pieces held where they stand and the held bytes behind them, here, as one push.
bool push_pieces(scan_output *out) {
    if (out->fill > out->piece_from) out->pieces[out->piece_count++] = file_piece{out->fill_buffer + out->piece_from, out->fill - out->piece_from};
    std::size_t total = 0;
    for (std::size_t i = 0; i < out->piece_count; ++i) total += out->pieces[i].len;
    const bool ok = file_write_pieces(out->file, out->pieces, out->piece_count);
    if (!ok) {
        file_truncate(out->file, out->pushed);
        out->failed = true;
    }
    out->pushed += static_cast<long long>(total);
    out->fill = 0;
    out->piece_from = 0;
    out->piece_count = 0;
    return ok;
}

}  // namespace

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

namespace {

// push: hands what is held to a push, from the worker when behind is set and it takes it, else here.
bool push(scan_output *out, bool behind) {
    if (!output_wait(out)) return false;
    if (out->piece_count > 0) return push_pieces(out);
    if (out->fill == 0) return true;
    out->job = scan_job{out->file, out->fill_buffer, out->fill, out->pushed, false};
    out->pushed += static_cast<long long>(out->fill);
    out->fill = 0;
    if (behind && worker_start(run_push, &out->job)) {
        out->in_flight = true;
        out->fill_buffer = out->fill_buffer == out->buffers[0] ? out->buffers[1] : out->buffers[0];
        return true;
    }
    run_push(&out->job);
    if (!out->job.ok) out->failed = true;
    return !out->failed;
}

}  // namespace

bool output_push(scan_output *out) { return push(out, out->behind); }

// The scan would only wait for the push: it writes it itself, which spares
// the hand-over to the worker and back (before every question).
bool output_sync(scan_output *out) { return push(out, false); }

bool output_put_in_place(scan_output *out, const unsigned char *bytes, std::size_t n) {
    // Room for the held bytes before these, these, and the held bytes behind them at the push.
    if (out->piece_count + 3 > SCAN_OUTPUT_PIECES && !push(out, false)) return false;
    if (out->fill > out->piece_from) {
        out->pieces[out->piece_count++] = file_piece{out->fill_buffer + out->piece_from, out->fill - out->piece_from};
        out->piece_from = out->fill;
    }
    out->pieces[out->piece_count++] = file_piece{bytes, n};
    return !out->failed;
}

bool output_release(scan_output *out) {
    if (out->piece_count == 0) return !out->failed;
    const unsigned char *held = out->fill_buffer;
    const auto inside = [held](const file_piece &p) { return p.bytes >= held && p.bytes < held + SCAN_OUTPUT_BYTES; };
    std::size_t outside = 0;  // bytes of the pieces that stand outside the held bytes
    for (std::size_t i = 0; i < out->piece_count; ++i)
        if (!inside(out->pieces[i])) outside += out->pieces[i].len;
    if (outside > OUTPUT_COPY_MOST || SCAN_OUTPUT_BYTES - out->fill < outside) return push(out, false);
    // Copied in: from the last piece back, each to where it ends up, which
    // is never below where a held piece stands, so that no piece is
    // overwritten before it has moved.
    std::size_t end = out->fill + outside;
    const std::size_t tail = out->fill - out->piece_from;
    end -= tail;
    std::memmove(out->fill_buffer + end, out->fill_buffer + out->piece_from, tail);
    for (std::size_t i = out->piece_count; i-- > 0;) {
        const file_piece &p = out->pieces[i];
        end -= p.len;
        if (inside(p))
            std::memmove(out->fill_buffer + end, p.bytes, p.len);
        else
            std::memcpy(out->fill_buffer + end, p.bytes, p.len);
    }
    out->fill += outside;
    out->piece_from = 0;
    out->piece_count = 0;
    return !out->failed;
}

void output_drop(scan_output *out) {
    out->fill = 0;
    out->piece_from = 0;
    out->piece_count = 0;
}
