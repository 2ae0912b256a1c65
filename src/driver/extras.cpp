// Stations, times and duplicates on the driver's side: option values,
// refusals, and the runs that print a list instead of writing a file.
#include "driver/extras.h"

#include <cstdlib>
#include <cstring>

#include "dupes/dupes.h"
#include "explain/explain.h"
#include "heard/heard.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "scan/scan.h"
#include "survey/lanes.h"
#include "survey/survey.h"
#include "textlog/textlog.h"
#include "timefmt/timefmt.h"

namespace {

constexpr std::int64_t DEFAULT_DUPES_SECONDS = 30;

// Benchmark builds turn the heard list's parts off to measure what they gain.
#if defined(CALLSIFT_OFF_SURVEY_LANES)
constexpr bool survey_parts_on = false;
#else
constexpr bool survey_parts_on = true;
#endif

// refuse: prints the one line of a refusal on standard error; returns 1.
int refuse(const char *format, const char *a = "", const char *b = "") {
    std::fflush(stdout);
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
    return 1;
}

// whole_number: reads text as a decimal whole number from 1 to most into *value; 0 when it is not one.
int whole_number(const char *text, std::uint64_t most, std::uint64_t *value) {
    if (*text == '\0') return 0;
    std::uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
        if (v > most) return 0;
    }
    if (v < 1) return 0;
    *value = v;
    return 1;
}

// first_time_option: the name of the first time option given that needs an input with times; null when none.
const char *first_time_option(const extra_options &x) {
    if (x.since) return "--since";
    if (x.until) return "--until";
    if (x.times) return "--times";
    if (x.time_format && x.mode == SURVEY_NONE) return "--time-format";
    return nullptr;
}

// out_of_memory: the message and status 1.
[[noreturn]] void out_of_memory(const char *what) {
    std::fprintf(stderr, "Out of memory for %s.\n", what);
    std::exit(1);
}

// What a part of the log is counted into: its own heard table or dry-run
// tally, and its own decider of the rule set for the verdicts.
struct part_counts {
    heard_table heard;
    explain_tally tally;
    decider *judge;      // the heard list's verdicts; null without a filter
    bool explain;        // the dry run (else the heard list)
    bool failed;         // out of memory
    // The parts' counts lie side by side and each is written by its own lane at every frame:
    // a line's worth of space keeps one part's last fields off the next part's first line.
    unsigned char apart[64];
};

// note_in_part: a survey part's sink: the frame into the part's own counts.
void note_in_part(void *state, const survey_frame &f) {
    part_counts *c = static_cast<part_counts *>(state);
    if (c->failed) return;
    if (c->explain) {
        if (!explain_note(&c->tally, f.bytes, f.length, f.port)) c->failed = true;
        return;
    }
    heard_frame h = {f.bytes, f.length, f.port, f.timed, f.us, -1};
    if (c->judge) {
        pair_texts texts;
        h.verdict = decide_frame(c->judge, f.bytes, f.length, frame_info{f.port}, &texts).action;
    }
    if (!heard_note(&c->heard, h)) c->failed = true;
}

// explain_report: the dry run's report of a tally, with the rules' texts from the filter file; the exit status (read_failed: the input failed).
int explain_report(const command_line &command, explain_tally *tally, int read_failed) {
    if (std::FILE *filter = text_fopen(command.filter_name)) {
        explain_read_texts(tally, filter);
        std::fclose(filter);
    }
    int status = 0;
    if (explain_write(tally, stdout) != 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "Error writing the dry run.\n");
        status = 1;
    }
    if (read_failed) {
        std::fprintf(stderr, "Error reading input file.\n");
        status = 1;
    }
    return status;
}

