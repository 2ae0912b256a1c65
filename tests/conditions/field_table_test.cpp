// Field table and path truths: via and heard conditions told from the bits of
// a field's entry give the matcher's own answer on every frame, whatever the
// field's bits beside its callsign and SSID, and whether the entry was just
// worked out, held from an earlier frame, or pushed out and worked out again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ax25/test_frames.h"
#include "conditions/conditions.h"
#include "conditions/field_table.h"

namespace {

using test_frames::address_field;

// field: the 7 bytes of text (repeated: H bit set), with bytes changed at their offsets.
std::string field(const std::string &text, bool repeated, std::vector<std::pair<int, int>> changes = {}) {
    std::string f = address_field(text, repeated);
    for (const auto &c : changes) f[static_cast<std::size_t>(c.first)] = static_cast<char>(c.second);
    return f;
}

// frame_of: destination APRS, the source, the digipeater fields, then UI, PID F0 and ">x"; the extension bit on the last field.
std::string frame_of(const std::string &source, const std::vector<std::string> &digipeaters) {
    std::string bytes = address_field("APRS", false) + source;
    for (const std::string &d : digipeaters) bytes += d;
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] | 0x01);
    return bytes + "\x03\xF0>x";
}

// One condition per set, so each is numbered and asked on its own.
struct numbered_conditions {
    std::vector<condition_set> sets;
    std::vector<condition> by_pattern;  // the same conditions told by the matcher alone
    field_table table = {};
    path_numbers paths = {};

    explicit numbered_conditions(const std::vector<std::string> &words) {
        sets.resize(words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::vector<char> text(words[i].begin(), words[i].end());
            text.push_back('\0');
            char *w = text.data();
            int bad = -1;
            EXPECT_EQ(condition_words_parse(&w, 1, &sets[i], &bad), CONDITION_OK) << words[i];
            condition c = sets[i].items[0];
            c.literal_count = 0;
            by_pattern.push_back(c);
        }
        EXPECT_TRUE(field_table_init(&table));
        paths.table = &table;
        for (const condition_set &s : sets) path_number(&paths, &s.items[0]);
    }
    ~numbered_conditions() {
        for (condition_set &s : sets) condition_set_free(&s);
        field_table_free(&table);
    }

    // answers: for each condition, '1' when the frame meets it, through the table (by_table) or the matcher.
    std::string answers(const std::string &bytes, bool by_table) {
        const unsigned char *frame = reinterpret_cast<const unsigned char *>(bytes.data());
        pattern_match match = {};
        std::string out;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            frame_facts facts;
            frame_facts_init(&facts, frame, static_cast<int>(bytes.size()), 0, &match, by_table ? &paths : nullptr);
            out += (by_table ? conditions_hold(sets[i], &facts, static_cast<int>(i)) : condition_holds(by_pattern[i], &facts)) ? '1' : '0';
        }
        return out;
    }
};

