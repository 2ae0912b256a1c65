// The scan loop: blocks of the input through the KISS reader, each frame
// through the decision, kept frames into the held output.
#include "scan/scan.h"

#include <cstdlib>

#include "ask/ask.h"
#include "kiss/kiss.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/signals.h"
#include "rules/rules.h"
#include "scan/output.h"

namespace {

// Benchmark builds turn single speed mechanisms off to measure what each gains.
#if defined(CALLSIFT_OFF_WORKER)
constexpr bool use_worker = false;
#else
constexpr bool use_worker = true;
#endif
#if defined(CALLSIFT_OFF_RAW_COPY)
constexpr bool use_raw_copy = false;
#else
constexpr bool use_raw_copy = true;
#endif

// The state of one scan: the input side, the frame in hand and the counts.
struct scan_state {
    std::FILE *input;
    kiss_reader reader;
    unsigned char block[SCAN_READ_BYTES];
    unsigned char frame[KISS_MAX_FRAME];
    scan_output *out;
    scan_report *report;
    bool progress;
};

// keep: holds the frame in hand for the output, as it stood in the input when it stood as the writer puts it; false once a push has failed.
inline bool keep(scan_state *s, int count) {
    ++s->report->kept;
    scan_output *out = s->out;
    if (use_raw_copy && s->reader.raw != nullptr) return output_put(out, s->reader.raw, s->reader.raw_len);
    if (!output_room(out, KISS_FRAME_OUT_MAX)) return false;
    out->fill += kiss_escape_frame(out->fill_buffer + out->fill, s->frame, static_cast<std::size_t>(count), 0x00);
    return true;
}

// stop_for_signal: a caught signal ends the run: the push under way is finished, the line wiped, and the signal takes its course.
[[noreturn]] void stop_for_signal(scan_state *s, int sig) {
    output_wait(s->out);
    progress_end();
    signals_catch_end();
    signals_die(sig);
}

// refill: feeds the reader the next block of input, or tells it the input has ended.
void refill(scan_state *s) {
    for (;;) {
        if (const int sig = signals_caught()) stop_for_signal(s, sig);
        const long long got = file_read(s->input, s->block, sizeof s->block);
        if (got == FILE_READ_INTERRUPTED) continue;  // the signal, if it was one of ours, is seen above
        if (got > 0) {
            kiss_reader_feed(&s->reader, s->block, static_cast<std::size_t>(got));
            return;
        }
        if (got == FILE_READ_ERROR) s->report->read_failed = 1;
        kiss_reader_end(&s->reader, got == FILE_READ_ERROR ? KISS_READ_ERROR : KISS_AT_END);
        return;
    }
}

// report_skip: the line for a damaged frame passed over.
void report_skip(scan_state *s, int why) {
    ++s->report->skipped;
    progress_clear();
    if (why == KISS_BAD_ESCAPE)
        std::fprintf(stderr, "Bad escape at offset %lld; frame skipped.\n", s->reader.skip_offset);
    else
        std::fprintf(stderr, "Frame at offset %lld is longer than 500 bytes; frame skipped.\n", s->reader.skip_offset);
}

// act_on: carries out the verdict for the frame in hand (asking and learning
// for ask); false when the scan is to stop (a q answer or a failed push).
bool act_on(scan_state *s, int action, int count, const pair_texts &texts) {
    if (action == ACTION_KEEP) return keep(s, count);
    if (action == ACTION_DISCARD) {
        ++s->report->discarded;
        return true;
    }
    progress_clear();
    if (action != ACTION_ASK) {
        std::fprintf(stderr, "Internal error: bogus action in act_on.\n");
        std::exit(1);
    }
    // The user decides with every frame kept so far in the file.
    if (!output_sync(s->out)) return false;
    if (const int sig = signals_caught()) stop_for_signal(s, sig);
    ++s->report->questions;
    const pair_answer answer = ask_pair(texts.from_text, texts.to_text);
    if (answer.quit) {
        s->report->end = SCAN_QUIT;
        return false;
    }
    learn_scoped_answer(answer.action, answer.scope, texts.from_text, texts.to_text);
    return act_on(s, answer.action, count, texts);
}

}  // namespace

void scan_run(std::FILE *input, std::FILE *output, scan_output *out, scan_report *report) {
    *report = scan_report{};
    scan_state *s = static_cast<scan_state *>(std::malloc(sizeof(scan_state)));
    const bool behind = use_worker && file_is_regular(input);
    if (s == nullptr || !output_open(out, output, behind)) {
        std::fprintf(stderr, "Out of memory for the scan.\n");
        std::exit(1);
    }
    s->input = input;
    kiss_reader_init(&s->reader);
    s->out = out;
    s->report = report;
    signals_catch_begin();  // before the first draw, so that no signal leaves the line behind
    s->progress = progress_begin(input) != 0;
    for (;;) {
        const int count = kiss_reader_next(&s->reader, s->frame);
        if (count > 0) {
            // The progress line looks at the clock once every 1024 frames (some 100 KB).
            if ((++report->frames & 1023u) == 0 && s->progress) progress_update(kiss_reader_position(&s->reader));
            pair_texts texts;
            const int action = process_frame(s->frame, count, &texts);
            if (action == ACTION_KEEP) {
                if (!keep(s, count)) break;
            } else if (!act_on(s, action, count, texts)) {
                break;
            }
        } else if (count == KISS_NEED_MORE) {
            refill(s);
        } else if (count == KISS_END) {
            break;
        } else {
            report_skip(s, count);
        }
    }
    // The push under way is waited for; what is still held is left to scan_close.
    output_wait(out);
    report->write_failed = out->failed ? 1 : 0;
    progress_end();
    signals_catch_end();
    if (const int sig = signals_caught()) signals_die(sig);
    std::free(s);
}

int scan_close(scan_output *out) {
    bool ok = true;
    if (out->fill > 0 && !out->failed) {
        ok = file_write_all(out->file, out->fill_buffer, out->fill);
        if (!ok) file_truncate(out->file, out->pushed);
    }
    if (std::fclose(out->file) != 0) ok = false;
    std::free(out->buffers[0]);
    std::free(out->buffers[1]);
    out->buffers[0] = out->buffers[1] = out->fill_buffer = nullptr;
    out->fill = 0;
    return ok ? 0 : -1;
}
