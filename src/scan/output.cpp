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
