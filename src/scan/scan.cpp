// The scan loop: blocks of the input through the KISS or capture reader,
// each frame through the decision, kept frames into the held output in the
// format asked for.
#include "scan/scan.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ask/ask.h"
#include "capture/capture.h"
#include "capture/parts.h"
#include "dupes/dupes.h"
#include "kiss/kiss.h"
#include "platform/errors_held.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/signals.h"
#include "rules/rules.h"
#include "scan/ahead.h"
#include "scan/kept_writer.h"
#include "scan/output.h"
#include "scan/rounds.h"
#include "scan/slices.h"
#include "textlog/batch.h"
#include "textlog/textlog.h"
#include "timefmt/timefmt.h"

namespace {

// Benchmark builds turn single speed mechanisms off to measure what each gains.
#if defined(CALLSIFT_OFF_WORKER)
constexpr bool use_worker = false;
#else
constexpr bool use_worker = true;
#endif
#if defined(CALLSIFT_OFF_SLICES)
constexpr bool use_slices = false;
#else
constexpr bool use_slices = true;
#endif
// The lanes' runs of kept frames are written from the lanes' events where they stand, not copied into the held bytes first.
#if defined(CALLSIFT_OFF_IN_PLACE)
constexpr bool runs_in_place = false;
#else
constexpr bool runs_in_place = true;
#endif
#if defined(CALLSIFT_OFF_TEXT_AHEAD)
constexpr bool use_text_ahead = false;
#else
constexpr bool use_text_ahead = true;
#endif

// The scan's limits are the KISS reader's, and the capture reader takes frames within the same bounds.
static_assert(SCAN_MAX_FRAME == KISS_MAX_FRAME && SCAN_MAX_FRAME_LEAST == KISS_LIMIT_LEAST && SCAN_MAX_FRAME_MOST == KISS_LIMIT_MOST,
              "the scan's limits");
static_assert(KISS_MIN_FRAME == CAPTURE_MIN_FRAME && KISS_MAX_FRAME == CAPTURE_MAX_FRAME && KISS_LIMIT_MOST == CAPTURE_FRAME_ROOM,
              "the readers' bounds");

// An input of monitor text, told by its content as the captures are.
constexpr int INPUT_TEXT = INPUT_PCAPNG + 1;

// The state of one scan: the input side, the frame in hand and the counts.
struct scan_state {
    std::FILE *input;
    int input_format;           // a capture_input, or INPUT_TEXT
    kiss_reader reader;         // for a KISS log
    capture_reader *capture;    // for a capture (large: taken only then)
    textlog_reader *text;       // for monitor text (taken only then)
    bool text_ahead;            // the text is read a block ahead on a lane: its position is text_position, not the reader's
    long long text_position;    // then: input bytes taken up to the line in hand
    capture_stamp stamp;        // the capture record's stamp of the frame in hand
    long long consumed;         // bytes fed to the capture reader
    int output_format;          // a scan_format
    int max_frame;              // the longest frame taken
    std::size_t frame_most;     // the most output bytes of one kept frame (kept_frame_most)
    unsigned char block[SCAN_READ_BYTES];
    unsigned char frame[KISS_LIMIT_MOST];
    unsigned char spare[KEPT_FRAME_MOST + SCAN_LINE_PREFIX_MOST];  // a kept frame's output bytes when they open the next push
    scan_output *out;
    scan_report *report;
    rule_set *rules;            // the answers learned go here
    decider *judge;             // the scan's own decider
    scan_settings settings;
    bool progress;
    bool live;                  // the input is no regular file: a pipe or terminal that may wait for its bytes
    long long origin;           // file offset of the input's first byte (the prefix read already included), or -1 when the input has none
    unsigned long long drawn;   // slices: frames decided when the progress line was last looked at
    const scan_extras *extras;  // null when nothing beyond the filter is asked for
    int port;                   // the KISS port of the frame in hand (its command byte's high nibble)
    unsigned char command;      // the KISS command byte of the frame in hand (00 for a link-type-3 capture)
};

// line_prefix: the time and port in front of a monitor line, as the extras ask, at to; returns its length.
std::size_t line_prefix(const scan_state *s, char *to) {
    std::size_t n = 0;
    if (s->extras->time_format) {
        if (s->stamp.present)
            n = timefmt_format(to, TIMEFMT_TEXT_MAX, s->extras->time_format, capture_stamp_us(s->stamp));
        else
            to[n++] = '-';
        to[n++] = ' ';
    }
    if (s->extras->ports) n += static_cast<std::size_t>(std::snprintf(to + n, 8, "[%d] ", s->port & 15));
    return n;
}

// keep: holds the frame in hand for the output (kept_writer.h); a frame goes
// to the held bytes when the room left takes it whole, else it opens the next
// push (wherever it comes from, so pushes end at the same frames on every
// path). False once a push has failed.
inline bool keep(scan_state *s, int count) {
    ++s->report->kept;
    const kept_frame frame{s->frame, count, s->reader.raw, s->reader.raw_len, s->stamp, s->command};
    if (s->extras && (s->extras->time_format || s->extras->ports) && s->output_format == FORMAT_TEXT) {
        char *line = reinterpret_cast<char *>(s->spare);
        std::size_t len = line_prefix(s, line);
        len += monitor_line(line + len, monitor_line_max(static_cast<std::size_t>(count)), s->frame, count);
        return output_put(s->out, s->spare, len) && !s->out->failed;
    }
    return output_put_kept(s->out, s->output_format, frame, s->spare, s->frame_most);
}

// stop_for_signal: a caught signal ends the scan: noted in the report; the scan stops where it stands.
void stop_for_signal(scan_state *s, int sig) {
    s->report->end = SCAN_SIGNAL;
    s->report->signal = sig;
}

// stopped_by_signal: true once a caught signal has ended the scan.
bool stopped_by_signal(const scan_state *s) { return s->report->end == SCAN_SIGNAL; }

// read_into: the next bytes of input into to (room n): their count, 0 at
// the end or on a read error (noted in the report). A caught signal ends the
// scan here (0, the report says so). When a live input has nothing to read
// yet, what is held (kept frames, reports) is pushed before the read waits,
// so both come out as they arrive (a failed push is seen by the caller).
std::size_t read_into(scan_state *s, unsigned char *to, std::size_t n) {
    for (;;) {
        if (const int sig = signals_caught()) {
            stop_for_signal(s, sig);
            return 0;
        }
        const bool frames_held = output_holds(s->out) && !s->out->failed;
        if (s->live && (frames_held || errors_held() > 0) && file_would_wait(s->input)) {
            errors_push();  // the reports too show as their frames arrive
            if (frames_held) output_sync(s->out);
            continue;  // a signal that came during the push is seen before the read waits
        }
        const long long got = file_read(s->input, to, n);
        if (got == FILE_READ_INTERRUPTED) continue;  // the signal, if it was one of ours, is seen above
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == FILE_READ_ERROR) s->report->read_failed = 1;
        return 0;
    }
}

