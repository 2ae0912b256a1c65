// Rounds of slices: the answer log, the claiming of jobs, the lanes' work and
// the scan's loop over the rounds (see rounds.h for the rule they keep).
#include "scan/rounds.h"

#include <atomic>
#include <new>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "platform/worker.h"
#include "scan/ahead.h"
#include "scan/kept_writer.h"

namespace {

// The answers handed to the lanes, in the order given: chunks that never
// move once made, so that a lane reads the entries below the count it was
// handed while the scan appends behind them.
constexpr std::size_t LOG_CHUNK = 1024;     // answers per chunk
constexpr std::size_t LOG_CHUNKS = 65536;   // chunks at most (64 Mi answers)
struct answer_log {
    answer_record *chunks[LOG_CHUNKS];
    std::size_t count;
};

// A job's claim: the round's number above the owner's byte.
constexpr std::uint64_t OWNER_NONE = 0;        // not claimed
constexpr std::uint64_t OWNER_SCAN = 0xFF;     // the scan runs it
constexpr std::uint64_t OWNER_DROPPED = 0xFE;  // the round is dropped: no one runs it

// One that runs jobs: a lane (1 .. lanes) or the scan (0).
struct runner {
    unsigned char *block;  // SLICE_BLOCK_BYTES
    decider *judge;
};

struct rounds;

// What a lane is started with for one round.
struct lane_call {
    rounds *all;
    int round;             // 0 or 1
    std::uint32_t number;  // the round's number when it was started
    int lane;
};

struct rounds {
    rounds_setup setup;
    const slice_taker *taker;
    int lanes;
    slice_job *jobs[2][SCAN_SLICE_LANES_MOST];
    std::atomic<std::uint64_t> claims[2][SCAN_SLICE_LANES_MOST];
    std::uint32_t number[2];                    // of the round each holds
    long long next_from[2];                     // where the slice behind each round's last begins
    int given[2];                               // slices in each round (the rest of its jobs empty)
    std::uint32_t last_number;
    lane_call calls[2][SCAN_SLICE_LANES_MOST + 1];
    runner runners[SCAN_SLICE_LANES_MOST + 1];  // 0: the scan
    bool started[SCAN_SLICE_LANES_MOST + 1];    // a call was handed to the lane and not waited for
    answer_log *log;
};

// What claiming a job came to.
enum claim_result {
    CLAIMED = 0,  // the job is the claimer's to run
    TAKEN = 1,    // someone else has it
    GONE = 2,     // the round is not the one the claimer was started for
};

int claim(std::atomic<std::uint64_t> &state, std::uint32_t number, std::uint64_t owner) {
    std::uint64_t seen = state.load(std::memory_order_acquire);
    if (seen >> 8 != number) return GONE;
    if ((seen & 0xFF) != OWNER_NONE) return TAKEN;
    const std::uint64_t mine = static_cast<std::uint64_t>(number) << 8 | owner;
    return state.compare_exchange_strong(seen, mine, std::memory_order_acq_rel) ? CLAIMED : TAKEN;
}

// log_append: appends the answers of the rule set the log does not hold yet; ends the process when out of memory.
void log_append(answer_log *log, const rule_set *set) {
    while (log->count < set->given_count) {
        const std::size_t chunk = log->count / LOG_CHUNK;
        if (chunk >= LOG_CHUNKS) {
            std::fprintf(stderr, "Out of memory for the scan.\n");
            std::exit(1);
        }
        if (log->chunks[chunk] == nullptr) {
            log->chunks[chunk] = static_cast<answer_record *>(std::malloc(LOG_CHUNK * sizeof(answer_record)));
            if (log->chunks[chunk] == nullptr) {
                std::fprintf(stderr, "Out of memory for the scan.\n");
                std::exit(1);
            }
        }
        log->chunks[chunk][log->count % LOG_CHUNK] = set->given[log->count];
        ++log->count;
    }
}

// run_job: runs job with r's block and decider, once that decider knows the answers the job was handed.
void run_job(const answer_log *log, slice_job *job, const runner &r) {
    for (std::size_t known = decider_known(r.judge); known < job->answers;) {
        const std::size_t in_chunk = known % LOG_CHUNK;
        std::size_t n = LOG_CHUNK - in_chunk;
        if (n > job->answers - known) n = job->answers - known;
        decider_learn(r.judge, log->chunks[known / LOG_CHUNK] + in_chunk, n);
        known += n;
    }
    job->block = r.block;
    job->judge = r.judge;
    slice_run(job);
}

// lane_work: a lane's part of one round: every job of it that no one has claimed yet.
void lane_work(void *arg) {
    const lane_call *call = static_cast<const lane_call *>(arg);
    rounds *all = call->all;
    const int n = all->lanes;
    for (int i = 0; i < n; ++i) {
        const int j = (call->lane - 1 + i) % n;  // each lane tries its own first
        const int got = claim(all->claims[call->round][j], call->number, static_cast<std::uint64_t>(call->lane));
        if (got == GONE) return;
        if (got == CLAIMED) run_job(all->log, all->jobs[call->round][j], all->runners[call->lane]);
    }
}

// start_round: round r takes the slices from stream offset from on (the first
// exact, in state, when exact is set), with every answer given so far, and
// the lanes that are free are started on it. Read ahead, the blocks before
// keep_from are let go, and the first slice may wait for the input when
// may_wait is set.
void start_round(rounds *all, int r, long long from, bool exact, int state, long long keep_from, bool may_wait) {
    log_append(all->log, all->setup.rules);
    if (++all->last_number == 0) all->last_number = 1;
    const std::uint32_t number = all->last_number;
    all->number[r] = number;
    const long long size = static_cast<long long>(all->setup.slice_bytes);
    all->given[r] = all->lanes;
    all->next_from[r] = from + all->lanes * size;
    if (all->setup.ahead)
        all->given[r] = ahead_slices(all->setup.ahead, all->jobs[r], all->lanes, from, exact, state, keep_from, may_wait, &all->next_from[r]);
    for (int k = 0; k < all->lanes; ++k) {
        slice_job *job = all->jobs[r][k];
        job->input = all->setup.input;
        job->origin = all->setup.origin;
        if (!all->setup.ahead) {
            job->memory = nullptr;
            job->lo = from + k * size;
            job->hi = job->lo + size;
            job->exact = exact && k == 0;
            job->start_state = state;
        }
        job->format = all->setup.format;
        job->max_frame = all->setup.max_frame;
        job->layout = all->setup.layout;
        job->answers = all->log->count;
        job->note_rest = all->setup.rules->note_rest;
        job->ranged = all->setup.ranged;
        job->since_us = all->setup.since_us;
        job->until_us = all->setup.until_us;
        std::uint64_t owner = OWNER_NONE;
        if (k >= all->given[r]) {  // no slice: nothing to run, nothing to take
            owner = OWNER_DROPPED;
            job->used = 0;
            job->checks_used = 0;
            job->end = SLICE_GOES_ON;
            job->reached = all->next_from[r];
        }
        all->claims[r][k].store(static_cast<std::uint64_t>(number) << 8 | owner, std::memory_order_release);
    }
    for (int lane = 1; lane <= all->lanes; ++lane) {
        // A lane still busy (with a round gone by) is left out: the others, or the scan, take its share.
        if (!worker_idle_on(lane)) continue;
        if (all->started[lane]) worker_wait_on(lane);
        all->calls[r][lane] = lane_call{all, r, number, lane};
        all->started[lane] = worker_start_on(lane, lane_work, &all->calls[r][lane]) != 0;
    }
}

// settle_round: every job of round r that no one has claimed is run by the
// scan (or, when drop is set, by no one), and the lanes that claimed one are
// waited for; then the round's events may be read.
void settle_round(rounds *all, int r, bool drop) {
    const std::uint32_t number = all->number[r];
    for (int k = 0; k < all->lanes; ++k)
        if (claim(all->claims[r][k], number, drop ? OWNER_DROPPED : OWNER_SCAN) == CLAIMED && !drop)
            run_job(all->log, all->jobs[r][k], all->runners[0]);
    bool waited[SCAN_SLICE_LANES_MOST + 1] = {};
    for (int k = 0; k < all->lanes; ++k) {
        const std::uint64_t owner = all->claims[r][k].load(std::memory_order_acquire) & 0xFF;
        if (owner >= 1 && owner <= static_cast<std::uint64_t>(all->lanes) && !waited[owner]) {
            worker_wait_on(static_cast<int>(owner));
            all->started[owner] = false;
            waited[owner] = true;
        }
    }
}

// What taking a slice's events came to.
enum slice_taken {
    TAKEN_GO_ON = 0,    // on to the next slice
    TAKEN_STOP = 1,     // the scan ends: input ended or failed, q, a failed push
    TAKEN_RESTART = 2,  // the scan takes up at a given place with a new round
    TAKEN_READ_FAILED = 3,
};

// verdict_changing_answer_since: true when an answer for a whole source was given from answer first on; or a pair answer while rules have conditions, as it takes the place of what such a rule decided for other frames of the pair.
bool verdict_changing_answer_since(const rule_set *set, std::size_t first) {
    for (std::size_t i = first; i < set->given_count; ++i) {
        if (set->given[i].scope == ANSWER_SOURCE) return true;
        if (set->given[i].scope == ANSWER_PAIR && (set->reads & RULES_READ_CONDITIONS)) return true;
    }
    return false;
}

// take_slice: the events of one slice, in order; where the scan is to take up again goes to *at, *state.
int take_slice(rounds *all, const slice_job *job, long long *at, int *state) {
    const slice_taker &t = *all->taker;
    const unsigned char *e = job->events;
    const unsigned char *end = e + job->used;
    const unsigned char *checks = job->checks;  // the next run's
    while (e < end) {
        slice_event ev;
        std::memcpy(&ev, e, sizeof ev);
        e += sizeof ev;
        if (ev.kind == SLICE_RUN) {
            if (!t.run(t.scan, ev, e, checks)) return TAKEN_STOP;
            e += ev.bytes + static_cast<std::size_t>(ev.kept) * KEPT_LENGTH_BYTES;
            if (checks) checks += ev.checks;
        } else if (ev.kind == SLICE_FRAME) {
            const std::size_t before = all->setup.rules->given_count;
            if (!t.frame(t.scan, e, static_cast<int>(ev.bytes), static_cast<unsigned char>(ev.command), ev.stamp)) return TAKEN_STOP;
            e += ev.bytes;
            if (!t.reached(t.scan, ev.offset)) return TAKEN_STOP;
            if (verdict_changing_answer_since(all->setup.rules, before)) {
                *at = ev.offset;
                *state = KISS_OPENED;
                return TAKEN_RESTART;
            }
        } else {
            if (ev.kind == SLICE_PROBLEM) t.problem(t.scan, ev.why, ev.offset);
            else t.skip(t.scan, ev.why, ev.offset, static_cast<unsigned char>(ev.command));
            if (!t.reached(t.scan, ev.offset)) return TAKEN_STOP;
        }
    }
    switch (job->end) {
    case SLICE_GOES_ON:
        return TAKEN_GO_ON;
    case SLICE_STOPPED:
        *at = job->resume_at;
        *state = job->resume_state;
        return TAKEN_RESTART;
    case SLICE_READ_ERROR:
        return TAKEN_READ_FAILED;
    default:
        return TAKEN_STOP;
    }
}

// output_room: room for the events of a slice of bytes input bytes that are all kept, in format. A KISS
// frame comes out framed on its own, with two bytes of length in its run: at least 17 bytes in (command,
// 15 bytes, FEND; the FEND before may close the frame before) come to at most 20, so a quarter more holds them. A pcap record adds its header and
// a line of monitor text spells the frame out, so those get more. A slice that still runs out of room
// stops between two frames and the scan takes up there (slices.h): slower, never wrong.
std::size_t output_room(int format, std::size_t bytes) {
    if (format == FORMAT_KISS) return bytes + bytes / 4;
    return (format == FORMAT_TEXT ? 4 : 2) * bytes;
}

}  // namespace

