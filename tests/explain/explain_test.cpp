// Dry run of a filter file: the counts by rule line, else and info_only
// against a decision worked out here frame by frame (std::regex for the
// patterns, which mean the same for the plain forms used), the pairs that
// would be asked about, and the report's totals.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "explain/explain.h"
#include "rules/support.h"

namespace {

// Feeds random frames to the explain tally and keeps its own counts beside it, then compares the
// two and the written report. A round loads the filter into the rule set, sets up the tally from
// that set, notes the frames one by one, reads the rule texts from a second copy of the filter,
// and writes the report. The rules here serve both sides: filter_text turns them into the file,
// and the test matches them itself.
struct test_rule {
    long line;
    std::string action, from, to;
};

// The filter file of the rules, with a comment and an empty line among them so that line numbers and rule indexes differ.
std::string filter_text(const std::vector<test_rule> &rules, const std::string &tail) {
    std::string text;
    long line = 1;
    for (const test_rule &r : rules) {
        while (line < r.line) text += line % 2 ? "; note\n" : "\n", ++line;
        text += r.action + " " + r.from + " " + r.to + "\n";
        ++line;
    }
    return text + tail;
}

// A word other than keep or discard counts as ask.
short action_of(const std::string &word) { return word == "keep" ? ACTION_KEEP : word == "discard" ? ACTION_DISCARD : ACTION_ASK; }

class ExplainTest : public ::testing::Test {
protected:
    // Sets up the set before the test body, which frees it at the top of each round, the first
    // included, before loading the next filter.
    void SetUp() override { rule_set_init(&set); }
    void TearDown() override { rule_set_free(&set); }
    rule_set set;
};

TEST_F(ExplainTest, CountsAgreeWithDecidingEveryFrameHere) {
    const std::vector<std::string> calls = {"N0CALL", "N0CALL-7", "W1AW", "DL1ABC-10", "APRS", "BEACON", "APZ001", "K9Q"};
    const struct {
        std::vector<test_rule> rules;
        std::string tail;  // else and info_only lines
    } cases[] = {
        {{{1, "keep", "N0CALL.*", ".*"}, {3, "discard", ".*", "BEACON"}, {4, "ask", "W1AW", ".*"}, {7, "keep", ".*", "AP.*"},
          {8, "discard", "ZZ9ZZ", ".*"}},
         "else ask\n"},
        {{{2, "discard", "K9Q", ".*"}, {3, "keep", ".*", ".*"}}, "info_only\n"},
        {{{1, "ask", ".*", "APRS"}}, "else discard\ninfo_only\n"},
        {{}, ""},  // no rules, else ask: every pair asked about
    };
    // The fixed seed and plain remainders, rather than library distributions, give the same frames
    // on every platform. The cases draw from one generator in turn, so a new case changes the
    // frames of those behind it.
    std::mt19937 rng(17);
    for (const auto &c : cases) {
        rule_set_free(&set);
        rules_test::load_filter(filter_text(c.rules, c.tail), &set);
        explain_tally t;
        ASSERT_EQ(explain_init(&t, &set), 1);
        ASSERT_EQ(t.rule_count, c.rules.size());
        const bool info_only_on = c.tail.find("info_only") != std::string::npos;
        // Without an else line the action is ask. Only discard and ask are told apart, as no case
        // here uses else keep.
        const short else_act = c.tail.find("else discard") != std::string::npos ? ACTION_DISCARD : ACTION_ASK;
        std::vector<std::uint64_t> by_rule(c.rules.size());
        std::uint64_t by_else = 0, by_info = 0;
        std::map<std::pair<std::string, std::string>, std::uint64_t> asked;
        for (int i = 0; i < 3000; ++i) {
            const std::string from = calls[rng() % calls.size()], to = calls[rng() % calls.size()];
            const bool info = rng() % 5 != 0;
            std::vector<std::string> path;
            if (rng() % 2) path.push_back("WIDE1-1");
            const std::string frame = info ? e2e::ax25_ui(to, from, path, "x") : e2e::ax25_frame(to, from, path, 0x01);  // RR
            ASSERT_EQ(explain_note(&t, reinterpret_cast<const unsigned char *>(frame.data()), static_cast<int>(frame.size()), 0), 1);
            // With info_only on, a frame without information is counted here and goes no further:
            // no rule, the else line or the asked pairs may see it.
            if (info_only_on && !info) {
                ++by_info;
                continue;
            }
            int k = 0;
            for (; k < static_cast<int>(c.rules.size()); ++k)
                if (std::regex_match(from, std::regex(c.rules[k].from)) && std::regex_match(to, std::regex(c.rules[k].to))) break;
            const short action = k < static_cast<int>(c.rules.size()) ? action_of(c.rules[k].action) : else_act;
            if (k < static_cast<int>(c.rules.size())) ++by_rule[k];
            else ++by_else;
            // Pairs are gathered whether an ask rule or the else action asked, since the report
            // lists them together.
            if (action == ACTION_ASK) ++asked[{from, to}];
        }
        // Each frame belongs to exactly one count, so info_only, else and the rules must add up to
        // t.frames.
        std::uint64_t sum = t.info_only + t.else_frames;
        for (std::size_t k = 0; k < c.rules.size(); ++k) {
            EXPECT_EQ(t.rules[k].line, c.rules[k].line);
            EXPECT_EQ(t.rules[k].frames, by_rule[k]) << "line " << c.rules[k].line;
            sum += t.rules[k].frames;
        }
        EXPECT_EQ(t.else_frames, by_else);
        EXPECT_EQ(t.info_only, by_info);
        EXPECT_EQ(sum, t.frames);

        // The report: each rule's line as written, and the asked pairs, most frames first, as filter lines.
        std::FILE *filter = rules_test::file_of(filter_text(c.rules, c.tail));
        explain_read_texts(&t, filter);
        std::fclose(filter);
        for (std::size_t k = 0; k < c.rules.size(); ++k)
            EXPECT_EQ(std::string(t.rules[k].text), c.rules[k].action + " " + c.rules[k].from + " " + c.rules[k].to);
        std::FILE *out = std::tmpfile();
        ASSERT_EQ(explain_write(&t, out), 0);
        // Moving back to the start is also what allows reading from a stream just written to.
        std::rewind(out);
        std::string report;
        for (int ch; (ch = std::fgetc(out)) != EOF;) report += static_cast<char>(ch);
        std::fclose(out);
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        for (const auto &a : asked) {
            char b[80];
            // Two frames from N0CALL to APRS give "ask N0CALL    APRS      ; 2 frames"; the s is
            // dropped for one.
            std::snprintf(b, sizeof b, "ask %-9s %-9s ; %llu frame%s\n", a.first.first.c_str(), a.first.second.c_str(),
                          static_cast<unsigned long long>(a.second), a.second == 1 ? "" : "s");
            lines.emplace_back(a.second, b);
        }
        // The map yields pairs ordered by source, then destination, and the stable sort keeps that
        // order among equal counts, so the report must break ties the same way.
        std::stable_sort(lines.begin(), lines.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
        std::string expected_tail;
        for (const auto &l : lines) expected_tail += l.second;
        // The second case gets here, as its last rule keeps whatever the first did not discard.
        if (lines.empty()) {
            EXPECT_NE(report.find("No pair would be asked about.\n"), std::string::npos) << report;
        } else {
            // Without this check a report that is too short would make the subtraction below wrap
            // around and substr throw.
            ASSERT_GE(report.size(), expected_tail.size());
            EXPECT_EQ(report.substr(report.size() - expected_tail.size()), expected_tail);
        }
        for (std::size_t k = 0; k < c.rules.size(); ++k)
            EXPECT_EQ(by_rule[k] == 0, report.find(c.rules[k].from + " " + c.rules[k].to + "    never matched") != std::string::npos);
        explain_free(&t);
    }
}

}  // namespace