// read_block: read_into the block from offset from.
std::size_t read_block(scan_state *s, std::size_t from) { return read_into(s, s->block + from, sizeof s->block - from); }

// feed: hands the reader the len bytes in the block; len 0 tells it the input has ended.
void feed(scan_state *s, std::size_t len) {
    if (s->input_format == INPUT_KISS) {
        if (len > 0)
            kiss_reader_feed(&s->reader, s->block, len);
        else
            kiss_reader_end(&s->reader, s->report->read_failed ? KISS_READ_ERROR : KISS_AT_END);
        return;
    }
    if (s->input_format == INPUT_TEXT) {
        if (len > 0)
            textlog_reader_feed(s->text, s->block, len);
        else
            textlog_reader_end(s->text);
        return;
    }
    s->consumed += static_cast<long long>(len);
    capture_reader_feed(s->capture, s->block, len, len == 0);
}

// start: reads the first bytes (after those read already), enough to tell the input's format, and feeds them to its reader.
void start(scan_state *s) {
    std::size_t have = 0;
    bool ended = false;
    if (s->extras && s->extras->prefix_len > 0) {
        have = s->extras->prefix_len < sizeof s->block ? s->extras->prefix_len : sizeof s->block;
        std::memcpy(s->block, s->extras->prefix, have);
    }
    while (have < CAPTURE_DETECT_BYTES) {
        const std::size_t got = read_block(s, have);
        if (got == 0) {
            ended = true;
            break;
        }
        have += got;
    }
    if (stopped_by_signal(s)) return;
    s->input_format = capture_detect(s->block, have);
    if (s->input_format == INPUT_KISS) {
        // Monitor text, when its first line says so (it may take more bytes to tell).
        int text = textlog_detect(s->block, have, ended);
        while (text < 0) {
            const std::size_t got = read_block(s, have);
            if (stopped_by_signal(s)) return;
            if (got == 0) ended = true;
            have += got;
            text = textlog_detect(s->block, have, ended);
        }
        if (text == 1) {
            s->text = static_cast<textlog_reader *>(std::malloc(sizeof(textlog_reader)));
            if (s->text == nullptr) {
                std::fprintf(stderr, "Out of memory for the scan.\n");
                std::exit(1);
            }
            textlog_reader_init(s->text, s->max_frame);
            s->input_format = INPUT_TEXT;
            if (have > 0) textlog_reader_feed(s->text, s->block, have);
            if (ended) textlog_reader_end(s->text);
            s->report->kiss_log = false;
            s->report->empty = false;
            return;
        }
    }
    s->report->kiss_log = s->input_format == INPUT_KISS;
    s->report->empty = have == 0 && !s->report->read_failed;
    if (s->input_format != INPUT_KISS) {
        s->capture = static_cast<capture_reader *>(std::malloc(sizeof(capture_reader)));
        if (s->capture == nullptr) {
            std::fprintf(stderr, "Out of memory for the scan.\n");
            std::exit(1);
        }
        capture_reader_init(s->capture);
        capture_reader_limit(s->capture, s->max_frame);
    }
    if (s->input_format == INPUT_KISS) {
        if (have > 0) kiss_reader_feed(&s->reader, s->block, have);
        if (ended) kiss_reader_end(&s->reader, s->report->read_failed ? KISS_READ_ERROR : KISS_AT_END);
        return;
    }
    s->consumed = static_cast<long long>(have);
    capture_reader_feed(s->capture, s->block, have, ended);
}

