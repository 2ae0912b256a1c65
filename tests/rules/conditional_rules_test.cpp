// Rules with conditions: the filter file lines that hold them (and every
// diagnostic such a line can give), and the decision over frames that
// differ in what the conditions read, by one decider that remembers what it
// decided and by a fresh one for every frame, against a plain walk of the
// rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ax25/test_frames.h"
#include "support.h"

using rules_test::rule_text;
using rules_test::rules_fixture;
using rules_test::same_rules;
using test_frames::ax25_frame;

namespace {

// The reader test loads small filter files and compares the diagnostics, the rules and the
// conditions, rendered back to text by subjects, with a table. The decision tests build frames,
// pass them through decided, which runs a decider, and compare the verdicts with those of walked,
// which keeps nothing between frames, or with verdicts written out by hand. The tests work through
// the fixture's one rule set, loading filter after filter into it. The decider from f.judge()
// carries what it has learnt from one frame to the next, so the order of the frames is part of
// what is tested.
constexpr short K = ACTION_KEEP;
constexpr short D = ACTION_DISCARD;
constexpr short A = ACTION_ASK;

// subjects: the conditions of a set as "via !port ..." (the subject numbers by name, "!" when negated).
std::string subjects(const condition_set &set) {
    // Indexed directly by a condition's subject number, so the order here must be that of the
    // subject constants, and a new subject needs its name at the same place. The word "direct" has
    // no entry: the reader stores it as a hops condition, which is why the tables expect "hops"
    // for it.
    static const char *names[] = {"via", "via_used", "via_unused", "heard", "hops", "port", "kind",
                                  "pid", "type", "info", "3rd_from", "3rd_to", "3rd_via"};
    std::string out;
    // The separator goes before every item but the first, and an empty set gives "". A set of
    // via=wide1-1 and port!=1 comes out as "via !port": values are left out, so only subject,
    // order and negation are compared.
    for (int i = 0; i < set.count; ++i)
        out += (i ? " " : "") + std::string(set.items[i].negated ? "!" : "") + names[set.items[i].subject];
    return out;
}

// padded: text followed by spaces up to width characters, then tail.
std::string padded(const std::string &text, std::size_t width, const std::string &tail) {
    std::string s = text;
    // resize also cuts, so text must not be longer than width if it is to survive whole. The tail
    // then starts at character width + 1, counted from 1.
    s.resize(width, ' ');
    return s + tail;
}

// One filter file and all that loading it must give. A file whose lines are all refused has empty
// rules and conditions; a plain rule still needs its "" in conditions, to keep the two lists in
// step.
struct reader_case {
    const char *name;
    std::string file;
    // The whole text of all messages in line order, each with its LF; empty when the file loads
    // without complaint.
    std::string diagnostics;
    std::vector<rule_text> rules;
    std::vector<std::string> conditions;  // subjects() of each rule
    std::string only;                     // subjects() of only_conditions
};

// GoogleTest builds a new fixture for each test, so nothing learned in one test reaches another.
// Within a test the loops load again without a reset and count on load replacing the earlier
// rules, only_if conditions and line count.
class ConditionalRules : public ::testing::Test {
protected:
    rules_fixture f;
};

TEST_F(ConditionalRules, ReaderTable) {
    // Ten via conditions of 6 characters and a port of 7 make 67; after the 13 of "keep_if .* .*"
    // the line has 80, one more than a plain line is read to. A reader that cut it at 79 would
    // lose the value of port.
    const std::string long_conditions = " via=A via=B via=C via=D via=E via=F via=G via=H via=I via=J port=1";
    // The padded cases sit right on the limits: 249 + 6 for "hops=1" is 255 characters, and
    // "hops=12" makes 256. A keyword after 72 spaces ends at 79; after 75 only "keep" of "keep_if"
    // is left, a plain rule without callsigns. In the last case 76 + 3 leaves "BCD" of "BCDE".
    const std::vector<reader_case> cases = {
        {"a rule with two conditions", "keep_if n0call .* via=wide1-1 port!=1\n", "",
         {{K, "N0CALL", ".*"}}, {"via !port"}, ""},
        {"every action, and only_if lines adding up",
         "discard_if .* BEACON type=s\nask_if .* .* direct\nonly_if port=0\nONLY_IF kind=UI,I type=p\n", "",
         {{D, ".*", "BEACON"}, {A, ".*", ".*"}}, {"type", "hops"}, "port kind type"},
        {"mixed with plain rules, in file order", "keep A B\nkeep_if C D hops=1\ndiscard E F via=X\n", "",
         {{K, "A", "B"}, {K, "C", "D"}, {D, "E", "F"}}, {"", "hops", ""}, ""},
        {"a word beginning with ; ends the conditions", "keep_if .* .* direct ; heard=X it\n", "",
         {{K, ".*", ".*"}}, {"hops"}, ""},
        {"no conditions at all", "discard_if A B\n", "", {{D, "A", "B"}}, {""}, ""},
        {"keywords in any case", "Keep_If A B Direct\nDISCARD_IF C D KIND=ui\n", "",
         {{K, "A", "B"}, {D, "C", "D"}}, {"hops", "kind"}, ""},
        {"FROM and TO missing", "keep_if\nask_if A\n",
         "Callsigns missing in line 1.\nSecond callsign missing in line 2.\n", {}, {}, ""},
        {"bad FROM, bad TO", "keep_if A( B direct\ndiscard_if A B[ direct\n",
         "Callsign spec \"A(\" in line 1 is bad: unmatched ()\n"
         "Callsign spec \"B[\" in line 2 is bad: unmatched []\n", {}, {}, ""},
        {"a misspelt condition: no rule", "keep_if A B vai=X\nkeep C D\n",
         "Unknown condition \"vai=X\", line 1 ignored.\n", {{K, "C", "D"}}, {""}, ""},
        {"only the first bad condition is reported", "keep_if A B port=16 vai=X\n",
         "Condition \"port=16\" is not valid (port takes numbers 0 to 15), line 1 ignored.\n", {}, {}, ""},
        {"a condition word without a value", "discard_if A B via\n",
         "Unknown condition \"via\", line 1 ignored.\n", {}, {}, ""},
        {"a bad pattern in a condition", "keep_if A B info=AB(\n",
         "Callsign spec \"info=AB(\" in line 1 is bad: unmatched ()\n", {}, {}, ""},
        {"only_if without conditions", "only_if\nonly_if ; nothing\n",
         "Conditions missing in line 1.\nConditions missing in line 2.\n", {}, {}, ""},
        {"a bad only_if line adds none of its conditions", "only_if direct port=x\nonly_if direct vai=1\n",
         "Condition \"port=x\" is not valid (port takes numbers 0 to 15), line 1 ignored.\n"
         "Unknown condition \"vai=1\", line 2 ignored.\n", {}, {}, ""},
        {"caret notation in the diagnostics", "keep_if A B p\x1Bort=1\nonly_if hops=\x7F\n",
         "Unknown condition \"p^[ort=1\", line 1 ignored.\n"
         "Condition \"hops=^?\" is not valid (hops takes numbers 0 to 8), line 2 ignored.\n", {}, {}, ""},
        {"the new keywords are no else actions", "else keep_if\nelse only_if\n",
         "Else action \"keep_if\" is not valid in line 1.\nElse action \"only_if\" is not valid in line 2.\n", {}, {}, ""},
        {"words after FROM and TO of a keep line stay remarks", "keep A B via=X port=1\ndiscard C D vai=1\n", "",
         {{K, "A", "B"}, {D, "C", "D"}}, {"", ""}, ""},
        {"a line with conditions read past 79 characters", "keep_if .* .*" + long_conditions + "\nkeep_if A B direct\n", "",
         {{K, ".*", ".*"}, {K, "A", "B"}},
         {"via via via via via via via via via via port", "hops"}, ""},
        {"255 characters are read", padded("keep_if A B direct", 249, "hops=1\n"), "",
         {{K, "A", "B"}}, {"hops hops"}, ""},
        {"255 characters without a last LF", padded("keep_if A B direct", 249, "hops=1"), "",
         {{K, "A", "B"}}, {"hops hops"}, ""},
        {"256 characters are too many, and the line counts once", padded("keep_if A B direct", 249, "hops=12\nfrob\n"),
         "Line 1 is longer than 255 characters, line ignored.\nUnknown keyword \"frob\", line 2 ignored.\n", {}, {}, ""},
        {"a much longer line", padded("only_if direct", 1000, "x\nkeep A B\n"),
         "Line 1 is longer than 255 characters, line ignored.\n", {{K, "A", "B"}}, {""}, ""},
        {"a keyword that ends at the 79th character", padded("", 72, "keep_if A B direct\n"), "",
         {{K, "A", "B"}}, {"hops"}, ""},
        {"a keyword that runs past the 79th character is cut there, as ever", padded("", 75, "keep_if A B direct\n"),
         "Callsigns missing in line 1.\n", {}, {}, ""},
        {"a plain long line is still cut at 79", padded("keep A", 76, "BCDE" + long_conditions + "\n"), "",
         {{K, "A", "BCD"}}, {""}, ""},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.load(c.file), c.diagnostics);
        // same_rules gives "" when the rules agree, so a failure prints its text. A wrong number
        // of rules has to show up here, because the loop below stops at the shorter list.
        EXPECT_EQ(same_rules(f.set, c.rules), "");
        for (std::size_t i = 0; i < f.set.count && i < c.conditions.size(); ++i)
            EXPECT_EQ(subjects(f.set.rules[i].conditions), c.conditions[i]) << "rule " << i + 1;
        EXPECT_EQ(subjects(f.set.only), c.only);
        // The flag must be set exactly when some rule of the case has a condition. The expected
        // value is taken from the rules' conditions alone; those of only_if have no part in it.
        EXPECT_EQ((f.set.reads & RULES_READ_CONDITIONS) != 0,
                  std::find_if(c.conditions.begin(), c.conditions.end(), [](const std::string &t) { return !t.empty(); }) !=
                      c.conditions.end());
        // One line for each LF, and one more for a last line without it. The 255 characters
        // without LF give 0 + 1 = 1; the 256-character line and "frob" give 2, so a line too long
        // for the reader's buffer must not be counted in pieces.
        EXPECT_EQ(f.set.lines, static_cast<long>(std::count(c.file.begin(), c.file.end(), '\n') +
                                                (c.file.empty() || c.file.back() == '\n' ? 0 : 1)));
    }
}

