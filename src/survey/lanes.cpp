// Survey lanes: each part read by a KISS reader of its own, on a worker lane.
#include "survey/lanes.h"

#include <cstdlib>
#include <cstring>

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
void note_skip(survey_part *p, int why, long long offset, unsigned char command) {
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
    p->skips[p->skip_count++] = survey_skip{why, offset, command};
}

// The part the calling thread reads, and what it draws the progress line for.
struct watched_part {
    survey_part *part;
    const survey_part *all;
    int count;
    bool progress;
};

// read_part: reads one part; watch (null on the worker lanes) draws the progress line and looks for signals.
void read_part(survey_part *p, const watched_part *watch);

// run_part: reads one part (a worker lane's job).
void run_part(void *arg) { read_part(static_cast<survey_part *>(arg), nullptr); }

void read_part(survey_part *p, const watched_part *watch) {
    lane_memory *m = static_cast<lane_memory *>(std::malloc(sizeof(lane_memory)));
    if (m == nullptr) {
        p->out_of_memory = 1;
        return;
    }
    kiss_reader reader;
    long long at = p->lo;
    if (p->first) {
        kiss_reader_resume(&reader, p->lo, KISS_SEEK_FEND);
    } else {
        const long long fend = first_fend(p->file, p->lo, m->block);
        if (fend < 0) {  // nothing opens a frame in this part
            std::free(m);
            return;
        }
        kiss_reader_resume(&reader, fend + 1, KISS_OPENED);
        at = fend + 1;
    }
    kiss_reader_limit(&reader, p->max_frame);
    // The frames of this part are those whose command byte stands before the next part's FEND.
    const long long end_fend = first_fend(p->file, p->hi, m->block);
    const long long end = end_fend < 0 ? -1 : end_fend;
    for (;;) {
        const int n = kiss_reader_next(&reader, m->frame);
        if (n == KISS_NEED_MORE) {
            const long long got = file_read_at(p->file, at, m->block, LANE_READ_BYTES);
            if (got > 0) {
                kiss_reader_feed(&reader, m->block, static_cast<std::size_t>(got));
                at += got;
                p->reached.store(at - p->lo, std::memory_order_relaxed);
                if (watch != nullptr) {
                    if (signals_caught()) {
                        p->stopped = 1;
                        break;
                    }
                    if (watch->progress) {
                        long long done = watch->all[0].lo;
                        for (int k = 0; k < watch->count; ++k) done += watch->all[k].reached.load(std::memory_order_relaxed);
                        progress_update(done);
                    }
                }
            } else {
                if (got == FILE_READ_ERROR) p->read_failed = 1;
                kiss_reader_end(&reader, got == FILE_READ_ERROR ? KISS_READ_ERROR : KISS_AT_END);
            }
            continue;
        }
        if (n == KISS_END) break;
        if (end >= 0 && reader.command_offset > end) break;  // the next part's first frame
        if (kiss_is_skip(n)) {
            note_skip(p, n, reader.skip_offset, reader.command);
            continue;
        }
        ++p->frames;
        const survey_frame f = {m->frame, n, reader.command >> 4, false, 0};
        p->sink(p->state, f);
    }
    std::free(m);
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
    // Lane 0 of the workers is the output's; the parts take lanes 1 and up, the last part this thread.
    int started[SURVEY_LANES_MOST] = {};
    for (int k = 0; k + 1 < count; ++k) started[k] = worker_start_on(1 + k, run_part, &parts[k]);
    for (int k = 0; k + 1 < count; ++k)
        if (!started[k]) run_part(&parts[k]);
    const watched_part watch = {&parts[count - 1], parts, count, progress};
    read_part(&parts[count - 1], &watch);
    for (int k = 0; k + 1 < count; ++k)
        if (started[k]) worker_wait_on(1 + k);
}

void survey_print_skips(const survey_part &part) {
    char text[160];
    for (std::size_t i = 0; i < part.skip_count; ++i) {
        const survey_skip &s = part.skips[i];
        kiss_skip_text(text, sizeof text, s.why, s.offset, s.command, part.max_frame);
        std::fputs(text, stderr);
    }
}
