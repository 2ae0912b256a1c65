// memo_bench: what the matcher's failure memo costs on the callsign patterns
// filter files hold, and how long the worst patterns take per match and per
// frame decided.
//
//   memo_bench [seconds per measurement]      (default 0.3)
//
// 1. Ordinary patterns: every pattern of a list of typical specs against
//    every text of a list of callsign texts, through whole_match, timed with
//    the memo on and off in turns (best of 25 short runs); the ratio is the memo's cost.
// 2. Worst patterns, as pattern_compile takes them (up to the largest
//    program it makes): the worst time of one whole_match over a set of
//    texts made to defeat them, memo on (off only where that finishes).
// 3. Worst filter lines: a filter file looks at 79 characters of a line, so
//    the worst rule fits in that; each frame is decided by a decider that
//    walks the rules for every pair, its verdict cache left out (every frame a
//    pair never seen, the worst case; with the cache a pair costs this once).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "pattern/pattern_internal.h"
#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace {

double seconds_per_measurement = 0.3;

// The failure memo the matches use while memo_on is set (one, as one thread keeps one).
pattern_memo *memo = nullptr;
bool memo_on = true;

// matches: whole_match of text by pattern, with the memo when memo_on.
int matches(const char *text, const compiled_pattern *pattern) {
    pattern_match m = {};
    m.memo = memo_on ? memo : nullptr;
    return whole_match(text, pattern, &m);
}

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

compiled_pattern *compile(const std::string &spec) {
    const pattern_where where = {spec.c_str(), 0};
    return pattern_compile(spec.c_str(), &where);
}

std::string repeated(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

volatile long sink;  // keeps the results alive

// ns_per_match: nanoseconds per whole_match of every pattern against every text, over about the measurement time.
double ns_per_match(const std::vector<compiled_pattern *> &patterns, const std::vector<std::string> &texts) {
    long calls = 0, hits = 0;
    const double start = now();
    double elapsed = 0;
    do {
        for (compiled_pattern *p : patterns)
            for (const std::string &t : texts) hits += matches(t.c_str(), p);
        calls += static_cast<long>(patterns.size() * texts.size());
        elapsed = now() - start;
    } while (elapsed < seconds_per_measurement);
    sink = hits;
    return elapsed * 1e9 / static_cast<double>(calls);
}

// worst_match_us: the longest single whole_match of pattern over texts, in microseconds (best of 3 tries each).
double worst_match_us(compiled_pattern *pattern, const std::vector<std::string> &texts) {
    double worst = 0;
    for (const std::string &t : texts) {
        double best = 1e9;
        for (int k = 0; k < 3; ++k) {
            const double start = now();
            sink = matches(t.c_str(), pattern);
            best = std::min(best, now() - start);
        }
        worst = std::max(worst, best);
    }
    return worst * 1e6;
}

void ordinary() {
    const std::vector<std::string> specs = {
        "N0CALL", "N0CALL-7", "N0CALL(-[0-9]+)?", ".*", "AP.*", "APRS", "BEACON|ID|CQ", "APRS|APE", "DB0[A-Z]+-1[0-5]",
        "[KW][A-Z]?[0-9][A-Z]+(-[0-9]+)?", "W1AW|N0CALL|KB1XYZ", ".*-7", "DL[0-9]ABC(-[0-9]+)?", "[^A].*", "WIDE[12]-[12]",
        "K5L(-[0-9]+)?", "PA[0-9]Q[A-Z]+", "HB2ILC-1[0-5]", "[AX]K2NXF", "YU6D|AB8YHE-7", "(N0|W1)(CALL|AW)", ".*A.*",
    };
    const std::vector<std::string> texts = {
        "N0CALL", "N0CALL-7", "APRS", "APE", "APDW16", "BEACON", "ID", "CQ", "DB0ABC-10", "KG1OCD", "W1AW", "KB1XYZ-15",
        "PY1UDM-7", "OH8YEN", "AE5OO-5", "R9I-3", "LA5RN", "WIDE1-1", "DL3V-7", "APRS-1", "VA8UL-7", "K5LX-2", "PA1QXY",
    };
    std::vector<compiled_pattern *> patterns;
    for (const std::string &s : specs) patterns.push_back(compile(s));
    // Many short measurements in turns, the best of each: on a shared machine
    // a short one is more often left alone than a long one.
    double on = 1e9, off = 1e9;
    const double whole = seconds_per_measurement;
    seconds_per_measurement = whole / 5;
    for (int round = 0; round < 25; ++round) {
        memo_on = true;
        on = std::min(on, ns_per_match(patterns, texts));
        memo_on = false;
        off = std::min(off, ns_per_match(patterns, texts));
    }
    seconds_per_measurement = whole;
    memo_on = true;
    std::printf("ordinary patterns: %zu specs x %zu texts\n", specs.size(), texts.size());
    std::printf("  memo on   %7.1f ns per match\n", on);
    std::printf("  memo off  %7.1f ns per match\n", off);
    std::printf("  on / off  %7.3f   (target: at most 1.10, the memo costing at most 10 percent)\n", on / off);
    for (compiled_pattern *p : patterns) std::free(p);
}

// errors_off / errors_on: standard error to /dev/null and back, while probing what compiles.
int saved_stderr = -1;
void errors_off() {
    std::fflush(stderr);
    saved_stderr = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}
void errors_on() {
    std::fflush(stderr);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, 2);
        close(saved_stderr);
        saved_stderr = -1;
    }
}