// A frame of the decision table, with its port.
struct port_frame {
    // May hold zero bytes, such as a control byte of 0x00, so its length is taken from size() and
    // not from a terminator.
    std::string bytes;
    int port;
};

// walked: the verdict of a plain walk of set: only_if, then the first rule whose specs match whole and whose conditions hold, else the else action.
short walked(const rule_set &set, const port_frame &f) {
    // Answers learned for a pair are not looked at here, so the walk is a fair yardstick only for
    // a set that has been given none. The facts are handed the address of match, so both stay in
    // scope until the last condition is tested.
    pattern_match match = {};
    frame_facts facts;
    frame_facts_init(&facts, reinterpret_cast<const unsigned char *>(f.bytes.data()), static_cast<int>(f.bytes.size()), f.port,
                     &match);
    char to[CALLSIGN_TEXT_SIZE], from[CALLSIGN_TEXT_SIZE];
    int kind = UNK;
    // The destination comes before the source, as in the frame itself. Both are plain char arrays,
    // so swapping them would compile and quietly test each pattern on the wrong callsign.
    decode_frame_header(reinterpret_cast<const unsigned char *>(f.bytes.data()), static_cast<int>(f.bytes.size()), to, from, &kind);
    if (set.info_only != 0 && kind != I && kind != UI && kind != FRMR) return D;
    // A frame that fails only_if is discarded without a look at the rules or the else action:
    // under "only_if port=1" and "else keep", a frame from port 0 is still dropped. An empty set
    // has to hold, or filters without only_if would discard everything.
    if (!conditions_hold(set.only, &facts)) return D;
    for (std::size_t i = 0; i < set.count; ++i) {
        const filter_rule &r = set.rules[i];
        // Specs and conditions must all hold for the same rule; if a condition fails, the walk
        // goes on to later rules with the same callsigns. Plain rules pass through here too, with
        // an empty condition set.
        if (whole_match(from, r.from_pattern) && whole_match(to, r.to_pattern) && conditions_hold(r.conditions, &facts))
            return r.action;
    }
    return set.else_action;
}

