// Frame conditions: the words they are written as (and every way a word can
// be wrong), what they read, and a table of frames against a table of
// conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax25/test_frames.h"
#include "conditions/conditions.h"

namespace {

using test_frames::ax25_frame;

// One parse result. On failure only c.pattern is looked at; the other fields of c count only when
// result is CONDITION_OK.
struct parsed {
    int result;
    condition c;
};

// parse: condition_parse on a copy of word.
parsed parse(const std::string &word) {
    // condition_parse takes a writable, NUL-ended text, so it gets a copy while word itself goes
    // in as the second argument. The copy dies when this function returns, yet the tests go on
    // using p.c, so a condition must hold nothing that points into the text it was parsed from.
    std::vector<char> text(word.begin(), word.end());
    text.push_back('\0');
    // Left uninitialised on purpose of the checks below: a null pattern after a failed parse can
    // only come from condition_parse having written it.
    parsed p;
    p.result = condition_parse(text.data(), word.c_str(), &p.c);
    return p;
}

// Each row is one word on its own. The rows sit in groups by outcome: accepted words, unknown
// names, known names with a bad value, and patterns that do not compile. The ranges are tried at
// both sides of their edge, such as hops=8 against hops=9 and port=15 against port=16.
TEST(ConditionParse, Words) {
    const struct {
        const char *word;
        int result;
        int subject;   // checked when the result is CONDITION_OK
        bool negated;
    } cases[] = {
        {"via=N0CALL", CONDITION_OK, CONDITION_VIA, false},
        {"VIA=x", CONDITION_OK, CONDITION_VIA, false},
        {"Via_Used=WIDE.*", CONDITION_OK, CONDITION_VIA_USED, false},
        {"via_unused=WIDE2-2", CONDITION_OK, CONDITION_VIA_UNUSED, false},
        {"via!=X", CONDITION_OK, CONDITION_VIA, true},
        {"heard=N0CALL-1", CONDITION_OK, CONDITION_HEARD, false},
        {"direct", CONDITION_OK, CONDITION_HOPS, false},
        {"DIRECT", CONDITION_OK, CONDITION_HOPS, false},
        {"hops=8", CONDITION_OK, CONDITION_HOPS, false},
        {"hops=0,2-3", CONDITION_OK, CONDITION_HOPS, false},
        {"port=15", CONDITION_OK, CONDITION_PORT, false},
        {"port!=0", CONDITION_OK, CONDITION_PORT, true},
        {"kind=ui,I,frmr", CONDITION_OK, CONDITION_KIND, false},
        {"pid=F0", CONDITION_OK, CONDITION_PID, false},
        {"pid=cc,CF", CONDITION_OK, CONDITION_PID, false},
        {"pid=00-FF", CONDITION_OK, CONDITION_PID, false},
        {"type=poimqstuwnh", CONDITION_OK, CONDITION_TYPE, false},
        {"type=PM", CONDITION_OK, CONDITION_TYPE, false},
        {"info=TEST", CONDITION_OK, CONDITION_INFO, false},
        {"info=a=b", CONDITION_OK, CONDITION_INFO, false},
        {"3rd_from=W1AW", CONDITION_OK, CONDITION_3RD_FROM, false},
        {"3rd_to=APRS", CONDITION_OK, CONDITION_3RD_TO, false},
        {"3RD_VIA=qA.", CONDITION_OK, CONDITION_3RD_VIA, false},
        // Misspelt names, and words that are no condition at all.
        {"vai=X", CONDITION_UNKNOWN, 0, false},
        {"via", CONDITION_UNKNOWN, 0, false},
        {"heard", CONDITION_UNKNOWN, 0, false},
        {"=X", CONDITION_UNKNOWN, 0, false},
        {"!=X", CONDITION_UNKNOWN, 0, false},
        {"via!!=X", CONDITION_UNKNOWN, 0, false},
        {"direct_only", CONDITION_UNKNOWN, 0, false},
        {"info_only", CONDITION_UNKNOWN, 0, false},
        // Bad values.
        {"via=", CONDITION_BAD_VALUE, 0, false},
        {"info!=", CONDITION_BAD_VALUE, 0, false},
        {"direct=1", CONDITION_BAD_VALUE, 0, false},
        {"direct!=", CONDITION_BAD_VALUE, 0, false},
        {"hops=9", CONDITION_BAD_VALUE, 0, false},
        {"hops=3-1", CONDITION_BAD_VALUE, 0, false},
        {"hops=1-", CONDITION_BAD_VALUE, 0, false},
        {"hops=1,,2", CONDITION_BAD_VALUE, 0, false},
        {"hops=,1", CONDITION_BAD_VALUE, 0, false},
        {"hops=1,", CONDITION_BAD_VALUE, 0, false},
        {"hops=one", CONDITION_BAD_VALUE, 0, false},
        {"port=16", CONDITION_BAD_VALUE, 0, false},
        {"port=-1", CONDITION_BAD_VALUE, 0, false},
        {"port=99999999999999999999", CONDITION_BAD_VALUE, 0, false},
        {"kind=UIX", CONDITION_BAD_VALUE, 0, false},
        {"kind=UI,", CONDITION_BAD_VALUE, 0, false},
        {"kind=U", CONDITION_BAD_VALUE, 0, false},
        {"pid=1FF", CONDITION_BAD_VALUE, 0, false},
        {"pid=0xF0", CONDITION_BAD_VALUE, 0, false},
        {"pid=G0", CONDITION_BAD_VALUE, 0, false},
        {"type=x", CONDITION_BAD_VALUE, 0, false},
        {"type=p,m", CONDITION_BAD_VALUE, 0, false},
        // Patterns that do not compile (the compiler reports them).
        {"via=AB(", CONDITION_BAD_PATTERN, 0, false},
        {"info=[", CONDITION_BAD_PATTERN, 0, false},
        {"3rd_via=*", CONDITION_BAD_PATTERN, 0, false},
    };
    for (const auto &c : cases) {
        parsed p = parse(c.word);
        EXPECT_EQ(p.result, c.result) << c.word;
        // Both results must be CONDITION_OK before the fields are compared, because the failing
        // rows carry 0 and false merely as fillers. A wrong result has already been reported by
        // the line above.
        if (p.result == CONDITION_OK && c.result == CONDITION_OK) {
            EXPECT_EQ(p.c.subject, c.subject) << c.word;
            EXPECT_EQ(p.c.negated, c.negated) << c.word;
        }
        // A failed parse has to leave the pattern null, so that a caller may free it without
        // asking how the parse went.
        if (p.result != CONDITION_OK) {
            EXPECT_EQ(p.c.pattern, nullptr) << c.word;
        }
        // The caller owns the compiled pattern. Freeing null does nothing, so this line serves the
        // failed rows as well, and a successful condition without a pattern must have null here
        // too.
        std::free(p.c.pattern);
    }
}

TEST(ConditionParse, HintsAndReads) {
    const struct {
        const char *word;
        const char *hint;
        // A mask of the frame parts the condition needs. The parts add up along the frame: the
        // control and PID bytes stand behind the address path, so kind and pid need the path as
        // well, and conditions on the information need all three. The port is not in the frame's
        // bytes, so port=1 has its own flag alone.
        unsigned reads;
    } cases[] = {
        {"via=X", "via takes a callsign pattern", CONDITION_READS_PATH},
        {"heard!=X", "heard takes a callsign pattern", CONDITION_READS_PATH},
        {"direct", "direct takes no value", CONDITION_READS_PATH},
        {"hops=1", "hops takes numbers 0 to 8", CONDITION_READS_PATH},
        {"port=1", "port takes numbers 0 to 15", CONDITION_READS_PORT},
        {"kind=UI", "kind takes I UI RR RNR REJ SABM DISC DM UA FRMR UNK", CONDITION_READS_PATH | CONDITION_READS_CONTROL},
        {"pid=F0", "pid takes hexadecimal bytes 00 to FF", CONDITION_READS_PATH | CONDITION_READS_CONTROL},
        {"type=p", "type takes letters of poimqstuwnh",
         CONDITION_READS_PATH | CONDITION_READS_CONTROL | CONDITION_READS_INFO},
        {"info=X", "info takes a pattern", CONDITION_READS_PATH | CONDITION_READS_CONTROL | CONDITION_READS_INFO},
        {"3rd_via=X", "3rd_via takes a pattern", CONDITION_READS_PATH | CONDITION_READS_CONTROL | CONDITION_READS_INFO},
    };
    for (const auto &c : cases) {
        // The hint is asked with the whole word, not with the bare name, so the name has to be cut
        // off at "=" or "!=": "heard!=X" still gives the hint for heard.
        EXPECT_STREQ(condition_value_hint(c.word), c.hint) << c.word;
        parsed p = parse(c.word);
        // Stops the test at a word that does not parse, since condition_reads_of would otherwise
        // be given a condition that was never filled in.
        ASSERT_EQ(p.result, CONDITION_OK) << c.word;
        EXPECT_EQ(condition_reads_of(p.c), c.reads) << c.word;
        std::free(p.c.pattern);
    }
    // An unknown name gives an empty text and not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(condition_value_hint("vai=X"), "");
}

// The frames of the table, each with the KISS port it came in on.
struct port_frame {
    // A std::string because it keeps its own length: frame 5 has 0x00 as its control byte and
    // frame 7 has a NUL in its information, and either would cut a C string short.
    std::string bytes;
    int port;
};

const std::vector<port_frame> &frames() {
    // The order matters: a frame's index is its place in every expected string below, so a frame
    // added here lengthens them all. A "*" marks a used digipeater, and -1 as PID makes a frame
    // without that byte. Frame 2 has seven used digipeaters and an unused D8, so it meets hops=7-8
    // and heard=D7. Its control byte 0x13 is UI with the poll bit 0x10 set, so kind=UI takes it.
    // Frame 7 gives its length, 10, because the literal would otherwise end at the NUL.
    static const std::vector<port_frame> table = {
        /* 0 */ {ax25_frame("N0CALL-7>APRS", 0x03, 0xF0, "!4903.50N/07201.75W-"), 0},
        /* 1 */ {ax25_frame("N0CALL-7>APRS,N1DIG-1*,WIDE2-1", 0x03, 0xF0, ">status TEST"), 1},
        /* 2 */ {ax25_frame("W1AW>BEACON,D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8", 0x13, 0xF0, ":N0CALL   :PARM.A"), 0},
        /* 3 */ {ax25_frame("IGATE>APRS,WIDE2-1", 0x03, 0xF0, "}W1AW>APRS,TCPIP,IGATE*:>hi"), 1},
        /* 4 */ {ax25_frame("IGATE>APRS", 0x03, 0xF0, "}K1ABC>APDW16:!pos"), 0},
        /* 5 */ {ax25_frame("N0CALL>N1ABC", 0x00, 0xCF, "netrom"), 2},
        /* 6 */ {ax25_frame("N0CALL>N1ABC,N1DIG-1*", 0x01, -1, ""), 0},
        /* 7 */ {ax25_frame("N0CALL>APRS", 0x03, 0xF0, std::string("{{\xC0\xDBTEST\x00!", 10)), 0},
        /* 8 */ {ax25_frame("A>B", 0x3F, -1, ""), 0},
    };
    return table;
}

// holds: for each frame of the table, '1' when it meets the condition, else '0'.
std::string holds(const std::string &word) {
    parsed p = parse(word);
    EXPECT_EQ(p.result, CONDITION_OK) << word;
    // The text returned here equals no expected string, so the caller's comparison fails too and
    // names the row.
    if (p.result != CONDITION_OK) return "not parsed";
    std::string out;
    for (const port_frame &f : frames()) {
        // The copy has one byte more than the frame, and new leaves that byte unset. The length
        // passed on does not count it, so no answer may depend on it: "info=!$" on frame 7 has to
        // find its end by the length.
        unsigned char *bytes = new unsigned char[f.bytes.size() + 1];
        std::memcpy(bytes, f.bytes.data(), f.bytes.size());
        // The facts are made afresh for each frame, so nothing learnt from one frame can answer
        // for the next.
        frame_facts facts;
        pattern_match match = {};
        frame_facts_init(&facts, bytes, static_cast<int>(f.bytes.size()), f.port, &match);
        out += condition_holds(p.c, &facts) ? '1' : '0';
        delete[] bytes;
    }
    std::free(p.c.pattern);
    return out;
}

TEST(ConditionHolds, FramesAgainstConditions) {
    // A negated condition is the exact opposite of the plain one, also on frames that lack the
    // part it asks about. So pid!=F0 holds for frames 6 and 8, which have no PID, though pid=00-FF
    // does not; via!=N1DIG-1 holds for frames with no digipeaters, and 3rd_via!=TCPIP for frames
    // that carry no third-party frame. The heard rows take the last used digipeater, or the source
    // when none is used: N1DIG-1 for frame 1, IGATE for frame 3.
    const struct {
        const char *word;
        const char *frames;  // frame 0 first
    } cases[] = {
        {"via=N1DIG-1", "010000100"},
        {"via_used=N1DIG-1", "010000100"},
        {"via_unused=N1DIG-1", "000000000"},
        {"via=wide2-1", "010100000"},          // upper-cased as FROM and TO are
        {"via_unused=WIDE.*", "010100000"},
        {"via_used=WIDE.*", "000000000"},
        {"via=D[0-9]", "001000000"},
        {"via_unused=D8", "001000000"},
        {"via_used=D8", "000000000"},
        {"via=D", "000000000"},                // whole texts only
        {"via!=N1DIG-1", "101111011"},
        {"heard=N0CALL-7", "100000000"},
        {"heard=N1DIG-1", "010000100"},
        {"heard=D7", "001000000"},
        {"heard=IGATE", "000110000"},
        {"direct", "100111011"},
        {"hops!=0", "011000100"},
        {"hops=7-8", "001000000"},
        {"hops=1", "010000100"},
        {"port=1", "010100000"},
        {"port=0,2", "101011111"},
        {"port!=0", "010101000"},
        {"kind=I,rr", "000001100"},
        {"kind=UI", "111110010"},
        {"kind!=UI", "000001101"},
        {"kind=SABM", "000000001"},
        {"pid=F0", "111110010"},
        {"pid=cf", "000001000"},
        {"pid!=F0", "000001101"},
        {"pid=00-FF", "111111010"},
        {"type=p", "100010000"},               // frame 4: a position inside a third-party frame
        {"type=h", "000110000"},
        {"type=t", "001000000"},
        {"type=mt", "001000000"},
        {"type=S", "010100000"},
        {"type=u", "000000010"},
        {"type!=p", "011101111"},
        {"info=TEST", "010000010"},
        {"info=^>", "010000000"},
        {"info=test", "000000000"},            // case as written
        {"info=\xC0\xDB", "000000010"},        // bytes as bytes
        {"info=TEST.!$", "000000010"},         // "." takes the NUL behind TEST
        {"info=!$", "000000010"},              // and the field goes on behind it
        {"info=TEST[A-Z]", "000000000"},       // no set holds a NUL
        {"info!=TEST", "101111101"},
        {"info=.", "111111010"},
        {"info=^netrom$", "000001000"},        // an I frame's information too
        {"3rd_from=W1AW", "000100000"},
        {"3rd_via=TCPIP", "000100000"},
        {"3rd_via=IGATE", "000100000"},        // its used mark is not part of the text
        {"3rd_to=APDW.*", "000010000"},
        {"3rd_via!=TCPIP", "111011111"},
        {"3rd_via=.*", "000100000"},           // frame 4 has no inner path
        {"3rd_from=k1abc", "000000000"},       // case as written
        {"3rd_from=K1ABC", "000010000"},
    };
    // The first character that differs in a failure is at the number of the frame that was
    // answered wrongly.
    for (const auto &c : cases) EXPECT_EQ(holds(c.word), c.frames) << c.word;
}

// A set is the "and" of its conditions, place by place. kind=UI gives 111110010 and port=1 gives
// 010100000, so together they give 010100000; type=h with 000110000 then leaves frame 3 alone. An
// empty set has nothing that could fail and holds for every frame.
TEST(ConditionHolds, SetsHoldWhenEveryConditionDoes) {
    const struct {
        std::vector<const char *> words;
        const char *frames;
    } cases[] = {
        {{}, "111111111"},
        {{"kind=UI", "port=1"}, "010100000"},
        {{"kind=UI", "port=1", "type=h"}, "000100000"},
        {{"port=0", "port=1"}, "000000000"},
        {{"direct", "type=p"}, "100010000"},
    };
    for (const auto &c : cases) {
        condition_set set = {0, nullptr, 0};
        for (const char *w : c.words) {
            parsed p = parse(w);
            ASSERT_EQ(p.result, CONDITION_OK) << w;
            // Nothing here frees p.c.pattern after the add, unlike the other tests:
            // condition_set_free below is the one release for all the patterns of the set.
            ASSERT_TRUE(condition_set_add(&set, p.c));
        }
        std::string out;
        for (const port_frame &f : frames()) {
            frame_facts facts;
            pattern_match match = {};
            frame_facts_init(&facts, reinterpret_cast<const unsigned char *>(f.bytes.data()), static_cast<int>(f.bytes.size()),
                             f.port, &match);
            out += conditions_hold(set, &facts) ? '1' : '0';
        }
        EXPECT_EQ(out, c.frames) << c.words.size() << " conditions";
        condition_set_free(&set);
        // A freed set must read as empty, not keep the count of conditions it had.
        EXPECT_EQ(set.count, 0);
    }
}

}  // namespace