// survey_in_parts: the heard list or the dry run of a regular KISS log or pcap file read in parts side by side (survey/lanes.h), each part with counts of its own, added up in order; -1 when that cannot be, before anything was read.
int survey_in_parts(const command_line &command, std::FILE *input, const extras_plan &plan, const rule_set *rules) {
    long long size = -1;
    const long long from = file_offset(input) - static_cast<long long>(plan.prefix_len);
    int count = survey_lanes_for(input, from, &size);
    if (command.threads > 0 && count > command.threads) count = command.threads;  // --threads: the parts' threads, this one included
    if (count < 2) return -1;
    const bool explain = command.extra.mode == SURVEY_EXPLAIN;
    const bool filtered = command.filter_name != nullptr;
    survey_part parts[SURVEY_LANES_MOST] = {};
    // counts[1 + k] part k; counts[0] takes the dry run's sum, and the heard list's is part 0's own
    // table (part 0 is always first in the order), so that no further table of every station is made.
    part_counts *counts = static_cast<part_counts *>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(part_counts)));
    if (counts == nullptr) return -1;
    for (int k = 0; k <= count; ++k) {
        part_counts &c = counts[k];
        c.explain = explain;
        const bool made = explain ? explain_init(&c.tally, rules) != 0 : k == 0 || heard_init(&c.heard) != 0;
        if (!made) out_of_memory(explain ? "the dry run" : "the heard list");
        if (!explain && filtered && k > 0 && (c.judge = decider_new(rules)) == nullptr) out_of_memory("the heard list");
    }
    survey_cut(parts, count, from, size);
    for (int k = 0; k < count; ++k) {
        parts[k].file = input;
        parts[k].format = plan.input_format;
        parts[k].max_frame = plan.max_frame;
        parts[k].sink = note_in_part;
        parts[k].state = &counts[k + 1];
    }
    signals_catch_begin();  // before the first draw, so that no signal leaves the line behind
    const bool progress = progress_begin(input) != 0;
    survey_run_parts(parts, count, progress);
    progress_end();
    signals_catch_end();
    if (const int sig = signals_caught()) signals_die(sig);
    // The parts in order, as one reader would have met them (each part's work is followed by
    // the work of the part it joined); a read error ends the log where it was met.
    int read_failed = 0;
    part_counts &all = counts[0];
    for (int k = 0; k < count && !read_failed; k = parts[k].next) {
        part_counts &c = counts[k + 1];
        if (parts[k].out_of_memory || c.failed) out_of_memory(explain ? "the dry run" : "the heard list");
        survey_print_skips(parts[k]);
        if (explain) {
            c.tally.damaged += parts[k].skip_count;
            if (!explain_merge(&all.tally, &c.tally)) out_of_memory("the dry run");
        } else if (k > 0) {
            // Each part's table is given back once it is added, so the tables shrink in number as the sum grows.
            heard_table &sum = counts[1].heard;
            if (!heard_merge(&sum, &c.heard, sum.frames)) out_of_memory("the heard list");
            heard_free(&c.heard);
        }
        read_failed = parts[k].read_failed;
    }
    int status = 0;
    if (explain) {
        status = explain_report(command, &all.tally, read_failed);
    } else {
        const heard_options options = {plan.sort, plan.csv, plan.time_format};
        if (heard_write(&counts[1].heard, options, stdout) != 0 || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "Error writing the heard list.\n");
            status = 1;
        }
        if (read_failed) {
            std::fprintf(stderr, "Error reading input file.\n");
            status = 1;
        }
    }
    for (int k = 0; k <= count; ++k) {
        if (explain) explain_free(&counts[k].tally);
        else heard_free(&counts[k].heard);
        decider_free(counts[k].judge);
    }
    for (int k = 0; k < count; ++k) std::free(parts[k].skips);
    std::free(counts);
    return status;
}