// refill: feeds the reader the next block of input, or tells it the input has ended.
void refill(scan_state *s) {
    const std::size_t got = read_block(s, 0);
    if (stopped_by_signal(s)) return;
    if (got == 0 && s->report->read_failed && s->input_format != INPUT_KISS) {
        // A read error ends a capture where it is, with no report for what it
        // cut short: the KISS reader, ended by the error, gives the end.
        s->input_format = INPUT_KISS;
        kiss_reader_end(&s->reader, KISS_READ_ERROR);
        return;
    }
    feed(s, got);
}

// position: bytes of input taken so far, for the progress line.
long long position(const scan_state *s) {
    if (s->input_format == INPUT_TEXT) return s->text_ahead ? s->text_position : s->text->position;
    return s->input_format == INPUT_KISS ? kiss_reader_position(&s->reader) : s->consumed;
}

// report_skip: the report of a frame passed over (a kiss_is_skip result) at offset, whose command byte was command.
void report_skip(scan_state *s, int why, long long offset, unsigned char command) {
    ++s->report->skipped;
    char text[160];
    kiss_skip_text(text, sizeof text, why, offset, command, s->max_frame);
    errors_hold("%s", text);
}

// report_problem: the report of a capture record passed over, or of the problem that ended the capture (a capture_result), at offset.
void report_problem(scan_state *s, int problem, long long offset) {
    ++s->report->skipped;
    if (const char *text = capture_problem_text(problem)) {
        errors_hold(text, offset);
        errors_hold("\n");
    }
}

// kiss_skip_of: the KISS reader's skip that a capture problem about a frame is worded as; 0 for the others.
int kiss_skip_of(int problem) {
    switch (problem) {
    case CAPTURE_TOO_LONG: return KISS_TOO_LONG;
    case CAPTURE_TOO_SHORT: return KISS_TOO_SHORT;
    case CAPTURE_NOT_DATA: return KISS_NOT_DATA;
    default: return 0;
    }
}

