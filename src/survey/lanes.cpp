// Survey lanes: each part read by a KISS or pcap reader of its own, on a worker lane.
#include "survey/lanes.h"

#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "capture/parts.h"
#include "kiss/kiss.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/signals.h"
#include "platform/worker.h"

namespace {

constexpr std::size_t LANE_READ_BYTES = 1 << 18;

// One lane's working memory.
struct lane_memory {
    unsigned char block[LANE_READ_BYTES];
    unsigned char frame[KISS_LIMIT_MOST];
};

// first_fend: the offset of the first FEND at or after from, or -1 when the file has none there (or cannot be read).
long long first_fend(std::FILE *file, long long from, unsigned char *block) {
    for (long long at = from;;) {
        const long long got = file_read_at(file, at, block, LANE_READ_BYTES);
        if (got <= 0) return -1;
        if (const void *f = std::memchr(block, KISS_FEND, static_cast<std::size_t>(got)))
            return at + (static_cast<const unsigned char *>(f) - block);
        at += got;
    }
}

// note_skip: adds a damaged frame to the part's notes.
void note_skip(survey_part *p, int why, long long offset, unsigned char command, bool capture) {
    if (p->skip_count == p->skip_room) {
        const std::size_t room = p->skip_room ? p->skip_room * 2 : 16;
        void *more = std::realloc(p->skips, room * sizeof(survey_skip));
        if (more == nullptr) {
            p->out_of_memory = 1;
            return;
        }
        p->skips = static_cast<survey_skip *>(more);
        p->skip_room = room;
    }
    p->skips[p->skip_count++] = survey_skip{why, offset, command, capture};
}

// What a lane is handed: its part among all the parts, and (for a pcap file)
// a reader that has read the file header, to begin from at a record head.
struct lane_job {
    survey_part *parts;
    int count;
    int index;
    const capture_reader *layout;  // null for a KISS log, or when the header could not be read
    bool watched;                  // the part the calling thread reads: it looks for signals
    bool progress;                 // and draws the progress line
};

// watch: a block of the part read up to at: the progress line of the whole log, and a caught signal; false when the part is to stop.
bool watch(const lane_job *job, survey_part *p, long long at) {
    const long long reached = at - p->lo;
    const long long most = p->hi - p->lo;  // a part that reads on past its end counts its own stretch only
    p->reached.store(reached < most ? reached : most, std::memory_order_relaxed);
    if (!job->watched) return true;
    if (signals_caught()) {
        p->stopped = 1;
        return false;
    }
    if (!job->progress) return true;
    long long done = job->parts[0].lo;
    for (int k = 0; k < job->count; ++k) done += job->parts[k].reached.load(std::memory_order_relaxed);
    progress_update(done);
    return true;
}

// read_kiss_part: reads one part of a KISS log.
void read_kiss_part(const lane_job *job, lane_memory *m) {
    survey_part *p = &job->parts[job->index];
    p->next = job->index + 1;
    kiss_reader reader;
    long long at = p->lo;
    if (p->first) {
        kiss_reader_resume(&reader, p->lo, KISS_SEEK_FEND);
    } else {
        const long long fend = first_fend(p->file, p->lo, m->block);
        if (fend < 0) return;  // nothing opens a frame in this part
        kiss_reader_resume(&reader, fend + 1, KISS_OPENED);
        at = fend + 1;
    }
    kiss_reader_limit(&reader, p->max_frame);
    // The frames of this part are those whose command byte stands before the next part's FEND.
    const long long end_fend = first_fend(p->file, p->hi, m->block);
    const long long end = end_fend < 0 ? -1 : end_fend;
    // Kept here while the part is read: the parts lie side by side, and a count written at
    // every frame would take the line the next part's lane reads its own fields from.
    void (*const sink)(void *, const survey_frame &) = p->sink;
    void *const state = p->state;
    unsigned long long frames = 0;
    for (;;) {
        const int n = kiss_reader_next(&reader, m->frame);
        if (n == KISS_NEED_MORE) {
            const long long got = file_read_at(p->file, at, m->block, LANE_READ_BYTES);
            if (got > 0) {
                kiss_reader_feed(&reader, m->block, static_cast<std::size_t>(got));
                at += got;
                if (!watch(job, p, at)) break;
            } else {
                if (got == FILE_READ_ERROR) p->read_failed = 1;
                kiss_reader_end(&reader, got == FILE_READ_ERROR ? KISS_READ_ERROR : KISS_AT_END);
            }
            continue;
        }
        if (n == KISS_END) break;
        if (end >= 0 && reader.command_offset > end) break;  // the next part's first frame
        if (kiss_is_skip(n)) {
            note_skip(p, n, reader.skip_offset, reader.command, false);
            continue;
        }
        ++frames;
        const survey_frame f = {m->frame, n, reader.command >> 4, false, 0};
        sink(state, f);
    }
    p->frames = frames;
}

// later_start: the first part after part k whose start is at or past offset (file offsets), or count.
int later_start(const lane_job *job, int k, long long offset) {
    for (int j = k + 1; j < job->count; ++j)
        if (job->parts[j].start >= 0 && job->parts[j].start >= offset) return j;
    return job->count;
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

// read_capture_part: reads one part of a pcap or pcapng file: from its start, record by record or block by block, until a head lands on a later part's start in the state that part began in (that part's work follows), or the file or the scan ends.
void read_capture_part(const lane_job *job, lane_memory *m) {
    survey_part *p = &job->parts[job->index];
    const long long base = job->parts[0].lo;  // the reader's offset 0
    capture_reader *r = static_cast<capture_reader *>(std::malloc(sizeof(capture_reader)));
    if (r == nullptr) {
        p->out_of_memory = 1;
        return;
    }
    if (job->index == 0) {
        capture_reader_init(r);
        capture_reader_limit(r, p->max_frame);
    } else {
        capture_reader_take_state(r, job->layout);
        capture_reader_move_to_record(r, p->start - base);
    }
    long long at = p->start;
    int next = later_start(job, job->index, 0);
    capture_reader_stop_at(r, next < job->count ? job->parts[next].start - base : -1);
    capture_stamp stamp = {0, 0, false};
    void (*const sink)(void *, const survey_frame &) = p->sink;  // as for a KISS part
    void *const state = p->state;
    unsigned long long frames = 0;
    for (;;) {
        const int n = capture_reader_next(r, m->frame, &stamp);
        if (n == CAPTURE_NEED_MORE) {
            const long long got = file_read_at(p->file, at, m->block, LANE_READ_BYTES);
            if (got == FILE_READ_ERROR) {  // a read error ends a capture where it stands
                p->read_failed = 1;
                next = job->count;
                break;
            }
            const std::size_t len = got > 0 ? static_cast<std::size_t>(got) : 0;
            capture_reader_feed(r, m->block, len, len == 0);
            at += static_cast<long long>(len);
            if (!watch(job, p, at)) break;
            continue;
        }
        if (n == CAPTURE_AT_STOP) {
            const long long head = r->item_offset + base;
            next = later_start(job, job->index, head);
            // Landed on a later part's start in the state that part began in: the join is proven.
            if (next < job->count && job->parts[next].start == head && capture_reader_alike(r, job->layout)) break;
            if (next < job->count && job->parts[next].start == head) next = later_start(job, job->index, head + 1);
            capture_reader_stop_at(r, next < job->count ? job->parts[next].start - base : -1);
            continue;
        }
        if (n == CAPTURE_END) {
            next = job->count;
            break;
        }
        if (n < 0) {
            const int why = kiss_skip_of(n);
            note_skip(p, why ? why : n, capture_reader_problem_offset(r), r->command, why == 0);
            continue;
        }
        ++frames;
        const survey_frame f = {m->frame, n, r->command >> 4, stamp.present,
                                stamp.present ? survey_stamp_us(stamp.seconds, stamp.microseconds) : 0};
        sink(state, f);
    }
    p->frames = frames;
    p->next = next;
    std::free(r);
}

// run_part: reads one part (a lane's job).
void run_part(void *arg) {
    const lane_job *job = static_cast<const lane_job *>(arg);
    survey_part *p = &job->parts[job->index];
    lane_memory *m = static_cast<lane_memory *>(std::malloc(sizeof(lane_memory)));
    if (m == nullptr) {
        p->out_of_memory = 1;
        p->next = job->count;
        return;
    }
    if (p->format != INPUT_KISS) read_capture_part(job, m);
    else read_kiss_part(job, m);
    std::free(m);
}

// read_fully_at: up to n bytes at offset into buf, as many as the file has there; the count, or -1 on a read error.
long long read_fully_at(std::FILE *file, long long offset, unsigned char *buf, std::size_t n) {
    std::size_t have = 0;
    while (have < n) {
        const long long got = file_read_at(file, offset + static_cast<long long>(have), buf + have, n - have);
        if (got == FILE_READ_ERROR) return -1;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(have);
}

// find_starts: the start of every part of a capture (parts[0] its lo), with layout set to the state the later parts begin in; the later parts' -1 when that cannot be told (the first part then reads it all, as one reader).
void find_starts(survey_part *parts, int count, capture_reader *layout) {
    const int format = parts[0].format;
    const long long base = parts[0].lo;
    parts[0].start = base;
    for (int k = 1; k < count; ++k) parts[k].start = -1;
    capture_reader_init(layout);
    capture_reader_limit(layout, parts[0].max_frame);
    const std::size_t room = capture_chain_room(format, layout);
    const std::size_t head = format == INPUT_PCAPNG ? CAPTURE_PART_HEAD_BYTES : CAPTURE_PCAP_HEADER_BYTES;
    const std::size_t size = CAPTURE_CHAIN_SEARCH_BYTES + room > head ? CAPTURE_CHAIN_SEARCH_BYTES + room : head;
    unsigned char *bytes = static_cast<unsigned char *>(std::malloc(size));
    if (bytes == nullptr) return;
    const long long got_head = read_fully_at(parts[0].file, base, bytes, head);
    if (got_head <= 0 || !capture_part_state(format, layout, bytes, static_cast<std::size_t>(got_head), got_head < static_cast<long long>(head))) {
        std::free(bytes);
        return;
    }
    const long long least = base + layout->item_offset;  // the first record or packet block
    for (int k = 1; k < count; ++k) {
        long long lo = parts[k].lo > least ? parts[k].lo : least;
        if (format == INPUT_PCAPNG) lo = base + (lo - base + 3) / 4 * 4;  // blocks begin at multiples of 4
        if (lo >= parts[k].hi) continue;
        const long long stretch = parts[k].hi - lo;
        const std::size_t search = stretch < static_cast<long long>(CAPTURE_CHAIN_SEARCH_BYTES) ? static_cast<std::size_t>(stretch)
                                                                                              : CAPTURE_CHAIN_SEARCH_BYTES;
        const long long got = read_fully_at(parts[k].file, lo, bytes, search + room);
        if (got <= 0) continue;
        const bool at_end = got < static_cast<long long>(search + room);
        const long long i = capture_chain_start(format, layout, bytes, static_cast<std::size_t>(got), search, at_end);
        if (i >= 0) parts[k].start = lo + i;
    }
    std::free(bytes);
}

}  // namespace

int survey_lanes_for(std::FILE *file, long long from, long long *size) {
    *size = -1;
    if (from < 0) return 0;
    // Asked of the file itself: reading at an offset moves the stream's
    // position on some systems, and a log read by one reader goes on from there.
    const long long bytes = file_size(file);
    if (bytes <= from) return 0;
    *size = bytes;
    if (bytes - from < SURVEY_LANES_LEAST_BYTES) return 0;
    const int lanes = worker_processors() - 1;
    if (lanes < 2) return 0;
    return lanes < SURVEY_LANES_MOST ? lanes : SURVEY_LANES_MOST;
}

void survey_cut(survey_part *parts, int count, long long from, long long size) {
    const long long each = (size - from) / count;
    for (int k = 0; k < count; ++k) {
        parts[k].first = k == 0;
        parts[k].lo = from + each * k;
        parts[k].hi = k + 1 == count ? size : from + each * (k + 1);
    }
}

void survey_run_parts(survey_part *parts, int count, bool progress) {
    capture_reader *layout = nullptr;
    if (parts[0].format == INPUT_PCAP || parts[0].format == INPUT_PCAPNG) {
        layout = static_cast<capture_reader *>(std::malloc(sizeof(capture_reader)));
        if (layout != nullptr) {
            find_starts(parts, count, layout);
        } else {
            for (int k = 1; k < count; ++k) parts[k].start = -1;  // the first part reads it all
            parts[0].start = parts[0].lo;
        }
    } else {
        for (int k = 0; k < count; ++k) parts[k].start = parts[k].lo;
    }
    for (int k = 0; k < count; ++k) parts[k].next = count;
    // The calling thread reads the last part that is read; lane 0 of the workers is the output's, the other parts take lanes 1 and up.
    int last = count - 1;
    while (last > 0 && parts[last].start < 0) --last;
    lane_job jobs[SURVEY_LANES_MOST];
    for (int k = 0; k < count; ++k) jobs[k] = lane_job{parts, count, k, layout, k == last, progress};
    int started[SURVEY_LANES_MOST] = {};
    for (int k = 0; k < last; ++k)
        if (parts[k].start >= 0) started[k] = worker_start_on(1 + k, run_part, &jobs[k]);
    for (int k = 0; k < last; ++k)
        if (parts[k].start >= 0 && !started[k]) run_part(&jobs[k]);
    run_part(&jobs[last]);
    for (int k = 0; k < last; ++k)
        if (started[k]) worker_wait_on(1 + k);
    std::free(layout);
}

void survey_print_skips(const survey_part &part) {
    char text[160];
    for (std::size_t i = 0; i < part.skip_count; ++i) {
        const survey_skip &s = part.skips[i];
        if (s.capture) {
            if (const char *format = capture_problem_text(s.why)) {
                std::fprintf(stderr, format, s.offset);
                std::fputc('\n', stderr);
            }
            continue;
        }
        kiss_skip_text(text, sizeof text, s.why, s.offset, s.command, part.max_frame);
        std::fputs(text, stderr);
    }
}