// heard_run: the heard list; returns the exit status.
int heard_run(const command_line &command, survey_input *in, const extras_plan &plan, const rule_set *rules) {
    heard_table *table = static_cast<heard_table *>(std::malloc(sizeof(heard_table)));
    if (table == nullptr || !heard_init(table)) {
        std::fprintf(stderr, "Out of memory for the heard list.\n");
        std::exit(1);
    }
    dupes_window window = {};
    const bool timed = survey_counts_of(in).input_format != INPUT_KISS;
    if (plan.dupes && !dupes_init(&window, timed, plan.dupes_us, plan.dupes_frames)) {
        std::fprintf(stderr, "Out of memory for the heard list.\n");
        std::exit(1);
    }
    const bool filtered = command.filter_name != nullptr;
    decider *judge = filtered ? decider_new(rules) : nullptr;
    if (filtered && judge == nullptr) {
        std::fprintf(stderr, "Out of memory for the heard list.\n");
        std::exit(1);
    }
    survey_frame f;
    while (survey_next(in, &f)) {
        if (plan.ranged && (!f.timed || f.us < plan.since_us || f.us > plan.until_us)) continue;
        if (plan.dupes) {
            const int dup = dupes_check(&window, f.bytes, f.length, f.timed, f.us);
            if (dup < 0) {
                std::fprintf(stderr, "Out of memory for the heard list.\n");
                std::exit(1);
            }
            if (dup > 0) continue;
        }
        heard_frame h = {f.bytes, f.length, f.port, f.timed, f.us, -1};
        if (filtered) {
            pair_texts texts;
            h.verdict = decide_frame(judge, f.bytes, f.length, frame_info{f.port}, &texts).action;
        }
        if (!heard_note(table, h)) {
            std::fprintf(stderr, "Out of memory for the heard list.\n");
            std::exit(1);
        }
    }
    decider_free(judge);
    const survey_counts counts = survey_counts_of(in);
    survey_close(in);
    if (plan.dupes) dupes_free(&window);
    const heard_options options = {plan.sort, plan.csv, plan.time_format};
    int status = 0;
    if (heard_write(table, options, stdout) != 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "Error writing the heard list.\n");
        status = 1;
    }
    if (counts.read_failed) {
        std::fprintf(stderr, "Error reading input file.\n");
        status = 1;
    }
    heard_free(table);
    std::free(table);
    return status;
}

// explain_run: the dry run of the filter file; returns the exit status.
int explain_run(const command_line &command, survey_input *in, const extras_plan &plan, const rule_set *rules) {
    explain_tally *tally = static_cast<explain_tally *>(std::malloc(sizeof(explain_tally)));
    if (tally == nullptr || !explain_init(tally, rules)) out_of_memory("the dry run");
    dupes_window window = {};
    const bool timed = survey_counts_of(in).input_format != INPUT_KISS;
    if (plan.dupes && !dupes_init(&window, timed, plan.dupes_us, plan.dupes_frames)) out_of_memory("the dry run");
    survey_frame f;
    while (survey_next(in, &f)) {
        if (plan.ranged && (!f.timed || f.us < plan.since_us || f.us > plan.until_us)) {
            ++tally->frames;
            ++tally->out_of_range;
            continue;
        }
        if (plan.dupes) {
            const int dup = dupes_check(&window, f.bytes, f.length, f.timed, f.us);
            if (dup < 0) out_of_memory("the dry run");
            if (dup > 0) {
                ++tally->frames;
                ++tally->duplicates;
                continue;
            }
        }
        if (!explain_note(tally, f.bytes, f.length, f.port)) out_of_memory("the dry run");
    }
    const survey_counts counts = survey_counts_of(in);
    tally->damaged = counts.skipped;
    survey_close(in);
    if (plan.dupes) dupes_free(&window);
    const int status = explain_report(command, tally, counts.read_failed);
    explain_free(tally);
    std::free(tally);
    return status;
}

}  // namespace

