// Random patterns against std::regex (ECMAScript, also leftmost-first
// backtracking): whether there is a match, where it starts and ends, and the
// span of group 1 must agree. Group 1 is the first "(" of the pattern, so it
// never lies inside another group. Deeper groups are left out: ECMAScript
// clears the captures inside a repeated group at every iteration, where a
// group here keeps the marks of the last time it took part.

// GCC 12 with the sanitizers warns about std::function inside <regex>'s own
// automaton (-Wmaybe-uninitialized, a false positive in the library headers).
// The pragma comes before every include so that it covers those headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "pattern/pattern_generator.h"
#include "pattern/pattern_helpers.h"

#include <regex>
#include <string>

namespace {

TEST(PatternDifferential, AgreesWithEcmaScript) {
    pattern_generator generator(20240611);
    for (int i = 0; i < 3000; ++i) {
        generated_pattern g = generator.pattern();
        compile_outcome out;
        compile_captured(g.ours, &out);
        ASSERT_NE(out.pattern, nullptr) << g.ours << "\n" << out.errors;
        std::regex re(g.ecma, std::regex::ECMAScript);
        for (int t = 0; t < 4; ++t) {
            std::string text = generator.text(7);
            std::string where = g.ours + " as " + g.ecma + " on \"" + text + "\"";
            const char *s = text.c_str();
            std::cmatch m;
            bool expected = std::regex_search(s, m, re);
            int result = pattern_exec(out.pattern, s, &out.match);
            ASSERT_EQ(result, expected ? 1 : 0) << where;
            if (!result) continue;
            const pattern_match *p = &out.match;
            EXPECT_EQ(p->group_start[0] - s, m.position(0)) << where;
            EXPECT_EQ(p->group_end[0] - p->group_start[0], m.length(0)) << where;
            if (m.size() < 2) continue;
            ASSERT_EQ(p->group_start[1] != nullptr, m[1].matched) << where;
            if (!m[1].matched) continue;
            EXPECT_EQ(p->group_start[1] - s, m.position(1)) << where;
            EXPECT_EQ(p->group_end[1] - p->group_start[1], m.length(1)) << where;
        }
    }
}

TEST(PatternDifferential, StartOnlyFindsWhatTheSearchFindsAtTheStart) {
    // pattern_exec_start must say yes exactly when the search's leftmost match
    // starts at the text's first character, with the same match and marks;
    // also with texts that hold the pattern's must-have text only further on.
    pattern_generator generator(20261220);
    for (int i = 0; i < 3000; ++i) {
        generated_pattern g = generator.pattern();
        compile_outcome out;
        compile_captured(g.ours, &out);
        ASSERT_NE(out.pattern, nullptr) << g.ours << "\n" << out.errors;
        const compiled_pattern *pattern = out.pattern;
        pattern_match *p = &out.match;
        for (int t = 0; t < 6; ++t) {
            const std::string text = t < 4 ? generator.text(7) : generator.text(3) + "ABC" + generator.text(3);
            const char *s = text.c_str();
            const std::string where = g.ours + " on \"" + text + "\"";
            const bool searched = pattern_exec(pattern, s, p) == 1 && p->group_start[0] == s;
            const char *starts[PATTERN_GROUPS], *ends[PATTERN_GROUPS];
            for (int k = 0; k < PATTERN_GROUPS; ++k) {
                starts[k] = p->group_start[k];
                ends[k] = p->group_end[k];
            }
            const int at_start = pattern_exec_start(pattern, s, p);
            ASSERT_EQ(at_start, searched ? 1 : 0) << where;
            if (!at_start) continue;
            for (int k = 0; k < PATTERN_GROUPS; ++k) {
                EXPECT_EQ(p->group_start[k], starts[k]) << where << ", group " << k;
                EXPECT_EQ(p->group_end[k], ends[k]) << where << ", group " << k;
            }
        }
    }
}

TEST(PatternDifferential, EveryMatchBeginsWithOneOfTheFirstCharacters) {
    // A match that takes a character begins with one of the pattern's first
    // characters, at whatever place of the text it starts.
    pattern_generator generator(20261221);
    for (int i = 0; i < 3000; ++i) {
        generated_pattern g = generator.pattern();
        compile_outcome out;
        compile_captured(g.ours, &out);
        ASSERT_NE(out.pattern, nullptr) << g.ours << "\n" << out.errors;
        for (int t = 0; t < 6; ++t) {
            const std::string text = generator.text(7);
            for (std::size_t at = 0; at < text.size(); ++at) {
                const char *s = text.c_str() + at;
                if (pattern_exec_start(out.pattern, s, &out.match) && out.match.group_end[0] != s) {
                    EXPECT_TRUE(pattern_may_begin(out.pattern, s[0])) << g.ours << " on \"" << s << "\"";
                }
            }
        }
    }
}

TEST(PatternDifferential, FirstCharactersAreThoseTheProgramCanTakeFirst) {
    // The characters noted, beyond NUL, for the kinds of specs filter files hold.
    struct first_case {
        const char *spec;
        const char *chars;  // every character noted but NUL, in byte order; "all" for all of them
    };
    const first_case cases[] = {
        {"N0CALL", "N"},
        {"N0CALL|W1AW", "NW"},
        {"[KX]G1OCD", "KX"},
        {"(-[0-9])?AB", "-A"},
        {"A*B", "AB"},
        {"A+B", "A"},
        {"(A|BC)*D", "ABD"},
        {"^N0", "N"},
        {"((N|W)0)?(AB|CD)+", "ACNW"},
        {"()()X", "X"},
        {".*", "all"},
        {"[^A]", "all but A"},
        {"", ""},
    };
    for (const first_case &c : cases) {
        compile_outcome out;
        compile_captured(c.spec, &out);
        ASSERT_NE(out.pattern, nullptr) << c.spec;
        std::string noted;
        for (int ch = 1; ch < 256; ++ch)
            if (pattern_may_begin(out.pattern, static_cast<char>(ch))) noted += static_cast<char>(ch);
        std::string expected = c.chars;
        if (expected == "all" || expected == "all but A") {
            expected.clear();
            for (int ch = 1; ch < 256; ++ch)
                if (ch != 'A' || std::string(c.chars) == "all") expected += static_cast<char>(ch);
        }
        EXPECT_EQ(noted, expected) << c.spec;
        EXPECT_TRUE(pattern_may_begin(out.pattern, '\0')) << c.spec;
    }
}

}  // namespace