int rounds_scan(const rounds_setup &setup, const slice_taker &taker) {
    const int lanes = setup.lanes;
    // One allocation: a block per runner and, per round, a job and its
    // events per lane; each piece a whole number of 64-byte lines, so that
    // every job stands aligned.
    const auto lines = [](std::size_t n) { return (n + 63) / 64 * 64; };
    const std::size_t room = lines(output_room(setup.format, setup.slice_bytes) + 2 * slice_event_most(setup.format, setup.max_frame));
    // Checks take less than twice the slice's bytes unless its frames are very short (then it stops early).
    const std::size_t check_room = setup.checks ? lines(2 * setup.slice_bytes + 2 * slice_check_most(setup.max_frame)) : 0;
    const std::size_t job_bytes = lines(sizeof(slice_job)) + (setup.layout ? lines(sizeof(capture_reader)) : 0) + check_room;
    const std::size_t block_bytes = lines(SLICE_BLOCK_BYTES);
    const std::size_t bytes = lines(sizeof(rounds)) + (lanes + 1) * block_bytes + 2 * lanes * (job_bytes + room);
    unsigned char *memory = static_cast<unsigned char *>(std::malloc(bytes));
    answer_log *log = static_cast<answer_log *>(std::calloc(1, sizeof(answer_log)));
    if (memory == nullptr || log == nullptr) {
        std::free(memory);
        std::free(log);
        return ROUNDS_UNAVAILABLE;
    }
    rounds *all = new (memory) rounds();
    all->setup = setup;
    all->taker = &taker;
    all->lanes = lanes;
    all->log = log;
    unsigned char *at = memory + lines(sizeof(rounds));
    bool deciders = true;
    for (int k = 0; k <= lanes; ++k) {
        all->runners[k].block = at;
        at += block_bytes;
        all->runners[k].judge = k == 0 ? setup.scan_decider : decider_new(setup.rules);
        deciders = deciders && all->runners[k].judge != nullptr;
    }
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < lanes; ++k) {
            slice_job *job = reinterpret_cast<slice_job *>(at);
            job->events = at + job_bytes;
            job->capture = setup.layout ? reinterpret_cast<capture_reader *>(at + lines(sizeof(slice_job))) : nullptr;
            job->checks = setup.checks ? job->events - check_room : nullptr;
            job->check_room = check_room;
            job->room = room;
            all->jobs[r][k] = job;
            at += job_bytes + room;
        }
    int result = ROUNDS_UNAVAILABLE;
    if (deciders) {
        result = ROUNDS_DONE;
        long long from = setup.layout ? setup.start : 0;
        long long joins_at = from;  // a pcap input: where the slice taken next must have begun
        int cur = 0;
        start_round(all, cur, from, true, KISS_SEEK_FEND, 0, true);
        for (;;) {
            settle_round(all, cur, false);
            bool goes_on = true;
            for (int k = 0; k < lanes; ++k) goes_on = goes_on && all->jobs[cur][k]->end == SLICE_GOES_ON;
            const long long next_from = all->next_from[cur];
            if (goes_on) start_round(all, cur ^ 1, next_from, false, KISS_OPENED, from, all->given[cur] == 0);
            int taken = TAKEN_GO_ON;
            long long take_up = 0;
            int state = KISS_OPENED;
            for (int k = 0; k < lanes && taken == TAKEN_GO_ON; ++k) {
                const slice_job *job = all->jobs[cur][k];
                if (setup.layout && k < all->given[cur]) {
                    if (job->began != joins_at) {  // not proven: take up exactly where the slice before ended
                        take_up = joins_at;
                        taken = TAKEN_RESTART;
                        break;
                    }
                    joins_at = job->reached;
                }
                taken = take_slice(all, job, &take_up, &state);
                if (!taker.reached(taker.scan, job->reached) && taken == TAKEN_GO_ON) taken = TAKEN_STOP;
            }
            // The round's events are taken: before they are reused (or freed), nothing may refer to them.
            if (!taker.release(taker.scan) && taken != TAKEN_READ_FAILED) taken = TAKEN_STOP;
            if (taken != TAKEN_GO_ON && goes_on) settle_round(all, cur ^ 1, true);  // the round begun is not needed
            if (taken == TAKEN_READ_FAILED) result = ROUNDS_READ_FAILED;
            if (taken == TAKEN_STOP || taken == TAKEN_READ_FAILED) break;
            if (taken == TAKEN_RESTART) {
                from = take_up;
                joins_at = from;
                start_round(all, cur, from, true, state, from, true);
                continue;
            }
            from = next_from;
            cur ^= 1;
        }
    }
    // A lane started on a round that it never came to may still be on its way to claim nothing.
    for (int k = 1; k <= lanes; ++k)
        if (all->started[k]) worker_wait_on(k);
    for (int k = 1; k <= lanes; ++k) decider_free(all->runners[k].judge);
    for (std::size_t c = 0; c < LOG_CHUNKS && log->chunks[c] != nullptr; ++c) std::free(log->chunks[c]);
    std::free(log);
    all->~rounds();
    std::free(memory);
    return result;
}