int extras_check_options(const command_line &command, int output_format, extras_plan *plan) {
    const extra_options &x = command.extra;
    *plan = extras_plan{};
    plan->since_us = INT64_MIN;
    plan->until_us = INT64_MAX;
    plan->dupes_us = DEFAULT_DUPES_SECONDS * TIMEFMT_US;
    plan->dupes_frames = DUPES_DEFAULT_FRAMES;
    plan->time_format = TIMEFMT_DEFAULT;
    plan->input_format = -1;
    const bool survey = x.mode != SURVEY_NONE;
    const char *mode_name = x.mode == SURVEY_HEARD ? "--heard" : "--explain";
    if (x.both_modes) return refuse("--heard and --explain cannot be used together.");
    if (!survey && x.csv) return refuse("--csv goes with --heard only.");
    if (!survey && x.sort) return refuse("--sort goes with --heard only.");
    if (x.mode == SURVEY_EXPLAIN && (x.csv || x.sort)) return refuse("%s goes with --heard only.", x.csv ? "--csv" : "--sort");
    if (x.mode == SURVEY_EXPLAIN && command.filter_name == nullptr)
        return refuse("--explain needs a filter file: callsift --explain infile filterfile");
    if (survey && command.answers_name) return refuse("--answers cannot be used with %s: it asks nothing.", mode_name);
    if (survey && command.format != FORMAT_BY_NAME) return refuse("--format cannot be used with %s: it writes no output file.", mode_name);
    if (survey && (x.times || x.ports))
        return refuse("%s cannot be used with %s: it is for monitor text output.", x.times ? "--times" : "--ports", mode_name);
    if (!survey && (x.times || x.ports || x.time_format) && output_format != FORMAT_TEXT)
        return refuse("%s is for monitor text output (--format text, or an output file name ending in .txt).",
                      x.times ? "--times" : x.ports ? "--ports" : "--time-format");
    if (x.sort) {
        plan->sort = heard_sort_named(x.sort);
        if (plan->sort < 0) return refuse("Bad --sort \"%s\": give callsign, frames, last or port.", x.sort);
    }
    plan->csv = x.csv != 0;
    if (x.time_format) {
        if (!timefmt_check(x.time_format))
            return refuse("Bad --time-format \"%s\": every %% must begin a conversion (man callsift lists them).", x.time_format);
        plan->time_format = x.time_format;
    }
    plan->line_times = !survey && (x.times || x.time_format);
    plan->ports = x.ports != 0;
    std::int64_t first = 0, last = 0;
    if (x.since) {
        if (!timefmt_parse(x.since, &first, &last))
            return refuse("Bad --since \"%s\": give a date (2024-01-31) or a date-time (2024-01-31T18:30:00Z).", x.since);
        plan->since_us = first;
    }
    if (x.until) {
        if (!timefmt_parse(x.until, &first, &last))
            return refuse("Bad --until \"%s\": give a date (2024-01-31) or a date-time (2024-01-31T18:30:00Z).", x.until);
        plan->until_us = last;
    }
    if (x.since && x.until && plan->since_us > plan->until_us)
        return refuse("--since %s is later than --until %s.", x.since, x.until);
    plan->ranged = x.since || x.until;
    std::uint64_t n = 0;
    if (x.dupes) {
        if (!whole_number(x.dupes, EXTRAS_DUPES_SECONDS_MOST, &n))
            return refuse("Bad --dupes \"%s\": give the window in seconds, a whole number from 1 to 86400.", x.dupes);
        plan->dupes_us = static_cast<std::int64_t>(n) * TIMEFMT_US;
    }
    if (x.dupes_frames) {
        if (!whole_number(x.dupes_frames, DUPES_HELD_MOST, &n))
            return refuse("Bad --dupes-frames \"%s\": give the window in frames, a whole number from 1 to 16384.",
                          x.dupes_frames);
        plan->dupes_frames = n;
    }
    plan->dupes = x.dupes || x.dupes_frames;
    static_assert(SCAN_MAX_FRAME_LEAST == 15 && SCAN_MAX_FRAME_MOST == 8192, "the range the refusal names");
    plan->max_frame = SCAN_MAX_FRAME;
    if (x.max_frame) {
        // The lowest whole_number takes is 1: the shortest frame is checked apart.
        if (!whole_number(x.max_frame, SCAN_MAX_FRAME_MOST, &n) || n < SCAN_MAX_FRAME_LEAST)
            return refuse("Bad --max-frame \"%s\": give the longest frame in bytes, a whole number from 15 to 8192.", x.max_frame);
        plan->max_frame = static_cast<int>(n);
    }
    plan->any = plan->ranged || plan->dupes || plan->line_times || plan->ports;
    return 0;
}