// next_frame: the next frame's byte count (its command byte and port noted), KISS_NEED_MORE, KISS_END, or a skip (negative), whose report is printed here.
int next_frame(scan_state *s) {
    if (s->input_format == INPUT_KISS) {
        const int n = kiss_reader_next(&s->reader, s->frame);
        if (n > 0) {
            s->command = s->reader.command;
            s->port = s->command >> 4;
        } else if (kiss_is_skip(n)) {
            report_skip(s, n, s->reader.skip_offset, s->reader.command);
        }
        return n;
    }
    if (s->input_format == INPUT_TEXT) {
        const int n = textlog_reader_next(s->text, s->frame);
        if (n > 0) {
            s->stamp = s->text->line.stamp;
            s->port = s->text->line.port;
            s->command = static_cast<unsigned char>(s->port << 4);
            return n;
        }
        if (n == TEXTLOG_NEED_MORE) return KISS_NEED_MORE;
        if (n == TEXTLOG_END) return KISS_END;
        ++s->report->skipped;
        char text[160];
        if (textlog_report(text, sizeof text, n, s->text->line_number, &s->text->line, s->max_frame) > 0)
            errors_hold("%s\n", text);
        return KISS_BAD_ESCAPE;  // a skip, reported
    }
    const int n = capture_reader_next(s->capture, s->frame, &s->stamp);
    if (n > 0) {
        s->command = s->capture->command;
        s->port = s->command >> 4;
        return n;
    }
    if (n == CAPTURE_NEED_MORE) return KISS_NEED_MORE;
    if (n == CAPTURE_END) return KISS_END;
    if (const int why = kiss_skip_of(n)) {
        report_skip(s, why, capture_reader_problem_offset(s->capture), s->capture->command);
        return why;
    }
    report_problem(s, n, capture_reader_problem_offset(s->capture));
    return KISS_BAD_ESCAPE;  // a skip, reported
}

// act_on: carries out the verdict for the frame in hand (asking and learning
// for ask); false when the scan is to stop (a q answer or a failed push).
bool act_on(scan_state *s, int action, int count, const pair_texts &texts) {
    if (action == ACTION_KEEP) return keep(s, count);
    if (action == ACTION_DISCARD) {
        ++s->report->discarded;
        return true;
    }
    // The user sees every report of the frames before this one first.
    errors_push();
    progress_clear();
    if (action != ACTION_ASK) {
        std::fprintf(stderr, "Internal error: bogus action in act_on.\n");
        std::exit(1);
    }
    // The user decides with every frame kept so far in the file.
    if (!output_sync(s->out)) return false;
    if (const int sig = signals_caught()) {
        stop_for_signal(s, sig);
        return false;
    }
    ++s->report->questions;
    const pair_answer answer = ask_pair(texts.from_text, texts.to_text);
    if (answer.stopped == ASK_SIGNAL) {
        stop_for_signal(s, signals_caught());
        return false;
    }
    if (answer.stopped == ASK_NO_KEY) {
        s->report->end = SCAN_ABORTED;
        return false;
    }
    if (answer.quit) {
        s->report->end = SCAN_QUIT;
        return false;
    }
    rule_set_learn(s->rules, answer.action, answer.scope, texts.from_text, texts.to_text);
    decider_catch_up(s->judge);
    return act_on(s, answer.action, count, texts);
}

// decide: the verdict for the frame in hand by the scan's decider, a rest answer's pair noted when the rule set asks for it.
inline int decide(scan_state *s, int count, pair_texts *texts) {
    const verdict v = decide_frame(s->judge, s->frame, count, frame_info{s->port}, texts);
    if (v.by == BY_REST_ANSWER) note_rest_verdict(s->rules, s->judge, v, *texts);
    return v.action;
}

// slice_lanes: how many lanes take slices for this scan (0: none; the scan reads the input itself).
int slice_lanes(const scan_state *s) {
    if (!use_slices) return 0;
    // A pcap input is cut at record heads found by their chains, which a read-ahead does not keep.
    if (s->input_format != INPUT_KISS && (s->input_format != INPUT_PCAP || s->origin < 0 || !file_is_regular(s->input))) return 0;
    // A time or port in front of each monitor line is written by the scan alone.
    const scan_extras *x = s->extras;
    if (x && (x->time_format || x->ports)) return 0;
    const int threads = s->settings.threads;
    if (threads == 1) return 0;
    int lanes = s->settings.slice_lanes;
    if (lanes <= 0) {
        // The scan and the output's writer each keep a processor busy (and the
        // read lane, for a log read ahead); the rest take slices.
        const int allowed = threads > 0 ? threads : worker_processors();
        lanes = allowed - (s->origin < 0 || !file_is_regular(s->input) ? 3 : 2);
    }
    if (lanes < 1) return 0;
    return lanes < SCAN_SLICE_LANES_MOST ? lanes : SCAN_SLICE_LANES_MOST;
}