TEST(PathTruths, FramesAgainstConditionsAsTheMatcherAnswers) {
    const std::vector<std::string> words = {
        "via=N0CALL",      "via=N0CALL-1",   "via_used=N0CALL-1", "via_unused=N0CALL-1", "via=N0CALL-.*",
        "via!=WIDE2-1",    "via=WIDE1-1|WIDE2-1|WIDE2-2",         "via_unused=WIDE.*",   "via_used=WIDE2-.",
        "heard=N0CALL",    "heard!=N0CALL-1", "heard=W1AW.*",     "heard=.*",            "via=AB",
        "via=AB.*",        "via=AB |AB",     "via=(AB|ABC)",      "via=X?",              "via=[A-Z]+[0-9][A-Z]+-15",
        "heard!=AB",       "via_used=.*",    "via_unused=N0CALL|N0CALL-1",
    };
    const std::string w1aw = field("W1AW", false);
    const std::vector<std::string> frames = {
        frame_of(w1aw, {}),
        frame_of(w1aw, {field("N0CALL", false)}),
        frame_of(w1aw, {field("N0CALL", true)}),
        // The same callsign with other SSIDs, repeated and not.
        frame_of(w1aw, {field("N0CALL-1", true), field("N0CALL-2", false)}),
        frame_of(w1aw, {field("N0CALL-2", true), field("N0CALL-1", false)}),
        frame_of(w1aw, {field("N0CALL-1", true), field("N0CALL", true), field("N0CALL-15", false)}),
        frame_of(field("N0CALL-1", false), {field("WIDE1-1", false), field("WIDE2-1", false)}),
        frame_of(field("N0CALL", false), {field("WIDE1-1", true), field("WIDE2-1", false)}),
        frame_of(w1aw, {field("WIDE2-2", true), field("WIDE2-1", true)}),
        // Eight digipeaters, the last one not yet repeated.
        frame_of(w1aw, {field("D1", true), field("D2", true), field("D3", true), field("D4", true), field("D5", true),
                        field("D6", true), field("N0CALL-1", true), field("N0CALL", false)}),
        // Bits the text does not show: reserved bits clear, a callsign byte's low bit set.
        frame_of(w1aw, {field("N0CALL-1", true, {{6, 0x83}})}),
        frame_of(w1aw, {field("N0CALL-1", false, {{0, 0x9D}})}),
        frame_of(field("N0CALL", false, {{6, 0x00}}), {field("WIDE1-1", false)}),
        // Odd callsign bytes: 0x41 gives a space, 0x00 ends the text, 0xC2 a small a, 0x00 at once an empty text.
        frame_of(w1aw, {field("AB", true, {{2, 0x41}})}),
        frame_of(w1aw, {field("AB", true, {{2, 0x00}, {3, 0x86}})}),
        frame_of(w1aw, {field("AB", false, {{0, 0xC2}})}),
        frame_of(w1aw, {field("AB", true, {{0, 0x00}})}),
        frame_of(w1aw, {field("AB", true), field("ABC", true), field("AB", false, {{2, 0x41}})}),
        frame_of(w1aw, {field("K1ABC-15", false)}),
        // Cut inside the source field (heard reads its missing bytes as 0) and inside the first digipeater.
        frame_of(field("AB", false), {}).substr(0, 9),
        frame_of(w1aw, {field("AB", true)}).substr(0, 18),
    };
    numbered_conditions n(words);
    // Twice: the entries worked out on the first pass answer the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", frame " + std::to_string(f));
            EXPECT_EQ(n.answers(frames[f], true), n.answers(frames[f], false));
        }
    }
    // The table held them: the answers are not all alike.
    std::string all;
    for (const std::string &f : frames) all += n.answers(f, false);
    EXPECT_NE(all.find('0'), std::string::npos);
    EXPECT_NE(all.find('1'), std::string::npos);
}

TEST(FieldTable, KeysAndAFullSet) {
    // What the text does not show is not in the key; the SSID and the role are.
    const std::string a = field("WIDE2-1", false), b = field("WIDE2-1", true, {{6, 0x03}}), c = field("WIDE2-2", false);
    const auto key = [](const std::string &f, int role) { return field_key(reinterpret_cast<const unsigned char *>(f.data()), role); };
    EXPECT_EQ(key(a, FIELD_PATH), key(b, FIELD_PATH));
    EXPECT_NE(key(a, FIELD_PATH), key(c, FIELD_PATH));
    EXPECT_NE(key(a, FIELD_PATH), key(a, FIELD_FROM));
    EXPECT_NE(key(a, FIELD_FROM), key(a, FIELD_TO));
    EXPECT_NE(key(a, FIELD_PATH), 0u);

    // Five keys of one set: the fifth pushes out the first, the others keep their bits.
    field_table t;
    ASSERT_TRUE(field_table_init(&t));
    std::vector<std::uint64_t> same_set;
    const std::size_t at = field_set_at(key(field("T0", false), FIELD_PATH));
    for (int i = 0; same_set.size() < 5; ++i) {
        const std::uint64_t k = key(field("T" + std::to_string(i), false), FIELD_PATH);
        if (field_set_at(k) == at) same_set.push_back(k);
    }
    for (std::size_t i = 0; i < same_set.size(); ++i) field_put(&t, same_set[i], 100 + i);
    std::uint64_t bits = 0;
    EXPECT_FALSE(field_find(&t, same_set[0], &bits));
    for (std::size_t i = 1; i < same_set.size(); ++i) {
        ASSERT_TRUE(field_find(&t, same_set[i], &bits)) << i;
        EXPECT_EQ(bits, 100 + i);
    }
    field_table_free(&t);
}

TEST(PathTruths, ATableRunningFullKeepsGivingTheMatchersAnswers) {
    // Far more fields than the table has entries, each frame's two
    // digipeaters new, then the first ones again (long pushed out).
    numbered_conditions n({"via_used=T1.*", "via_unused=T.*7", "heard=T2[0-9]*", "via!=T123"});
    const int fields = static_cast<int>(FIELD_ENTRIES) * 2;
    std::string got, want;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < fields; i += 2) {
            if (pass == 1 && i >= 2000) break;
            const std::string bytes = frame_of(field("W1AW", false), {field("T" + std::to_string(i), true), field("T" + std::to_string(i + 1), false)});
            got += n.answers(bytes, true);
            want += n.answers(bytes, false);
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_NE(want.find('1'), std::string::npos);
}

}  // namespace
