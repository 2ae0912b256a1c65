// The verdict cache against the plain walk of the rule list: for every pair
// and every frame the decision must be the walk's, however often the pair
// comes, however many rules there are, and for every rule set a decider is
// made on.
// The reference here walks the list itself, as the decision is described:
// info_only first, then the first rule whose two patterns match whole, else
// the else action.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/harness.h"
#include "rules/verdict_cache.h"
#include "support.h"

namespace {

class NoConsole : public ::testing::Environment {
public:
    void SetUp() override {
        int fd = open("/dev/null", O_RDONLY);
        if (fd >= 0) { dup2(fd, 0); close(fd); }
    }
};
const ::testing::Environment *const no_console = ::testing::AddGlobalTestEnvironment(new NoConsole);

// walked_rule: the index of the first rule of set whose patterns match both texts whole, by the list; -1 for none.
long walked_rule(const rule_set &set, const char *from, const char *to) {
    for (std::size_t i = 0; i < set.count; ++i)
        if (whole_match(from, set.rules[i].from_pattern) && whole_match(to, set.rules[i].to_pattern)) return static_cast<long>(i);
    return -1;
}

// walked_keep: the decision for a frame of this kind between these texts.
int walked_keep(const rule_set &set, const char *from, const char *to, int kind) {
    if (set.info_only != 0 && kind != I && kind != UI && kind != FRMR) return 0;
    const long rule = walked_rule(set, from, to);
    return (rule >= 0 ? set.rules[rule].action : set.else_action) == ACTION_KEEP;
}

struct lcg {
    unsigned state;
    unsigned next() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
    template <typename T>
    const T &pick(const std::vector<T> &v) { return v[next() % v.size()]; }
};

const std::vector<std::string> bases = {"N0CALL", "W1AW", "KB1XYZ", "APRS", "DB0ABC", "N0CALM", "AP", "W1AX", "BEACON", "N0"};

// texts: callsign texts from the bases with SSIDs, and a few odd ones.
std::vector<std::string> texts() {
    std::vector<std::string> out = {"", "A", "N0.ALL", "W1AW*", "N0CALL-15"};
    for (const std::string &b : bases)
        for (const char *ssid : {"", "-1", "-7", "-10", "-15"}) out.push_back(b + ssid);
    return out;
}

// specs: patterns of the kinds filter files hold, some matching many texts, some few.
const std::vector<std::string> specs = {
    ".*", "N0CALL", "N0CALL-7", "N0CALL(-[0-9]+)?", "N0CAL.", "[NW][0-9].*", "W1AW|N0CALL", "N0CALL|N0CALL-1",
    "AP.*", "APRS", "DB0[A-Z]+-1[0-5]", ".*-7", "A?P?R?S?", "(N0|W1)(CALL|AW)", "^$", "N0.ALL", "[^N].*", "KB1XYZ-1[05]",
    ".*A.*", "N0\\.ALL", "W1AW\\*", "BEACON",
};

// random_filter: count keep and discard rules drawn from specs, and an else line.
std::string random_filter(lcg *g, int count, bool with_info_only) {
    std::string filter = with_info_only ? "info_only\n" : "";
    for (int i = 0; i < count; ++i)
        filter += std::string(g->next() % 2 ? "keep " : "discard ") + g->pick(specs) + " " + g->pick(specs) + "\n";
    filter += g->next() % 2 ? "else keep\n" : "else discard\n";
    return filter;
}

std::string processed(decider *d, const std::vector<std::string> &frames);

class VerdictCacheTest : public ::testing::Test {
protected:
    void load(const std::string &filter) { ASSERT_EQ(r.load(filter), "") << filter; }
    rules_test::rules_fixture r;

    // same_as_walk: every pair of texts, twice over (the second time from the
    // tables), decides as the walk does; returns the number of differences.
    int same_as_walk(const std::vector<std::string> &all) {
        int wrong = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const std::string &from : all)
                for (const std::string &to : all) {
                    if (first_matching_rule(r.judge(), from.c_str(), to.c_str()) != walked_rule(r.set, from.c_str(), to.c_str())) {
                        if (wrong++ < 5) ADD_FAILURE() << "pair " << from << " > " << to << ", pass " << pass;
                    }
                    if (rules_test::keeps(r.pair(from.c_str(), to.c_str(), UI)) != walked_keep(r.set, from.c_str(), to.c_str(), UI)) ++wrong;
                }
        return wrong;
    }
};