// decided: decide_frame by d on a heap copy of exactly the frame's bytes.
short decided(decider *d, const port_frame &f) {
    unsigned char *bytes = new unsigned char[f.bytes.size() + 1];
    std::memcpy(bytes, f.bytes.data(), f.bytes.size());
    // decide_frame needs somewhere to put the pair's texts; they are dropped here, so a test that
    // wants them, or the rule behind a verdict, calls decide_frame itself.
    pair_texts texts;
    const short action = decide_frame(d, bytes, static_cast<int>(f.bytes.size()), frame_info{f.port}, &texts).action;
    delete[] bytes;
    return action;
}

// Frames in pairs that differ in one thing a condition reads: the H bit of a
// digipeater, the port, the control byte, the PID, a byte of the information.
std::vector<port_frame> decision_frames() {
    std::vector<port_frame> frames = {
        {ax25_frame("N0CALL-7>APRS,N1DIG-1*,WIDE2-1", 0x03, 0xF0, ">TEST"), 0},
        {ax25_frame("N0CALL-7>APRS,N1DIG-1,WIDE2-1", 0x03, 0xF0, ">TEST"), 0},
        {ax25_frame("N0CALL-7>APRS,N1DIG-1,WIDE2-1", 0x03, 0xF0, ">TEST"), 1},
        {ax25_frame("N0CALL-7>APRS,N1DIG-1,WIDE2-1", 0x00, 0xF0, ">TEST"), 1},
        {ax25_frame("N0CALL-7>APRS,N1DIG-1,WIDE2-1", 0x00, 0xCF, ">TEST"), 1},
        {ax25_frame("N0CALL-7>APRS,N1DIG-1,WIDE2-1", 0x00, 0xCF, ">TEXT"), 1},
        {ax25_frame("N0CALL-7>APRS", 0x03, 0xF0, "}W1AW>APRS,TCPIP,N0CALL-7*:!4903.50N/07201.75W-"), 1},
        {ax25_frame("N0CALL-7>APRS", 0x03, 0xF0, "}W1AW>APRS:!4903.50N/07201.75W-"), 1},
        {ax25_frame("N0CALL-7>APRS", 0x03, 0xF0, std::string("{{\xC0\xDB", 4)), 0},
        {ax25_frame("W1AW>APRS,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8*", 0x03, 0xF0, ":N0CALL   :PARM.x"), 2},
        {ax25_frame("W1AW>APRS,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8", 0x03, 0xF0, ":N0CALL   :PARM.x"), 2},
        {ax25_frame("W1AW>N0CALL", 0x01, -1, ""), 0},
        {ax25_frame("W1AW>N0CALL,N1DIG-1*", 0x3F, -1, ""), 1},
        {ax25_frame("W1AW>N0CALL", 0x03, 0xF0, "").substr(0, 20), 0},   // cut inside the path
    };
    // Every pair again, the other way round, so that each is met with the other's verdict held.
    const std::size_t n = frames.size();
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping. The
    // 14 frames become 28, in the order 0 to 13 and then 13 to 0. n is taken beforehand because
    // the vector grows in the loop, and push_back may be given an element of its own vector even
    // when it reallocates.
    for (std::size_t i = n; i-- > 0;) frames.push_back(frames[i]);
    return frames;
}

