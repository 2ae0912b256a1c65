// Helpers for the rules tests: filter files made from bytes, standard error
// caught while the reader runs, and rules compared by their compiled programs.
#ifndef CALLSIFT_TESTS_RULES_SUPPORT_H
#define CALLSIFT_TESTS_RULES_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "pattern/pattern.h"
#include "e2e/harness.h"
#include "platform/textfile.h"
#include "rules/rules.h"
#include "rules/verdict_cache.h"

namespace rules_test {

// keeps: 1 for a verdict of keep, 0 for any other (the tests that use it ask nothing).
inline int keeps(int verdict) { return verdict == ACTION_KEEP ? 1 : 0; }

// decide_and_write: the frame's verdict by d; a kept frame is written to out in KISS framing.
inline int decide_and_write(decider *d, const std::string &frame, std::FILE *out) {
    pair_texts texts;
    const int action =
        decide_frame(d, reinterpret_cast<const unsigned char *>(frame.data()), static_cast<int>(frame.size()), frame_info{-1}, &texts).action;
    if (action == ACTION_KEEP) {
        const std::string framed = e2e::kiss_frame(frame);
        std::fwrite(framed.data(), 1, framed.size(), out);
    }
    return action;
}

// kept_names: temporary files that could not be removed while open (Windows); removed at exit.
struct kept_names {
    std::vector<std::string> names;
    ~kept_names() {
        for (const std::string &n : names) std::remove(n.c_str());
    }
};

// temp_name: a fresh name in the temporary directory ("" when there is none);
// test programs run side by side, so each takes a random tag of its own.
inline std::string temp_name(const char *suffix) {
    static const unsigned long long tag =
        std::random_device{}() ^ static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    static unsigned made = 0;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return "";
    return (dir / ("callsift-rules-" + std::to_string(tag) + "-" + std::to_string(made++) + suffix)).string();
}

// forget_name: removes a temporary file at once where that works while it is open (POSIX), else at exit.
inline void forget_name(const std::string &name) {
    static kept_names kept;
    if (std::remove(name.c_str()) != 0) kept.names.push_back(name);
}

// file_of: a stream holding bytes, opened as the program opens its filter
// file (text_fopen: on Windows in the C library's text mode), at its start.
inline std::FILE *file_of(const std::string &bytes) {
    const std::string name = temp_name(".flt");
    std::FILE *w = name.empty() ? nullptr : std::fopen(name.c_str(), "wb");
    if (w == nullptr) return nullptr;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), w) == bytes.size();
    if (std::fclose(w) != 0 || !written) return nullptr;
    std::FILE *f = text_fopen(name.c_str());
    forget_name(name);
    return f;
}

// stderr_capture: everything written to file descriptor 2 while it lives goes to text().
class stderr_capture {
public:
    stderr_capture() {
        std::fflush(stderr);
        const std::string name = temp_name(".err");
        file_ = std::fopen(name.c_str(), "w+b");
        forget_name(name);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~stderr_capture() { stop(); if (file_) std::fclose(file_); }
    stderr_capture(const stderr_capture &) = delete;
    stderr_capture &operator=(const stderr_capture &) = delete;

    std::string text() {
        stop();
        std::string s;
        std::rewind(file_);
        int c;
        while ((c = std::fgetc(file_)) != EOF) s += static_cast<char>(c);
        return s;
    }

private:
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

// load_filter: reads bytes as the filter file into set; returns what went to standard error.
inline std::string load_filter(const std::string &bytes, rule_set *set) {
    std::FILE *f = file_of(bytes);
    stderr_capture cap;
    read_filter_file(f, set);
    std::string diagnostics = cap.text();
    std::fclose(f);
    return diagnostics;
}

// A rule set and a decider on it, as the scan has them: the set read from a
// filter file, answers learned into it and handed to the decider at once.
class rules_fixture {
public:
    rules_fixture() { rule_set_init(&set); }
    ~rules_fixture() { reset(); }
    rules_fixture(const rules_fixture &) = delete;
    rules_fixture &operator=(const rules_fixture &) = delete;

    rule_set set;

    // reset: the empty set again, with no decider.
    void reset() {
        decider_free(judge_);
        judge_ = nullptr;
        rule_set_free(&set);
    }
    // load: a fresh set read from bytes; what went to standard error.
    std::string load(const std::string &bytes) {
        reset();
        return load_filter(bytes, &set);
    }
    // judge: the decider, made on the first use after a load (it knows every answer of the set).
    decider *judge() {
        if (judge_ == nullptr) {
            judge_ = decider_new(&set);
            decider_catch_up(judge_);
        }
        return judge_;
    }
    // learn: an answer, as the scan learns it.
    void learn(short action, int scope, const char *from, const char *to) {
        rule_set_learn(&set, action, scope, from, to);
        decider_catch_up(judge());
    }
    // frame: the action for a frame, as the scan decides it (a pair the rest answer decides noted when the set asks for it).
    int frame(const std::string &bytes) {
        pair_texts texts;
        const verdict v = decide_frame(judge(), reinterpret_cast<const unsigned char *>(bytes.data()),
                                       static_cast<int>(bytes.size()), frame_info{-1}, &texts);
        note_rest_verdict(&set, judge(), v, texts);
        return v.action;
    }
    // pair: the action for a frame of kind between the texts.
    int pair(const char *from, const char *to, int kind) { return decide_pair(judge(), from, to, kind).action; }

private:
    decider *judge_ = nullptr;
};

// program_of: the node program of a compiled pattern as bytes ("<null>" for none).
inline std::string program_of(const compiled_pattern *p) {
    if (p == nullptr) return "<null>";
    return std::string(reinterpret_cast<const char *>(p->program), static_cast<size_t>(p->program_size));
}

// program_of_spec: the node program that spec compiles to.
inline std::string program_of_spec(const char *spec) {
    compiled_pattern *p = pattern_compile(spec);
    std::string program = program_of(p);
    std::free(p);
    return program;
}

struct rule_text {
    short action;      // ACTION_KEEP, ACTION_DISCARD or ACTION_ASK
    std::string from;  // the spec the FROM pattern was compiled from
    std::string to;    // the spec the TO pattern was compiled from
};

// same_rules: empty when set holds exactly these rules in order; else a description of the first difference.
inline std::string same_rules(const rule_set &set, const std::vector<rule_text> &expected) {
    size_t i = 0;
    for (const filter_rule *r = set.rules; i < set.count; ++r, ++i) {
        std::string where = "rule " + std::to_string(i + 1);
        if (i >= expected.size()) return where + " is one too many";
        const rule_text &e = expected[i];
        if (r->action != e.action)
            return where + ": action " + std::to_string(r->action) + ", expected " + std::to_string(e.action);
        if (program_of(r->from_pattern) != program_of_spec(e.from.c_str()))
            return where + ": FROM is not the program of \"" + e.from + "\"";
        if (program_of(r->to_pattern) != program_of_spec(e.to.c_str()))
            return where + ": TO is not the program of \"" + e.to + "\"";
    }
    if (i != expected.size()) return "only " + std::to_string(i) + " rules, expected " + std::to_string(expected.size());
    return "";
}

}  // namespace rules_test

#endif