TEST_F(VerdictCacheTest, PairsDecideAsTheWalkDoes) {
    // Rule counts on both sides of the 64-rule words of the text tables.
    lcg g{7};
    const std::vector<std::string> all = texts();
    for (int count : {1, 2, 63, 64, 65, 129, 300}) {
        for (int round = 0; round < 3; ++round) {
            r.reset();
            const std::string filter = random_filter(&g, count, false);
            load(filter);
            EXPECT_EQ(same_as_walk(all), 0) << count << " rules";
        }
    }
}

TEST_F(VerdictCacheTest, EachRuleSetIsDecidedAsItsWalk) {
    // Rule sets that differ from one another a little (a rule put first,
    // rules appended, every action and the else action turned round), each
    // decided by a decider of its own: every one decides as its walk, as do
    // new sets read where the old ones were.
    lcg g{11};
    const std::vector<std::string> all = texts();
    std::string filter = random_filter(&g, 70, false);
    load(filter);
    ASSERT_EQ(same_as_walk(all), 0);
    const long before = walked_rule(r.set, "N0CALL-7", "APRS");
    const short before_action = before >= 0 ? r.set.rules[before].action : r.set.else_action;
    const std::string learned = before_action == ACTION_KEEP ? "discard" : "keep";
    filter = learned + " N0CALL-7 APRS\n" + filter;
    load(filter);
    EXPECT_EQ(rules_test::keeps(r.pair("N0CALL-7", "APRS", UI)), learned == "keep");
    EXPECT_EQ(same_as_walk(all), 0) << "with a rule first";
    for (int i = 0; i < 5; ++i) {
        filter += std::string(i % 2 ? "keep " : "discard ") + g.pick(specs) + " .*\n";
        load(filter);
        EXPECT_EQ(same_as_walk(all), 0) << "with rule " << i << " appended";
    }
    std::string turned;
    for (std::size_t at = 0, end; at < filter.size(); at = end + 1) {
        end = filter.find('\n', at);
        std::string line = filter.substr(at, end - at);
        if (line.compare(0, 5, "keep ") == 0) line = "discard " + line.substr(5);
        else if (line.compare(0, 8, "discard ") == 0) line = "keep " + line.substr(8);
        else if (line == "else keep") line = "else discard";
        else if (line == "else discard") line = "else keep";
        turned += line + "\n";
    }
    load(turned);
    EXPECT_EQ(same_as_walk(all), 0) << "with every action turned round";
    for (int round = 0; round < 5; ++round) {
        load(random_filter(&g, 1 + static_cast<int>(g.next() % 80), false));
        EXPECT_EQ(same_as_walk(all), 0) << "set " << round;
    }
}

TEST_F(VerdictCacheTest, MoreTextsThanTheTablesHold) {
    // More distinct source and destination texts than a text table has room
    // for: it starts over, and the decisions stay the walk's.
    load("keep N0(CALL|[0-9]+)-1[0-5] .*\ndiscard .* [A-Z]+7\nkeep .*9 AP.*\nelse discard\n");
    int wrong = 0;
    char from[16], to[16];
    const int n = static_cast<int>(VERDICT_TEXT_SLOTS) + 3000;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i) {
            std::snprintf(from, sizeof from, "N0%d-%d", i, i % 16);
            std::snprintf(to, sizeof to, "AP%c%d", 'A' + i % 26, (i * 7) % 100000);
            if (first_matching_rule(r.judge(), from, to) != walked_rule(r.set, from, to)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(r.judge()->counts.text_misses, 2u * static_cast<unsigned long>(n)) << "the tables never started over";
}

// A rule list and texts that reach one edge of the text tables' layout.
struct layout_case {
    const char *name;
    std::string filter;
    std::vector<std::string> from_texts, to_texts;
    bool from_starts_over;  // the source side runs out of room for its sets
};

std::vector<layout_case> layout_cases() {
    std::vector<layout_case> cases;
    const std::vector<std::string> all = texts();
    {
        // 300 rules of three alike pairs of patterns, then rules of every kind:
        // most pairs are decided past the first words of bits.
        const char *froms[] = {"N0CALL-7", "KB1XYZ", "DB0[A-Z]+-1[0-5]"};
        const char *tos[] = {"BEACON", "APRS", "W1AW"};
        std::string filter;
        for (int i = 0; i < 300; ++i)
            filter += std::string(i % 2 ? "keep " : "discard ") + froms[i % 3] + " " + tos[i % 3] + "\n";
        lcg g{3};
        filter += random_filter(&g, 40, false);
        cases.push_back({"alike patterns", filter, all, all, false});
    }
    {
        // Over 64 distinct patterns a side (literals and patterns), so that a
        // text's bits span words, and alike ones between them.
        std::string filter;
        std::vector<std::string> some;
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(i);
            filter += std::string(i % 3 ? "keep " : "discard ") + (i % 2 ? "N" + n : "N" + n + "(-[0-9]+)?") + " " +
                      (i % 5 == 0 ? "AP.*" : i % 2 ? "W" + n : "AP" + n + "X|W" + n) + "\n";
        }
        filter += "keep .* .*\n";
        for (int i : {0, 1, 2, 63, 64, 65, 127, 128, 129, 190, 199, 200}) {
            const std::string n = std::to_string(i);
            for (const std::string &t : {"N" + n, "N" + n + "-7", "W" + n, "AP" + n + "X"}) some.push_back(t);
        }
        some.push_back("APRS");
        cases.push_back({"many distinct patterns", filter, some, some, false});
    }
    {
        // 4100 literal sources: each source text has bits of its own, more
        // sets than the side's pool holds.
        std::string filter;
        std::vector<std::string> froms;
        for (int i = 0; i < 4100; ++i) {
            const std::string text = std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i);
            filter += std::string(i % 2 ? "keep " : "discard ") + text + (i % 3 ? " .*\n" : " APRS\n");
            if (i < 2300) froms.push_back(text);
        }
        filter += "keep .* AP.*\nelse discard\n";
        cases.push_back({"sets past the pool", filter, froms, {"APRS", "W1AW"}, true});
    }
    return cases;
}