TEST_F(ConditionalRules, DecisionsAgainstThePlainWalk) {
    // A filter added here must keep at least one of the frames and discard at least one, or the
    // last two checks of the loop fail.
    const char *filters[] = {
        "keep_if .* .* via_used=N1DIG-1\nelse discard\n",
        "discard_if .* .* direct\nelse keep\n",
        "keep_if .* .* heard=N1DIG-1|D8\nkeep_if .* APRS hops=8\nelse discard\n",
        "only_if port=1\nelse keep\n",
        "keep_if N0CALL-7 .* port=0 kind=UI\ndiscard_if .* .* kind=I pid=CF\nelse keep\n",
        "discard_if .* .* info=TEST\nelse keep\n",
        "discard_if .* .* 3rd_via=TCPIP|qA.\nkeep_if .* .* type=p\nelse discard\n",
        "keep_if .* .* info=\xC0\xDB\nkeep_if .* .* type=t via!=D8\nelse discard\n",
        "only_if kind!=RR\nkeep W1AW .*\nkeep_if .* .* pid=F0\nelse discard\n",
        "keep_if .* .* 3rd_from=W1AW 3rd_via!=TCPIP\ndiscard .* APRS\nelse keep\n",
        "info_only\nonly_if hops=0-7\nkeep_if .* .* port=1,2\nelse discard\n",
        "keep_if .* .* via_used=N1DIG-1 hops=1\nkeep_if .* APRS heard!=N0CALL-7 via_unused=WIDE2-1\n"
        "discard_if W1AW .* via=D[1-8] heard=D7\nelse discard\n",
        "only_if via!=D2 heard!=N0CALL-7\nkeep_if .* .* via=WIDE2-1|N1DIG-1\nelse discard\n",
    };
    // Past the 64 rules a pair's mask covers: rules that match these pairs at 0, 63, 64 and 70.
    std::string many;
    // Counted from 0, rule 63 is the last inside the mask and rule 64 the first past it. The X
    // rules match no source in the frames. N0CALL-7>APRS as UI on port 1 is kept by rule 63; on
    // port 0, with N1DIG-1 used, it gets past 63 and is discarded by 64.
    for (int i = 0; i < 71; ++i) {
        if (i == 0) many += "discard_if W1AW .* hops=8\n";
        else if (i == 63) many += "keep_if .* APRS port=1 kind=UI\n";
        else if (i == 64) many += "discard_if N0CALL-7 .* via_used=N1DIG-1\n";
        else if (i == 70) many += "keep_if .* .* type=t\n";
        else many += "keep_if X" + std::to_string(i) + " .* direct\n";
    }
    many += "else discard\n";
    // More via and heard conditions than the field table's bits: rule 31 has
    // its third past them, rules 32 and 33 have none of theirs among them.
    std::string past_bits;
    // Two via or heard conditions in each of 31 rules make 62. Rule 31 then adds three, numbers 63
    // to 65, so its third is the first past 64. Changing the loop count or the conditions per rule
    // moves that border and the case loses its point.
    for (int i = 0; i < 31; ++i) past_bits += "keep_if X" + std::to_string(i) + " .* via=Y" + std::to_string(i) + " heard=Z\n";
    past_bits += "discard_if N0CALL-7 .* via=WIDE2-1 heard=N1DIG-1 via_unused=WIDE2-1\n"
                 "keep_if .* .* via_used=N1DIG-1 heard=N1DIG-1\nkeep_if .* .* via_unused=D8 heard=D7\nelse discard\n";
    std::vector<std::string> all(std::begin(filters), std::end(filters));
    all.push_back(many);
    all.push_back(past_bits);
    const std::vector<port_frame> frames = decision_frames();
    for (const std::string &filter : all) {
        SCOPED_TRACE(filter);
        ASSERT_EQ(f.load(filter), "");
        // One digit per frame, so a failed comparison shows all the verdicts at once, and the
        // place of the first different digit is the index of the frame.
        std::string got, fresh, want;
        for (const port_frame &frame : frames) {
            got += static_cast<char>('0' + decided(f.judge(), frame));
            // A new decider for this frame alone has nothing remembered. If only got differs from
            // want, what the decider carries over is at fault; if fresh differs as well, the
            // decision itself is.
            decider *one = decider_new(&f.set);
            ASSERT_NE(one, nullptr);
            fresh += static_cast<char>('0' + decided(one, frame));
            decider_free(one);
            want += static_cast<char>('0' + walked(f.set, frame));
        }
        EXPECT_EQ(got, want) << "one decider for every frame";
        EXPECT_EQ(fresh, want) << "a fresh decider for each frame";
        // Actions are written as '0' + action, with '0' read as keep and '1' as discard. Without
        // these two checks a filter that gives one verdict throughout would pass and prove little
        // about its conditions.
        EXPECT_NE(want.find('0'), std::string::npos) << "the filter keeps something";
        EXPECT_NE(want.find('1'), std::string::npos) << "the filter drops something";
    }
}