int extras_check_input(const command_line &command, std::FILE *input, extras_plan *plan) {
    const char *needs_times = first_time_option(command.extra);
    if (needs_times == nullptr && command.extra.mode == SURVEY_NONE && !plan->dupes) return 0;
    // Enough bytes to tell a capture, then (for what is none) monitor text; no more, as the input may be live.
    bool ended = false;
    const auto told = [plan, &ended]() {
        if (plan->prefix_len < CAPTURE_DETECT_BYTES) return ended;
        return capture_detect(plan->prefix, plan->prefix_len) != INPUT_KISS ||
               textlog_detect(plan->prefix, plan->prefix_len, ended) >= 0;
    };
    while (!told() && plan->prefix_len < sizeof plan->prefix) {
        const long long got = file_read(input, plan->prefix + plan->prefix_len, sizeof plan->prefix - plan->prefix_len);
        if (got == FILE_READ_INTERRUPTED) continue;
        if (got <= 0) {
            ended = true;  // the scan meets the end or the error again and reports it
            continue;
        }
        plan->prefix_len += static_cast<std::size_t>(got);
    }
    plan->input_format = capture_detect(plan->prefix, plan->prefix_len);
    // Captures have record times; monitor text has them where its lines' prefixes give them.
    plan->input_timed = plan->input_format != INPUT_KISS || textlog_detect(plan->prefix, plan->prefix_len, true) == 1;
    if (needs_times && !plan->input_timed)
        return refuse("Input file %s has no record times (a KISS log); %s needs a pcap or pcapng capture.",
                      command.input_name, needs_times);
    return 0;
}

int extras_survey(const command_line &command, std::FILE *input, const extras_plan &plan, const rule_set *rules) {
    std::fputs("Scanning input KISS file...\n", stderr);
    // Counts that add up part by part: a KISS log or a pcap file (monitor text is read by one
    // reader: a part cannot tell where its lines begin), no duplicates, no time range.
    const bool kiss_log = plan.input_format == INPUT_KISS && textlog_detect(plan.prefix, plan.prefix_len, true) == 0;
    if (!plan.dupes && !plan.ranged && (kiss_log || plan.input_format != INPUT_KISS) && survey_parts_on) {
        const int status = survey_in_parts(command, input, plan, rules);
        if (status >= 0) return status;
    }
    survey_input *in = survey_open(input, plan.prefix, plan.prefix_len, plan.max_frame);
    if (in == nullptr) {
        std::fprintf(stderr, "Out of memory for the scan.\n");
        return 1;
    }
    if (command.extra.mode == SURVEY_EXPLAIN) return explain_run(command, in, plan, rules);
    return heard_run(command, in, plan, rules);
}

void extras_summary_note(const extras_plan &plan, unsigned long long duplicates, unsigned long long out_of_range, char *out,
                         std::size_t room) {
    out[0] = '\0';
    if (plan.dupes && plan.ranged)
        std::snprintf(out, room, " (%llu duplicate%s, %llu out of range)", duplicates, duplicates == 1 ? "" : "s", out_of_range);
    else if (plan.dupes)
        std::snprintf(out, room, " (%llu duplicate%s)", duplicates, duplicates == 1 ? "" : "s");
    else if (plan.ranged)
        std::snprintf(out, room, " (%llu out of range)", out_of_range);
}