// set_aside: true when the frame in hand is outside the time range or a duplicate: then it is discarded and counted.
bool set_aside(scan_state *s, int count) {
    const scan_extras *x = s->extras;
    const std::int64_t us = s->stamp.present ? capture_stamp_us(s->stamp) : 0;
    if (x->ranged && (!s->stamp.present || us < x->since_us || us > x->until_us)) {
        ++s->report->out_of_range;
        ++s->report->discarded;
        return true;
    }
    if (x->dupes == nullptr) return false;
    const int duplicate = dupes_check(x->dupes, s->frame, count, s->stamp.present, us);
    if (duplicate < 0) {
        std::fprintf(stderr, "Out of memory for the scan.\n");
        std::exit(1);
    }
    if (duplicate == 0) return false;
    ++s->report->duplicates;
    ++s->report->discarded;
    return true;
}

// The scan's side of the events of a slice (rounds.h).

// take_checked_run: a run whose frames are looked up in the duplicate window
// in turn, as the scan alone would look them up: a duplicate is discarded
// and its output left out; the others count as the lane decided them. The
// kept frames are copied into the held bytes, not held where they stand:
// the look-ups make the scan's thread the busiest, and what is copied is
// written from the writer's thread (in place, the scan writes at a release).
bool take_checked_run(scan_state *s, const slice_event &e, const unsigned char *bytes, const unsigned char *checks) {
    scan_report *r = s->report;
    r->discarded += e.outside;
    const unsigned char *lengths = bytes + e.bytes;
    const unsigned char *held = bytes, *held_lengths = lengths;  // kept frames not yet handed to the output
    std::size_t held_bytes = 0, held_count = 0;
    for (const unsigned char *c = checks, *end = checks + e.checks; c < end;) {
        slice_check check;
        std::memcpy(&check, c, sizeof check);
        const int duplicate = dupes_check_key(s->extras->dupes, c + sizeof check, check.key_len, check.hash, check.timed != 0, check.us);
        c += sizeof check + check.key_len;
        if (duplicate < 0) {
            std::fprintf(stderr, "Out of memory for the scan.\n");
            std::exit(1);
        }
        if (duplicate == 0) {
            if (check.kept) {
                ++r->kept;
                held_bytes += kept_length(lengths);
                ++held_count;
                lengths += KEPT_LENGTH_BYTES;
            } else {
                ++r->discarded;
            }
            continue;
        }
        ++r->duplicates;
        ++r->discarded;
        if (!check.kept) continue;
        // Its output is left out: the kept frames before it go first.
        if (held_count > 0 && !output_put_run(s->out, held, held_bytes, held_lengths, held_count)) return false;
        held += held_bytes + kept_length(lengths);
        lengths += KEPT_LENGTH_BYTES;
        held_lengths = lengths;
        held_bytes = held_count = 0;
    }
    return held_count == 0 || output_put_run(s->out, held, held_bytes, held_lengths, held_count);
}

bool take_run(void *scan, const slice_event &e, const unsigned char *bytes, const unsigned char *checks) {
    scan_state *s = static_cast<scan_state *>(scan);
    s->report->frames += e.kept + e.discarded;
    s->report->out_of_range += e.outside;
    if (checks != nullptr) return take_checked_run(s, e, bytes, checks);
    s->report->kept += e.kept;
    s->report->discarded += e.discarded;
    if (e.kept == 0) return true;
    if (runs_in_place) return output_put_in_place(s->out, bytes, e.bytes);
    return output_put_run(s->out, bytes, e.bytes, bytes + e.bytes, e.kept);
}

// take_release: the runs held where they stand are written before the lanes' events are reused; a caught signal drops them with the rest of what is held.
bool take_release(void *scan) {
    scan_state *s = static_cast<scan_state *>(scan);
    if (stopped_by_signal(s)) {
        output_drop(s->out);
        return false;
    }
    return output_release(s->out);
}

// take_frame: a frame the slice left to the scan, decided here as the scan
// itself would (a question, maybe); false when the scan is to stop.
bool take_frame(void *scan, const unsigned char *bytes, int count, unsigned char command, const capture_stamp &stamp) {
    scan_state *s = static_cast<scan_state *>(scan);
    std::memcpy(s->frame, bytes, static_cast<std::size_t>(count));
    s->stamp = stamp;
    s->command = command;
    s->port = command >> 4;
    s->reader.raw = nullptr;  // written out escaped afresh
    ++s->report->frames;
    if (s->extras && set_aside(s, count)) return true;
    pair_texts texts;
    const int action = decide(s, count, &texts);
    if (action == ACTION_KEEP) return keep(s, count);
    return act_on(s, action, count, texts);
}

void take_skip(void *scan, int why, long long offset, unsigned char command) {
    report_skip(static_cast<scan_state *>(scan), why, offset, command);
}