// largest: the largest count for which spec(count) compiles, by halving.
template <typename Spec>
int largest(Spec spec) {
    errors_off();
    int low = 1, high = 1;
    for (;;) {
        compiled_pattern *p = compile(spec(high * 2));
        if (p == nullptr) break;
        std::free(p);
        high *= 2;
    }
    low = high;
    high *= 2;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        compiled_pattern *p = compile(spec(mid));
        if (p != nullptr) {
            low = mid;
            std::free(p);
        } else {
            high = mid;
        }
    }
    errors_on();
    return low;
}

struct worst_case {
    std::string name;
    std::string spec;
    bool off_finishes;  // the memo-off run ends in reasonable time
};

std::vector<std::string> defeating_texts() {
    std::vector<std::string> texts;
    for (int n = 0; n <= 9; ++n) {
        texts.push_back(std::string(static_cast<std::size_t>(n), 'A'));
        texts.push_back(std::string(static_cast<std::size_t>(n), 'A') + "C");
    }
    texts.push_back("AAAAAAAA-");
    texts.push_back("ABABABABA");
    texts.push_back("AABABBABB");
    texts.push_back("BBBBBBBBB");
    texts.push_back("N0CALL-15");
    return texts;
}

void worst_patterns() {
    const int a_opt = largest([](int n) { return repeated("A?", n) + "[B]"; });
    const int dots = largest([](int n) { return repeated(".*", n) + "[X]"; });
    const int alts = largest([](int n) {
        std::string s = "(";
        for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string(static_cast<std::size_t>(1 + i % 9), 'A');
        return s + ")*B";
    });
    const int groups = largest([](int n) { return repeated("(A|AA)", n) + "B"; });
    const std::vector<worst_case> cases = {
        {"\"A?\" x " + std::to_string(a_opt) + " then \"[B]\"", repeated("A?", a_opt) + "[B]", false},
        {"\".*\" x " + std::to_string(dots) + " then \"[X]\"", repeated(".*", dots) + "[X]", false},
        {"(A|AA|...) of " + std::to_string(alts) + " alternatives, repeated, then B",
         [&] {
             std::string s = "(";
             for (int i = 0; i < alts; ++i) s += (i ? "|" : "") + std::string(static_cast<std::size_t>(1 + i % 9), 'A');
             return s + ")*B";
         }(),
         false},
        {"\"(A|AA)\" x " + std::to_string(groups) + " then B", repeated("(A|AA)", groups) + "B", false},
        {"nested groups (((((((((A*B)*B)*B)*B)*B)*B)*B)*B)*B)*C", "(((((((((A*B)*B)*B)*B)*B)*B)*B)*B)*B)*C", true},
        {"(A|AA)*(A|AA)*(A|AA)*$", "(A|AA)*(A|AA)*(A|AA)*$", true},
    };
    const std::vector<std::string> texts = defeating_texts();
    std::printf("\nworst patterns (largest programs pattern_compile makes), worst whole_match over %zu texts:\n", texts.size());
    for (const worst_case &c : cases) {
        compiled_pattern *p = compile(c.spec);
        if (p == nullptr) {
            std::printf("  %-58s does not compile\n", c.name.c_str());
            continue;
        }
        memo_on = true;
        const double on = worst_match_us(p, texts);
        std::printf("  %-58s %6ld bytes  memo on %9.1f us", c.name.c_str(), p->program_size, on);
        if (c.off_finishes) {
            memo_on = false;
            std::printf("  off %9.1f us", worst_match_us(p, texts));
            memo_on = true;
        }
        std::printf("\n");
        std::free(p);
    }
}