TEST_F(VerdictCacheTest, LayoutEdgesDecideAsTheWalkDoes) {
    for (const layout_case &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        load(c.filter);
        int wrong = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const std::string &from : c.from_texts)
                for (const std::string &to : c.to_texts)
                    if (first_matching_rule(r.judge(), from.c_str(), to.c_str()) != walked_rule(r.set, from.c_str(), to.c_str()) &&
                        wrong++ < 5)
                        ADD_FAILURE() << "pair " << from << " > " << to << ", pass " << pass;
        EXPECT_EQ(wrong, 0);
        ASSERT_EQ(r.judge()->walk, WALK_TEXT_TABLES);
        EXPECT_EQ(r.judge()->text.from_side.epochs > 0, c.from_starts_over);
        EXPECT_EQ(r.judge()->text.to_side.epochs, 0u);
    }
}

TEST_F(VerdictCacheTest, LongListsDecideThroughTheLiteralIndexAsTheWalkDoes) {
    // Long lists mostly of literal sources, which go the literal index instead
    // of the text tables: literal FROM specs (plain, escaped, with an
    // SSID) found by the index, patterns tried in between, literal and pattern
    // TO specs; the first match must be the walk's, in rule order.
    lcg g{31};
    const std::vector<std::string> all = texts();
    for (int round = 0; round < 3; ++round) {
        r.reset();
        std::string filter;
        for (std::size_t i = 0; i < VERDICT_INDEX_MIN_RULES + 500; ++i) {
            const unsigned kind = g.next() % 10;
            const std::string from = kind < 5 ? g.pick(all) : kind < 8 ? "X" + std::to_string(i) : g.pick(specs);
            const std::string to = g.next() % 3 ? g.pick(all) : g.pick(specs);
            if (from.empty() || to.empty()) continue;  // an empty text is no word of a filter line
            const auto escaped = [](const std::string &t) {
                std::string out;
                for (char c : t) out += std::string(std::strchr("^$.[()|?+*\\", c) ? "\\" : "") + c;
                return out;
            };
            filter += std::string(g.next() % 2 ? "keep " : "discard ") + (kind < 5 ? escaped(from) : from) + " " +
                      (g.next() % 2 ? escaped(to) : to) + "\n";
        }
        filter += round % 2 ? "else keep\n" : "else discard\n";
        load(filter);
        const unsigned long before = r.judge()->counts.indexed_walks;
        EXPECT_EQ(same_as_walk(all), 0) << "round " << round;
        EXPECT_GT(r.judge()->counts.indexed_walks, before);
    }
}

TEST_F(VerdictCacheTest, ListsLongerThanTheTablesCoverUseTheWalk) {
    // Past VERDICT_MEMO_MAX_RULES rules the text tables step aside; pairs are
    // walked at first sight, and the address tables serve as for any list.
    for (std::size_t count : {VERDICT_MEMO_MAX_RULES - 1, VERDICT_MEMO_MAX_RULES + 1}) {
        SCOPED_TRACE(count);
        r.reset();
        std::string filter;
        for (std::size_t i = 0; i < count; ++i) filter += "discard N" + std::to_string(i) + " .*\n";
        filter += "keep N0CALL APRS\nelse discard\n";
        load(filter);
        EXPECT_EQ(rules_test::keeps(r.pair("N0CALL", "APRS", UI)), 1);
        EXPECT_EQ(rules_test::keeps(r.pair("N17", "APRS", UI)), 0);
        EXPECT_EQ(rules_test::keeps(r.pair("W1AW", "APRS", UI)), 0);
        const std::string keep = e2e::ax25_ui("APRS", "N0CALL", {}, "x");
        const std::string drop = e2e::ax25_ui("APRS", "N1234", {}, "x");
        EXPECT_TRUE(processed(r.judge(), {keep, drop, keep, drop, keep}) == e2e::kiss_stream({keep, keep, keep}));
    }
}