void take_problem(void *scan, int why, long long offset) { report_problem(static_cast<scan_state *>(scan), why, offset); }

// take_reached: the progress line, as when the scan reads the input itself (the clock looked at once every 1024 frames); false when a caught signal ends the scan.
bool take_reached(void *scan, long long offset) {
    scan_state *s = static_cast<scan_state *>(scan);
    if (s->progress && s->report->frames - s->drawn >= 1024) {
        s->drawn = s->report->frames;
        progress_update(offset);
    }
    if (const int sig = signals_caught()) {
        stop_for_signal(s, sig);
        return false;
    }
    return !stopped_by_signal(s);
}

// ahead_read: a read of the read-ahead (read_into's rules); AHEAD_STOP once the scan is to stop.
long long ahead_read(void *scan, unsigned char *to, std::size_t n) {
    scan_state *s = static_cast<scan_state *>(scan);
    const std::size_t got = s->out->failed ? 0 : read_into(s, to, n);
    if (got > 0) return static_cast<long long>(got);
    if (s->out->failed || stopped_by_signal(s)) return AHEAD_STOP;
    return s->report->read_failed ? FILE_READ_ERROR : FILE_READ_END;
}

// scan_slices: the scan with lanes taking slices, read at offsets from a
// regular file, else read ahead (from the bytes the reader was fed first);
// false when they could not be had (nothing was read then).
bool scan_slices(scan_state *s, int lanes) {
    read_ahead *ahead = nullptr;
    capture_reader *layout = nullptr;
    std::size_t slice_bytes = s->settings.slice_bytes;
    if (s->input_format == INPUT_PCAP) {
        // The state the slices begin in: the file header read from the first block, which the scan holds.
        layout = static_cast<capture_reader *>(std::malloc(sizeof(capture_reader)));
        if (layout == nullptr) return false;
        capture_reader_init(layout);
        capture_reader_limit(layout, s->max_frame);
        const capture_reader *c = s->capture;
        if (c->block_offset != 0 || !capture_part_state(INPUT_PCAP, layout, c->block, c->block_length, c->at_end)) {
            std::free(layout);
            return false;
        }
    } else if (s->origin < 0 || !file_is_regular(s->input)) {
        file_widen_pipe(s->input);  // the lanes outrun a writer that wakes the reads every few kilobytes
        const kiss_reader &r = s->reader;
        const ahead_source source = {s->input, s, ahead_read};
        if (slice_bytes > SCAN_AHEAD_SLICE_BYTES) slice_bytes = SCAN_AHEAD_SLICE_BYTES;
        ahead = ahead_new(source, slice_bytes, s->max_frame, lanes, r.block, r.len, r.ended != KISS_MORE,
                          r.ended == KISS_READ_ERROR);
        if (ahead == nullptr) return false;
    }
    const scan_extras *x = s->extras;
    const rounds_setup setup = {s->input, ahead, s->origin, s->output_format, slice_bytes, lanes, s->max_frame,
                                s->rules, s->judge, layout, layout ? layout->item_offset : 0,
                                x && x->ranged, x ? x->since_us : 0, x ? x->until_us : 0, x && x->dupes};
    const slice_taker taker = {s, take_run, take_frame, take_skip, take_problem, take_release, take_reached};
    const int end = rounds_scan(setup, taker);
    std::free(layout);
    if (end == ROUNDS_READ_FAILED && (ahead == nullptr || ahead_failed(ahead))) s->report->read_failed = 1;
    ahead_free(ahead);
    return end != ROUNDS_UNAVAILABLE;
}

// take_in_hand: counts, sets aside or decides the frame in hand and carries out its verdict; false when the scan is to stop.
inline bool take_in_hand(scan_state *s, int count) {
    // The progress line looks at the clock once every 1024 frames (some 100 KB).
    if ((++s->report->frames & 1023u) == 0 && s->progress) progress_update(position(s));
    if (s->extras && set_aside(s, count)) return true;
    pair_texts texts;
    const int action = decide(s, count, &texts);
    if (action == ACTION_KEEP) return keep(s, count);
    return act_on(s, action, count, texts);
}

// scan_blocks: the scan reading the input itself, a block at a time.
void scan_blocks(scan_state *s) {
    while (!stopped_by_signal(s)) {
        const int count = next_frame(s);
        if (count > 0) {
            if (!take_in_hand(s, count)) break;
        } else if (count == KISS_NEED_MORE) {
            refill(s);
            if (s->out->failed) break;  // an early push for a live input failed
        } else if (count == KISS_END) {
            break;
        }
    }
}

