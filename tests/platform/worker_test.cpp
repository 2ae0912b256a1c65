// The background worker: jobs run one at a time, apart from the caller, and
// all a job did is visible once it has been waited for, whether the two sides
// met while spinning or one of them had gone to sleep; a side that waits
// sleeps, costing no processor time; no wake-up is lost, however the two
// sides' paces fall.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <time.h>
#include <pthread.h>

#include "platform/worker.h"

namespace {

struct tally {
    long long sum = 0;            // written by the jobs only, read after the waits
    long long last = -1;
    bool in_order = true;
    pthread_t thread{};
    long sleep_ns = 0;            // each job sleeps this long first
};

struct step {
    tally *t;
    long long value;
};

void add_job(void *arg) {
    step *s = static_cast<step *>(arg);
    if (s->t->sleep_ns > 0) {
        timespec d{0, s->t->sleep_ns};
        nanosleep(&d, nullptr);
    }
    if (s->value != s->t->last + 1) s->t->in_order = false;
    s->t->last = s->value;
    s->t->sum += s->value;
    s->t->thread = pthread_self();
}

void pause_ns(long ns) {
    timespec d{ns / 1000000000L, ns % 1000000000L};
    nanosleep(&d, nullptr);
}

TEST(Worker, RunsJobsApartAndTheirEffectsShowAfterTheWait) {
    // Back to back (the sides meet spinning), with a job that outlasts the
    // caller's spin (the caller sleeps), and with pauses between jobs that
    // outlast the worker's spin (the worker sleeps).
    struct pace {
        const char *name;
        int jobs;
        long job_sleep_ns;
        long pause_ns;
    } paces[] = {
        {"back to back", 20000, 0, 0},
        {"slow jobs", 5, 5000000, 0},
        {"pauses between", 5, 0, 5000000},
    };
    for (const pace &p : paces) {
        SCOPED_TRACE(p.name);
        tally t;
        t.sleep_ns = p.job_sleep_ns;
        step s{&t, 0};
        long long expected = 0;
        for (int i = 0; i < p.jobs; ++i) {
            s.value = i;
            expected += i;
            if (!worker_start(add_job, &s)) GTEST_SKIP() << "no worker thread on this machine";
            worker_wait();
            ASSERT_EQ(t.last, i);  // the job has run once the wait returns
            if (p.pause_ns > 0) pause_ns(p.pause_ns);
        }
        EXPECT_EQ(t.sum, expected);
        EXPECT_TRUE(t.in_order);
        EXPECT_FALSE(pthread_equal(t.thread, pthread_self())) << "the job ran on the caller's thread";
    }
}

// gate_job: waits (up to 10 s) for the caller to open the gate, which it can
// only do once worker_start has returned.
struct gate {
    std::atomic<bool> open{false};
    bool saw_open = false;
};

void gate_job(void *arg) {
    gate *g = static_cast<gate *>(arg);
    for (int i = 0; i < 10000 && !g->open.load(); ++i) pause_ns(1000000);
    g->saw_open = g->open.load();
}

TEST(Worker, CallerGoesOnWhileTheJobRuns) {
    gate g;
    if (!worker_start(gate_job, &g)) GTEST_SKIP() << "no worker thread on this machine";
    g.open.store(true);
    worker_wait();
    EXPECT_TRUE(g.saw_open) << "worker_start returned only after the job";
    worker_wait();  // nothing started since: returns at once
}

// meeting: every lane's job waits (up to 10 s) until all of them have begun.
struct meeting {
    std::atomic<int> begun{0};
    int lanes = 0;
};
struct meeting_seat {
    meeting *m;
    bool all_met = false;
    pthread_t thread{};
};

void meet_job(void *arg) {
    meeting_seat *seat = static_cast<meeting_seat *>(arg);
    seat->m->begun.fetch_add(1);
    for (int i = 0; i < 10000 && seat->m->begun.load() < seat->m->lanes; ++i) pause_ns(1000000);
    seat->all_met = seat->m->begun.load() == seat->m->lanes;
    seat->thread = pthread_self();
}

TEST(Worker, LanesRunTheirJobsAtOnce) {
    // Each lane's job only ends once every lane's job has begun: they can
    // only all end when the lanes run them side by side, each on a thread
    // of its own.
    meeting m;
    m.lanes = WORKER_LANES;
    meeting_seat seats[WORKER_LANES];
    for (int lane = 0; lane < WORKER_LANES; ++lane) {
        seats[lane].m = &m;
        if (!worker_start_on(lane, meet_job, &seats[lane])) GTEST_SKIP() << "no worker thread on this machine";
    }
    for (int lane = 0; lane < WORKER_LANES; ++lane) worker_wait_on(lane);
    for (int lane = 0; lane < WORKER_LANES; ++lane) {
        EXPECT_TRUE(seats[lane].all_met) << "lane " << lane;
        EXPECT_TRUE(worker_idle_on(lane)) << "lane " << lane;
        for (int other = 0; other < lane; ++other) EXPECT_FALSE(pthread_equal(seats[lane].thread, seats[other].thread));
    }
    EXPECT_GE(worker_processors(), 1);
}

// cpu_ns: the processor time the clock given (this thread's, or the process's) has counted.
long long cpu_ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void nothing_job(void *) {}

struct nap {
    long ns;
};
void nap_job(void *arg) { pause_ns(static_cast<nap *>(arg)->ns); }

TEST(Worker, WaitsSleep) {
    // Rounds in which one side waits 3 ms for the other, on every lane: the
    // caller for a job that sleeps, or the lane for a caller that sleeps
    // before it hands over the next job. A side that spun for as much as a
    // millisecond of each wait would spend 120 ms here; a side that sleeps
    // after a few microseconds spends a small part of that (the bound leaves
    // room for a slow, instrumented build).
    constexpr int ROUNDS = 40;
    nap slow{3000000};
    struct side {
        const char *name;
        bool caller_waits;
    } sides[] = {{"the caller waits", true}, {"the lane waits", false}};
    for (const side &w : sides) {
        SCOPED_TRACE(w.name);
        for (int lane = 0; lane < WORKER_LANES; ++lane) {
            SCOPED_TRACE("lane " + std::to_string(lane));
            if (!worker_start_on(lane, nothing_job, nullptr)) GTEST_SKIP() << "no worker thread on this machine";
            worker_wait_on(lane);
            const long long process_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
            const long long caller_before = cpu_ns(CLOCK_THREAD_CPUTIME_ID);
            for (int i = 0; i < ROUNDS; ++i) {
                if (w.caller_waits) {
                    ASSERT_TRUE(worker_start_on(lane, nap_job, &slow));
                } else {
                    pause_ns(slow.ns);
                    ASSERT_TRUE(worker_start_on(lane, nothing_job, nullptr));
                }
                worker_wait_on(lane);
            }
            const long long caller = cpu_ns(CLOCK_THREAD_CPUTIME_ID) - caller_before;
            const long long process = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - process_before;
            EXPECT_LT(caller, 30000000LL) << "the caller's processor time in " << ROUNDS << " waits, ns";
            EXPECT_LT(process, 40000000LL) << "the process's processor time in " << ROUNDS << " waits, ns";
        }
    }
}

// A job that counts its runs and, now and then, dawdles about as long as the
// spin lasts, or a good deal longer.
struct relay {
    long long runs = 0;  // written by the jobs only, read after the waits
    unsigned state = 1;
};
void relay_job(void *arg) {
    relay *r = static_cast<relay *>(arg);
    ++r->runs;
    r->state = r->state * 1103515245u + 12345u;
    const unsigned pick = (r->state >> 16) % 16;
    if (pick == 0) pause_ns(20000);
    else if (pick == 1) pause_ns(3000);
    else if (pick == 2)
        for (volatile int i = 0; i < 2000; i = i + 1) {
        }
}

TEST(Worker, NoWakeUpIsLostOverManyRounds) {
    // Every lane at once, jobs handed over back to back or after a pause on
    // the caller's side around the spin's length: a lost wake-up would leave
    // a wait that never returns.
    relay relays[WORKER_LANES];
    unsigned state = 7;
    for (int round = 0; round < 4000; ++round) {
        for (int lane = 0; lane < WORKER_LANES; ++lane)
            if (!worker_start_on(lane, relay_job, &relays[lane])) GTEST_SKIP() << "no worker thread on this machine";
        state = state * 1103515245u + 12345u;
        const unsigned pick = (state >> 16) % 8;
        if (pick == 0) pause_ns(4000);
        else if (pick == 1) pause_ns(30000);
        for (int lane = 0; lane < WORKER_LANES; ++lane) {
            if (pick == 2 && lane == 1) pause_ns(2000);
            worker_wait_on(lane);
            ASSERT_TRUE(worker_idle_on(lane));
        }
    }
    for (int lane = 0; lane < WORKER_LANES; ++lane) EXPECT_EQ(relays[lane].runs, 4000) << "lane " << lane;
}

}  // namespace