// frame_us: microseconds per verdict of the filter over frames of these texts, by a decider that walks the rules for every pair.
double frame_us(const std::string &filter, const std::vector<std::string> &texts) {
    rule_set set;
    rule_set_init(&set);
    std::FILE *f = std::tmpfile();
    std::fputs(filter.c_str(), f);
    std::rewind(f);
    read_filter_file(f, &set);
    std::fclose(f);
    decider *d = decider_new(&set);
    if (d == nullptr) {
        std::fprintf(stderr, "memo_bench: out of memory\n");
        std::exit(1);
    }
    // The verdict cache left out: no address table, the rules walked for every pair.
    d->use_address = false;
    d->walk = WALK_PLAIN;
    long frames = 0, kept = 0;
    const double start = now();
    double elapsed = 0;
    do {
        for (const std::string &from : texts)
            for (const std::string &to : texts) kept += decide_pair(d, from.c_str(), to.c_str(), 1).action == ACTION_KEEP;
        frames += static_cast<long>(texts.size() * texts.size());
        elapsed = now() - start;
    } while (elapsed < seconds_per_measurement);
    sink = kept;
    decider_free(d);
    rule_set_free(&set);
    return elapsed * 1e6 / static_cast<double>(frames);
}

// fitted: "keep FROM TO" with FROM = piece repeated (at most most times) and then end, as many times as a 79-character line holds.
std::string fitted(const std::string &piece, const std::string &end, const std::string &to, int most = 1000) {
    int n = 0;
    while (n < most && 5 + (n + 1) * piece.size() + end.size() + 1 + to.size() <= 79) ++n;
    return "keep " + repeated(piece, n) + end + " " + to;
}

void worst_lines() {
    const std::string nested = "((((((A*B)*B)*B)*B)*B)*B)*C";
    const std::vector<std::string> lines = {
        "keep N0CALL(-[0-9]+)? AP.*",
        fitted("A?", "[B]", ".*"),
        fitted(".*", "[X]", ".*"),
        fitted("(A|AA)*", "$", ".*", 9),  // at most 9 groups
        "keep " + repeated("(A|AA)", 5) + "B " + repeated("(A|AA)", 5) + "B",
        "keep " + nested + " " + nested,
    };
    const std::vector<std::string> texts = defeating_texts();
    std::printf("\nworst filter lines (a line is looked at up to 79 characters), one frame = one\n"
                "verdict with the verdict cache off, over %zu x %zu pairs of texts:\n",
                texts.size(), texts.size());
    double worst = 0;
    for (const std::string &line : lines) {
        errors_off();
        compiled_pattern *check = compile(line.substr(5, line.find(' ', 5) - 5));
        errors_on();
        if (check == nullptr) {
            std::printf("  %-79s does not compile\n", line.c_str());
            continue;
        }
        std::free(check);
        const double us = frame_us(line + "\nelse discard\n", texts);
        worst = std::max(worst, us);
        std::printf("  %-79s %8.2f us\n", line.c_str(), us);
    }
    std::printf("  worst: %.2f us per frame\n", worst);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) seconds_per_measurement = std::atof(argv[1]);
    if (seconds_per_measurement <= 0) seconds_per_measurement = 0.3;
    memo = pattern_memo_new();
    ordinary();
    worst_patterns();
    worst_lines();
    pattern_memo_free(memo);
    return 0;
}
