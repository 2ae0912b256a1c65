// APRS data type letters of information fields, at the edges of each type,
// and third-party headers with and without a path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "aprs/aprs.h"

namespace {

// letters: the type letters of an information field, in APRS_TYPE_LETTERS order, from a heap copy of exactly its bytes.
std::string letters(const std::string &info) {
    unsigned char *bytes = new unsigned char[info.size() + 1];
    std::memcpy(bytes, info.data(), info.size());
    // The length goes along with the bytes, so a NUL inside the field is data and does not end it.
    const unsigned bits = aprs_types(bytes, static_cast<int>(info.size()));
    delete[] bytes;
    std::string out;
    // Bit i stands for letter i, so the result always comes out in the order of APRS_TYPE_LETTERS,
    // whatever order the types were found in.
    for (int i = 0; APRS_TYPE_LETTERS[i] != '\0'; ++i)
        if (bits & (1u << i)) out += APRS_TYPE_LETTERS[i];
    return out;
}

TEST(AprsTypes, Table) {
    // Expected letters must be written in APRS_TYPE_LETTERS order and be complete, since the whole
    // string is compared: a missing letter and an extra one both fail. The control bytes are
    // joined to "abc" with + because a hex escape would take a, b and c as further hex digits. The
    // row with an embedded NUL gives its length, or the string would end before that byte.
    const struct {
        std::string info;
        const char *letters;
    } cases[] = {
        {"", ""},
        {"!", "p"},
        {"!4903.50N/07201.75W-Test", "p"},
        {"=4903.50N/07201.75W_220/004g005t077", "pw"},      // a weather station's position
        {"!4903.50N/07201.75W", "p"},                       // cut before its symbol code
        {"/092345z4903.50N/07201.75W>", "p"},
        {"@092345z4903.50N/07201.75W_090/000g000", "pw"},
        {"@092345z/5L!!<*e7_", "pw"},                       // compressed, weather symbol
        {"!/5L!!<*e7>7P[", "p"},                            // compressed, car
        {"`(_fn\"Oj/]Mic-E", "p"},
        {"'(_fn\"O_/", "pw"},                               // Mic-E, symbol code _
        {std::string("\x1C") + "abc", "p"},
        {std::string("\x1D") + "abc", "p"},
        {"$GPRMC,063909,A,3349.4302,N", "p"},
        {"$ULTW0000000001FF000427C70002CCD30001026E003A050F00040000", "w"},
        {";LEADER   *092345z4903.50N/07201.75W>", "o"},
        {")AID #2!4903.50N/07201.75WA", "i"},
        {":N0CALL   :hello{12", "m"},
        {":BLN1     :Net tonight", "m"},
        {":N0CALL   :PARM.Volt,Temp", "mt"},
        {":N0CALL   :UNIT.V,C", "mt"},
        {":N0CALL   :EQNS.0,1,0", "mt"},
        {":N0CALL   :BITS.11111111,Project", "mt"},
        {":N0CALL   :PARM", "m"},                           // cut before the dot
        {":N0CALL   :?APRSP", "mq"},
        {":NWS-TORNS:Tornado warning", "mn"},
        {":NWS_ADVIS:Advisory", "mn"},
        {":SKYWARN  :Spotters", "mn"},
        {":CWA      :x", "mn"},
        {":BOM_WARN :x", "mn"},
        {":NW", "m"},                                       // addressee cut short
        {":N0CALL", "m"},
        {"?APRS?", "q"},
        {">Net at 8", "s"},
        {">", "s"},
        {"T#005,199,000,255,073,123,01101001", "t"},
        {"{{binary", "u"},
        {"_10090556c220s004g005t077", "w"},
        {"#W1", "w"},
        {"*W1", "w"},
        {"<IGATE,MSG_CNT=10", ""},                          // capabilities: no letter
        {"%", ""},
        {"[JO62", ""},
        {"X1J4 !4903.50N/07201.75W-", ""},                   // the type is the first byte only
        {std::string("\xC0\xDB\x00", 3), ""},
        {"}W1AW>APRS,TCPIP,N0CALL*:>on the air", "sh"},
        {"}W1AW>APRS:!4903.50N/07201.75W_", "pwh"},
        {"}W1AW>APRS,TCPIP*:}K1ABC>APRS:;OBJ", "oh"},       // nested: both inner packets count
        {"}W1AW:>no header", "h"},
        {"}", "h"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run shows every failing row, each with
    // its information field.
    for (const auto &c : cases) EXPECT_EQ(letters(c.info), c.letters) << c.info;
}

TEST(AprsTypes, LetterBits) {
    // Checks the single-letter lookup against the same numbering that letters() relies on.
    for (int i = 0; APRS_TYPE_LETTERS[i] != '\0'; ++i) EXPECT_EQ(aprs_type_bit(APRS_TYPE_LETTERS[i]), 1u << i);
    // Characters that are no type letter must give no bit at all. "P" shows that case counts, and
    // the NUL that the end of the letter list is not taken for a match.
    for (char c : {'a', 'x', 'P', '\0', '*'}) EXPECT_EQ(aprs_type_bit(c), 0u) << c;
    // Ties the named constants to their letters, so reordering the letter list without changing
    // the constants fails here.
    EXPECT_EQ(aprs_type_bit('w'), APRS_WEATHER);
    EXPECT_EQ(aprs_type_bit('h'), APRS_THIRD_PARTY);
}

TEST(ThirdParty, Headers) {
    // Rows come in pairs around a limit: 15 bytes of callsign against 16, ten path elements
    // against eleven. Where found is false the remaining columns are not looked at. "}A>B:x:y"
    // shows that the first colon ends the header and later ones belong to the inner packet.
    const struct {
        std::string info;
        bool found;
        const char *from, *to, *path;  // path elements joined by spaces, used ones marked "*"
        const char *inner;
    } cases[] = {
        {"}W1AW>APRS,TCPIP,N0CALL*:>on the air", true, "W1AW", "APRS", "TCPIP N0CALL*", ">on the air"},
        {"}W1AW-9>APDW16:!pos", true, "W1AW-9", "APDW16", "", "!pos"},
        {"}W1AW>APRS,qAR,IG1:", true, "W1AW", "APRS", "qAR IG1", ""},
        {"}A>B:x:y", true, "A", "B", "", "x:y"},
        {"}ABCDEFGHIJKLMNO>B:x", true, "ABCDEFGHIJKLMNO", "B", "", "x"},   // 15 bytes: the longest text
        {"}ABCDEFGHIJKLMNOP>B:x", false, "", "", "", ""},                  // 16
        {"}A>B,1,2,3,4,5,6,7,8,9,10:x", true, "A", "B", "1 2 3 4 5 6 7 8 9 10", "x"},
        {"}A>B,1,2,3,4,5,6,7,8,9,10,11:x", false, "", "", "", ""},          // eleven path elements
        {"}W1AW:>hi", false, "", "", "", ""},
        {"}W1AW>APRS", false, "", "", "", ""},                             // no ":"
        {"}>APRS:x", false, "", "", "", ""},                               // empty source
        {"}A>:x", false, "", "", "", ""},
        {"}A>B,,C:x", false, "", "", "", ""},
        {"}A>B,*:x", false, "", "", "", ""},
        {"}A>B>C:x", false, "", "", "", ""},
        {std::string("}A\0>B:x", 7), false, "", "", "", ""},
        {"W1AW>APRS:x", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const auto &c : cases) {
        // Left unset on purpose of the flow below: its fields are read only after the call has
        // reported a header.
        third_party_header h;
        const bool found = aprs_third_party(reinterpret_cast<const unsigned char *>(c.info.data()),
                                            static_cast<int>(c.info.size()), &h);
        // ASSERT ends the whole test at the first wrong answer, because the checks below would
        // read a header that was not filled in.
        ASSERT_EQ(found, c.found) << c.info;
        if (!found) continue;
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(h.from, c.from) << c.info;
        EXPECT_STREQ(h.to, c.to) << c.info;
        std::string path;
        // Only elements flagged as used get a star, each by its own flag: "TCPIP,N0CALL*" must
        // give "TCPIP N0CALL*", with TCPIP left unmarked although it stands before the starred
        // one.
        for (int i = 0; i < h.path_count; ++i) path += (i ? " " : "") + std::string(h.path[i]) + (h.used[i] ? "*" : "");
        EXPECT_EQ(path, c.path) << c.info;
        // The offset counts from the start of the field, the "}" included: in "}A>B:x:y" it is 5.
        // For a header with nothing behind its colon it equals the field's size, where substr
        // still returns an empty string; anything larger would throw.
        EXPECT_EQ(c.info.substr(static_cast<std::size_t>(h.inner_offset)), c.inner) << c.info;
    }
}

}  // namespace