// The verdicts are written out by hand, because walked relies on conditions_hold and whole_match
// itself and would share any mistake of theirs.
TEST_F(ConditionalRules, FramesThatDifferInOneReadByteGetTheirOwnVerdicts) {
    // Each pair: the same callsigns, and one byte (or the port) apart in what the filter's conditions read.
    const struct {
        const char *filter;
        port_frame a, b;  // a is kept, b discarded
    } cases[] = {
        {"keep_if .* .* via_used=N1DIG-1\nelse discard\n",
         {ax25_frame("N0CALL>APRS,N1DIG-1*", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS,N1DIG-1", 0x03, 0xF0, ""), 0}},
        {"keep_if .* .* via=N1DIG-1\nelse discard\n",
         {ax25_frame("N0CALL>APRS,N1DIG-1", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS,N1DIG-2", 0x03, 0xF0, ""), 0}},
        {"keep_if .* .* port=1\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ""), 1}, {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ""), 0}},
        {"keep_if .* .* kind=UI\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS", 0x02, 0xF0, ""), 0}},
        {"keep_if .* .* pid=F0\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS", 0x03, 0xF1, ""), 0}},
        {"keep_if .* .* pid=F0\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS", 0x03, -1, ""), 0}},
        {"keep_if .* .* info=TEST\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ">TEST"), 0}, {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ">TESS"), 0}},
        {"keep_if .* .* type=s\nelse discard\n",
         {ax25_frame("N0CALL>APRS", 0x03, 0xF0, ">x"), 0}, {ax25_frame("N0CALL>APRS", 0x03, 0xF0, "<x"), 0}},
        {"keep_if .* .* heard=N0CALL\nelse discard\n",
         {ax25_frame("N0CALL>APRS,WIDE1-1", 0x03, 0xF0, ""), 0}, {ax25_frame("N0CALL>APRS,WIDE1-1*", 0x03, 0xF0, ""), 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        ASSERT_EQ(f.load(c.filter), "");
        // Each frame twice, so that the second time comes from what the decider remembers.
        for (int round = 0; round < 2; ++round) {
            // Both frames go through the same decider in turn, a b a b. A verdict remembered by
            // callsigns alone would give b the K of a: in the port case the bytes of the two are
            // identical and only the port tells them apart.
            EXPECT_EQ(decided(f.judge(), c.a), K) << "round " << round;
            EXPECT_EQ(decided(f.judge(), c.b), D) << "round " << round;
        }
    }
}

TEST_F(ConditionalRules, AnAskFromARuleWithConditionsIsLearnedForThePair) {
    ASSERT_EQ(f.load("ask_if .* .* via=N1DIG-1\nelse discard\n"), "");
    const port_frame through{ax25_frame("N0CALL>APRS,N1DIG-1", 0x03, 0xF0, ">a"), 0};
    const port_frame direct{ax25_frame("N0CALL>APRS", 0x03, 0xF0, ">b"), 0};
    // Has to come before the answer is learned, since the same frame is kept afterwards. It also
    // means the decider has already met this pair with a discard when the frame that must be asked
    // about arrives.
    EXPECT_EQ(decided(f.judge(), direct), D);  // the rule does not apply: not asked
    pair_texts texts;
    const verdict v = decide_frame(f.judge(), reinterpret_cast<const unsigned char *>(through.bytes.data()),
                                   static_cast<int>(through.bytes.size()), frame_info{0}, &texts);
    ASSERT_EQ(v.action, A);
    EXPECT_EQ(v.by, BY_RULE);
    // Rules are numbered from 0 in a verdict, so the filter's only rule is 0.
    EXPECT_EQ(v.rule, 0);
    EXPECT_STREQ(texts.from_text, "N0CALL");
    EXPECT_STREQ(texts.to_text, "APRS");
    f.learn(K, ANSWER_PAIR, texts.from_text, texts.to_text);
    // The answer is the pair's, whatever the conditions say of its later frames.
    EXPECT_EQ(decided(f.judge(), through), K);
    // This frame was discarded above by the else action. Now the pair's answer comes before rules
    // and else action alike, although the ask_if that led to the question still does not apply to
    // it.
    EXPECT_EQ(decided(f.judge(), direct), K);
}

}  // namespace