namespace {

// read_back: everything written to stream since it was made.
std::string read_back(std::FILE *stream) {
    // Besides going back to the start, this is the step C demands between writing to a stream and
    // reading from it.
    std::rewind(stream);
    std::string out;
    // c is an int so that a byte 0xFF stays distinct from EOF; as a char it could end the loop
    // early.
    for (int c; (c = std::fgetc(stream)) != EOF;) out += static_cast<char>(c);
    return out;
}

TEST(ConditionWords, FirstBadWordEndsTheLineAndIsReported) {
    const struct {
        std::vector<std::string> words;
        int result;
        // Index of the first bad word, or -1 when there is none. In the third row both "prot=1"
        // and "port=99" are wrong, but the index is 1 and the report speaks of "prot=1" alone.
        int bad;
        // An ESC byte in the word comes out as the two characters ^[ in the report, so the
        // reported line holds no control character from the word.
        const char *report;  // what condition_report writes for line 7
    } cases[] = {
        {{"via=WIDE1-1", "port=1", "type=p"}, CONDITION_OK, -1, ""},
        {{}, CONDITION_OK, -1, ""},
        {{"via=WIDE1-1", "prot=1", "port=99"}, CONDITION_UNKNOWN, 1, "Unknown condition \"prot=1\", line 7 ignored.\n"},
        {{"port=16"}, CONDITION_BAD_VALUE, 0,
         "Condition \"port=16\" is not valid (port takes numbers 0 to 15), line 7 ignored.\n"},
        {{"kind=UI", "kind=XX"}, CONDITION_BAD_VALUE, 1,
         "Condition \"kind=XX\" is not valid (kind takes I UI RR RNR REJ SABM DISC DM UA FRMR UNK), line 7 ignored.\n"},
        {{"direct=yes"}, CONDITION_BAD_VALUE, 0, "Condition \"direct=yes\" is not valid (direct takes no value), line 7 ignored.\n"},
        {{"info=\x1B\\[2J"}, CONDITION_OK, -1, ""},
        {{"in\x1B[2Jfo=x"}, CONDITION_UNKNOWN, 0, "Unknown condition \"in^[[2Jfo=x\", line 7 ignored.\n"},
        {{"hops=1", "via=A(B"}, CONDITION_BAD_PATTERN, 1, ""},  // the compiler's own line, not condition_report's
    };
    for (const auto &c : cases) {
        std::vector<std::vector<char>> texts;
        std::vector<char *> words;
        for (const std::string &w : c.words) texts.emplace_back(w.begin(), w.end()), texts.back().push_back('\0');
        // The pointers are taken in a second pass, when every text has its NUL: push_back may move
        // a text's buffer and leave an earlier pointer dangling.
        for (auto &t : texts) words.push_back(t.data());
        condition_set set = {0, nullptr, 0};
        int bad = -1;
        // For a line without words the count is 0 and words.data() may be null, so the array must
        // not be read then.
        const int result = condition_words_parse(words.data(), static_cast<int>(words.size()), &set, &bad);
        EXPECT_EQ(result, c.result) << c.words.size();
        EXPECT_EQ(bad, c.bad);
        if (result == CONDITION_OK) {
            EXPECT_EQ(set.count, static_cast<int>(c.words.size()));
        } else {
            // Failure is all or nothing. In the row with "via=WIDE1-1" before "prot=1", the first
            // word is good, and yet the set must come back with no conditions and no storage.
            EXPECT_EQ(set.count, 0);
            EXPECT_EQ(set.items, nullptr);
            std::FILE *stream = std::tmpfile();
            ASSERT_NE(stream, nullptr);
            // The report gets the word from the table and not from texts, whose copies were handed
            // to the parser as writable.
            condition_report(stream, result, c.words[static_cast<std::size_t>(bad)].c_str(), 7);
            EXPECT_EQ(read_back(stream), c.report);
            std::fclose(stream);
        }
        // Runs after a failed parse as well, so freeing a set that is already empty has to work.
        condition_set_free(&set);
    }
}

}  // namespace