// text_ahead_wanted: whether a text input is read a block ahead on a lane: a regular file, and processors for the scan, the output's writer and the lane.
bool text_ahead_wanted(const scan_state *s) {
    if (!use_text_ahead || s->input_format != INPUT_TEXT || s->live || s->settings.threads == 1) return false;
    const int allowed = s->settings.threads > 0 ? s->settings.threads : worker_processors();
    return allowed >= 3;
}

// The lane's job: the next lines of the text into a batch.
struct text_fill {
    textlog_reader *reader;
    textlog_batch *batch;
};

void fill_batch(void *job) {
    text_fill *f = static_cast<text_fill *>(job);
    textlog_batch_fill(f->reader, f->batch);
}

constexpr int TEXT_LANE = 1;
constexpr std::size_t TEXT_AHEAD_BLOCK = 1 << 20;  // bytes of text a lane's job takes: few hand-overs

// read_full: read_into until n bytes are had or the input ends (or fails, or a signal ends the scan); the count.
std::size_t read_full(scan_state *s, unsigned char *to, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const std::size_t got = read_into(s, to + have, n - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

// take_batch: the lines of a batch, as scan_blocks takes them from the reader; false when the scan is to stop.
bool take_batch(scan_state *s, const textlog_batch *b) {
    for (std::size_t i = 0; i < b->count; ++i) {
        if (stopped_by_signal(s)) return false;
        const textlog_item &item = b->items[i];
        s->text_position = item.position;
        if (item.result > 0) {
            std::memcpy(s->frame, b->bytes + item.at, static_cast<std::size_t>(item.result));
            s->stamp = item.line.stamp;
            s->port = item.line.port;
            s->command = static_cast<unsigned char>(s->port << 4);
            if (!take_in_hand(s, item.result)) return false;
            continue;
        }
        ++s->report->skipped;
        char text[160];
        if (textlog_report(text, sizeof text, item.result, item.line_number, &item.line, s->max_frame) > 0)
            errors_hold("%s\n", text);
    }
    return !stopped_by_signal(s);
}

// scan_text_ahead: the scan of a regular text file whose lines a lane reads a
// batch ahead: while the scan decides the lines of one batch, the lane reads
// the next from the block in hand, and the scan reads the block after it
// into the other buffer. The lines, their reports and the progress come in
// the same order as from scan_blocks. False when the buffers could not be
// had (nothing was read then).
bool scan_text_ahead(scan_state *s) {
    unsigned char *blocks = static_cast<unsigned char *>(std::malloc(2 * TEXT_AHEAD_BLOCK));
    textlog_batch *batches = static_cast<textlog_batch *>(std::malloc(2 * sizeof(textlog_batch)));
    if (blocks == nullptr || batches == nullptr) {
        std::free(blocks);
        std::free(batches);
        return false;
    }
    s->text_ahead = true;
    s->text_position = s->text->position;
    textlog_reader *r = s->text;
    unsigned char *next = blocks, *other = blocks + TEXT_AHEAD_BLOCK;  // the block read ahead; the one read after it
    // The block after the one start() fed, unless the input has ended.
    std::size_t next_len = r->ended ? 0 : read_full(s, next, TEXT_AHEAD_BLOCK);
    bool next_read = true;
    text_fill fills[2] = {{r, &batches[0]}, {r, &batches[1]}};
    int j = 0;
    bool running = false, cut_short = false;  // cut_short: a read error ended the text, and the scan goes on to its end
    if (!stopped_by_signal(s)) {
        running = worker_start_on(TEXT_LANE, fill_batch, &fills[0]) != 0;
        if (!running) fill_batch(&fills[0]);
    }
    while (!stopped_by_signal(s)) {
        if (running) worker_wait_on(TEXT_LANE);
        running = false;
        const textlog_batch *b = &batches[j];
        if (b->end == TEXTLOG_NEED_MORE) {
            // The reader has read its block: the one read ahead follows, or the end.
            if (next_len > 0) {
                textlog_reader_feed(r, next, next_len);
                unsigned char *fed = next;
                next = other;
                other = fed;
                next_read = false;
            } else if (s->report->read_failed) {
                // A read error ends the text where it is, as refill has it: the line it cut short is dropped.
                cut_short = take_batch(s, b);
                s->text_ahead = false;
                s->input_format = INPUT_KISS;
                kiss_reader_end(&s->reader, KISS_READ_ERROR);
                break;
            } else {
                textlog_reader_end(r);
            }
        }
        const bool more = b->end != TEXTLOG_END;
        if (more) {
            running = worker_start_on(TEXT_LANE, fill_batch, &fills[j ^ 1]) != 0;
            if (!running) fill_batch(&fills[j ^ 1]);
        }
        if (!take_batch(s, b) || !more) break;
        if (!next_read) {
            next_len = read_full(s, next, TEXT_AHEAD_BLOCK);
            next_read = true;
        }
        j ^= 1;
    }
    if (running) worker_wait_on(TEXT_LANE);
    std::free(blocks);
    std::free(batches);
    if (cut_short) scan_blocks(s);  // the end the read error gave
    s->text_ahead = false;
    return true;
}

}  // namespace

int scan_format_of_name(const char *name) {
    const std::size_t n = std::strlen(name);
    const auto ends_with = [name, n](const char *suffix) {
        const std::size_t k = std::strlen(suffix);
        if (n < k) return false;
        for (std::size_t i = 0; i < k; ++i)
            if (std::tolower(static_cast<unsigned char>(name[n - k + i])) != suffix[i]) return false;
        return true;
    };
    if (ends_with(".pcap")) return FORMAT_PCAP;
    if (ends_with(".txt")) return FORMAT_TEXT;
    return FORMAT_KISS;
}

void scan_run(std::FILE *input, std::FILE *output, int format, rule_set *rules, const scan_settings &settings,
              scan_output *out, scan_report *report) {
    scan_run_extras(input, output, format, rules, settings, nullptr, out, report);
}

void scan_run_extras(std::FILE *input, std::FILE *output, int format, rule_set *rules, const scan_settings &settings,
                     const scan_extras *extras, scan_output *out, scan_report *report) {
    *report = scan_report{};
    scan_state *s = static_cast<scan_state *>(std::malloc(sizeof(scan_state)));
    decider *judge = decider_new(rules);
    const bool behind = use_worker && settings.threads != 1;
    if (s == nullptr || judge == nullptr || !output_open(out, output, behind)) {
        std::fprintf(stderr, "Out of memory for the scan.\n");
        std::exit(1);
    }
    s->input = input;
    s->input_format = INPUT_KISS;
    kiss_reader_init(&s->reader);
    kiss_reader_limit(&s->reader, settings.max_frame);
    s->max_frame = s->reader.max_frame;
    s->frame_most = kept_frame_most(format, s->max_frame);
    s->capture = nullptr;
    s->text = nullptr;
    s->text_ahead = false;
    s->text_position = 0;
    s->stamp = capture_stamp{0, 0, false};
    s->consumed = 0;
    s->origin = file_offset(input);
    if (s->origin >= 0 && extras) s->origin -= static_cast<long long>(extras->prefix_len);  // those bytes were read before the scan
    s->live = !file_is_regular(input);
    s->drawn = 0;
    s->extras = extras;
    s->port = 0;
    s->command = 0x00;
    s->output_format = format;
    s->out = out;
    s->report = report;
    s->rules = rules;
    s->judge = judge;
    decider_catch_up(judge);
    s->settings = settings;
    if (s->settings.slice_bytes == 0 || s->settings.slice_bytes > SCAN_SLICE_BYTES) s->settings.slice_bytes = SCAN_SLICE_BYTES;
    signals_catch_begin();  // before the first draw, so that no signal leaves the line behind
    s->progress = progress_begin(input) != 0;
    unsigned char header[CAPTURE_PCAP_HEADER_BYTES];
    output_put(out, header, kept_header(header, format));
    start(s);
    if (!stopped_by_signal(s)) {
        const int lanes = slice_lanes(s);
        if ((lanes == 0 || !scan_slices(s, lanes)) && !(text_ahead_wanted(s) && scan_text_ahead(s))) scan_blocks(s);
    }
    // The push under way is waited for; what is still held is left to scan_close.
    output_wait(out);
    report->write_failed = out->failed ? 1 : 0;
    errors_push();
    progress_end();
    signals_catch_end();
    if (const int sig = signals_caught()) {
        // However the scan came to its end, the signal ends the run; what is held is dropped.
        stop_for_signal(s, sig);
        output_drop(out);
    }
    std::free(s->capture);
    std::free(s->text);
    std::free(s);
    decider_free(judge);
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