// --- decide_frame: frames decided by their address bytes -------------------

struct test_frame {
    std::string bytes;
    int keep;  // the walk's decision
};

// frames_for: a stream of frames over the texts, many repeating their address
// bytes exactly, some differing only in bits the texts do not show (command
// and response bits, the extension bit), some shorter than the address fields.
std::vector<std::string> frames_for(lcg *g, const std::vector<std::string> &all, int count) {
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i) {
        const std::string &from = g->pick(all);
        const std::string &to = g->pick(all);
        if (from.size() > 9 || to.size() > 9 || from.find_first_of(".*") != std::string::npos ||
            to.find_first_of(".*") != std::string::npos)
            continue;  // texts that no address field gives
        std::string f;
        switch (g->next() % 6) {
        case 0: f = e2e::ax25_frame(to, from, {}, 0x21); break;                            // RR, no info
        case 1: f = e2e::ax25_ui(to, from, {"WIDE1-1"}, "info"); break;
        case 2: f = e2e::ax25_address(to, false, 0xE0) + e2e::ax25_address(from, true, 0x60) + "\x03\xF0x"; break;
        case 3: f = e2e::ax25_frame(to, from, {"RELAY", "WIDE2-2"}, 0x10, "\xF0" "data"); break;  // I
        case 4: f = e2e::ax25_ui(to, from, {}, "").substr(0, 1 + g->next() % 15); break;        // cut short
        default: f = e2e::ax25_ui(to, from, {}, std::string(g->next() % 300, 'z')); break;
        }
        frames.push_back(f);
        if (g->next() % 3 == 0) frames.push_back(frames[g->next() % frames.size()]);  // an earlier frame again
    }
    return frames;
}

// expected_output: the frames the walk of set keeps, as the writer frames them.
std::string expected_output(const rule_set &set, const std::vector<std::string> &frames) {
    std::string out;
    for (const std::string &f : frames) {
        char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
        int kind = UNK;
        decode_frame_header(reinterpret_cast<const unsigned char *>(f.data()), static_cast<int>(f.size()), to, from, &kind);
        if (walked_keep(set, from, to, kind)) out += e2e::kiss_frame(f);
    }
    return out;
}

std::string processed(decider *d, const std::vector<std::string> &frames) {
    std::FILE *out = std::tmpfile();
    for (const std::string &f : frames) rules_test::decide_and_write(d, f, out);
    std::fflush(out);
    std::rewind(out);
    std::string written;
    int c;
    while ((c = std::fgetc(out)) != EOF) written += static_cast<char>(c);
    std::fclose(out);
    return written;
}

TEST_F(VerdictCacheTest, FramesDecideAsTheWalkDoes) {
    lcg g{23};
    const std::vector<std::string> all = texts();
    for (int round = 0; round < 12; ++round) {
        r.reset();
        const int count = static_cast<int>(std::vector<int>{0, 1, 5, 64, 65, 200}[round % 6]);
        const std::string filter = random_filter(&g, count, round % 4 == 3);
        load(filter);
        const std::vector<std::string> frames = frames_for(&g, all, 1500);
        const std::string expected = expected_output(r.set, frames);
        EXPECT_TRUE(processed(r.judge(), frames) == expected) << filter;
        EXPECT_TRUE(processed(r.judge(), frames) == expected) << "again, from the tables: " << filter;
    }
}

TEST_F(VerdictCacheTest, KnownFramesNeedNoPatternTests) {
    // Once every pair of a log has been seen, deciding the log again takes
    // nothing but table lookups.
    lcg g{5};
    load(random_filter(&g, 100, false));
    std::vector<std::string> frames;
    for (const std::string &f : frames_for(&g, texts(), 800))
        if (f.size() >= static_cast<std::size_t>(VERDICT_ADDRESS_BYTES)) frames.push_back(f);
    processed(r.judge(), frames);
    const verdict_cache_counts before = r.judge()->counts;
    const std::string second = processed(r.judge(), frames);
    const verdict_cache_counts after = r.judge()->counts;
    EXPECT_EQ(after.pattern_tests, before.pattern_tests);
    EXPECT_EQ(after.address_misses, before.address_misses);
    EXPECT_EQ(after.address_hits - before.address_hits, frames.size());
    EXPECT_TRUE(second == expected_output(r.set, frames));
}

}  // namespace