namespace {

TEST(ConditionHolds, ChoicesOfLiteralsAsTheMatcherTakesThem) {
    // Compared as texts, a choice of literals gives what the pattern gives:
    // the first alternative that begins the text decides (AB|ABC never takes ABC).
    const struct {
        const char *word;
        int literals;       // how many texts it is compared as (0: by the pattern)
        // One character per entry of digis, in that order. For "via=ABC|AB" the text ABCD gives 0:
        // ABC begins it and is chosen, but does not reach its end, and the later AB is not tried.
        const char *holds;  // for the digipeaters AB, ABC, ABCD, A-1, empty-looking B
    } cases[] = {
        {"via=AB|ABC", 2, "10000"},
        {"via=ABC|AB", 2, "11000"},
        {"via=ABCD|ABC|AB", 3, "11100"},
        {"via=A-1", 1, "00010"},
        {"via=a-1|b", 2, "00011"},               // upper-cased first
        {"via=A\\-1", 1, "00010"},               // an escape undone
        {"via=A|B|C|D|E|F|G|H|AB", 0, "00001"},  // more than eight: the pattern
        {"via=AB.*", 0, "11100"},
        {"3rd_via=TCPIP|qA.", 0, "00000"},
    };
    const char *digis[] = {"AB", "ABC", "ABCD", "A-1", "B"};
    for (const auto &c : cases) {
        parsed p = parse(c.word);
        ASSERT_EQ(p.result, CONDITION_OK) << c.word;
        EXPECT_EQ(p.c.literal_count, c.literals) << c.word;
        // A shallow copy: both conditions share one compiled pattern, which is why only
        // p.c.pattern is freed below. With literal_count at 0 the copy is answered by the pattern.
        condition by_pattern = p.c;
        by_pattern.literal_count = 0;
        std::string got, matched;
        for (const char *digi : digis) {
            const std::string bytes = ax25_frame(std::string("N0CALL>APRS,") + digi, 0x03, 0xF0, "");
            pattern_match match = {};
            frame_facts facts;
            frame_facts_init(&facts, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), 0, &match);
            got += condition_holds(p.c, &facts) ? '1' : '0';
            // The facts are set up again so that the second answer is worked out from the frame
            // and cannot reuse what the first one left in them.
            frame_facts_init(&facts, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()), 0, &match);
            matched += condition_holds(by_pattern, &facts) ? '1' : '0';
        }
        EXPECT_EQ(got, c.holds) << c.word;
        // Holds the two ways of answering against each other, whatever the table expects; the line
        // above checks them against the answers written by hand.
        EXPECT_EQ(got, matched) << c.word;
        std::free(p.c.pattern);
    }
}

}  // namespace
