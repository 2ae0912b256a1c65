// APRS information fields: data type letters and the third-party header.
#include "aprs/aprs.h"

#include <cstring>

namespace {

constexpr int ADDRESSEE_BYTES = 9;   // a message's addressee: ":" then nine bytes, then ":"
constexpr int TIMESTAMP_BYTES = 7;   // "DDHHMMz" of a position with timestamp
constexpr int MIC_E_SYMBOL = 7;      // offset of a Mic-E field's symbol code
constexpr char WEATHER_SYMBOL = '_';

// Addressees of weather service bulletins, and the words that open telemetry set-up messages.
constexpr const char *nws_prefixes[] = {"NWS", "SKY", "CWA", "BOM"};
constexpr const char *telemetry_words[] = {"PARM.", "UNIT.", "EQNS.", "BITS."};

// begins: true when the length bytes at text begin with the NUL-terminated word.
bool begins(const unsigned char *text, int length, const char *word) {
    const int n = static_cast<int>(std::strlen(word));
    return length >= n && std::memcmp(text, word, static_cast<std::size_t>(n)) == 0;
}

// position_symbol: the symbol code of a position field whose position begins at info[at], or 0 when the field is too short or no position.
unsigned char position_symbol(const unsigned char *info, int length, int at) {
    if (at >= length) return 0;
    const unsigned char first = info[at];
    // Uncompressed: "DDMM.mmN" table "DDDMM.mmW" code; compressed: table, 4 + 4 bytes, code.
    const int code = (first >= '0' && first <= '9') || first == ' ' ? at + 18 : at + 9;
    return code < length ? info[code] : 0;
}

// message_types: the bits of a message field (info[0] is ":").
unsigned message_types(const unsigned char *info, int length) {
    unsigned bits = APRS_MESSAGE;
    const unsigned char *addressee = info + 1;
    const int named = length - 1 < ADDRESSEE_BYTES ? length - 1 : ADDRESSEE_BYTES;
    for (const char *prefix : nws_prefixes)
        if (begins(addressee, named, prefix)) bits |= APRS_NWS;
    const int text_at = 1 + ADDRESSEE_BYTES + 1;
    if (length > text_at - 1 && info[text_at - 1] == ':') {
        const unsigned char *text = info + text_at;
        const int rest = length - text_at;
        if (rest > 0 && text[0] == '?') bits |= APRS_QUERY;
        for (const char *word : telemetry_words)
            if (begins(text, rest, word)) bits |= APRS_TELEMETRY;
    }
    return bits;
}

// plain_types: the bits of a field by its own data type identifier (a third-party field gets h alone).
unsigned plain_types(const unsigned char *info, int length) {
    if (length <= 0) return 0;
    switch (info[0]) {
    case '!':
    case '=':
        return APRS_POSITION | (position_symbol(info, length, 1) == WEATHER_SYMBOL ? APRS_WEATHER : 0);
    case '/':
    case '@':
        return APRS_POSITION |
               (position_symbol(info, length, 1 + TIMESTAMP_BYTES) == WEATHER_SYMBOL ? APRS_WEATHER : 0);
    case '\'':
    case '`':
    case 0x1C:
    case 0x1D:
        return APRS_POSITION | (length > MIC_E_SYMBOL && info[MIC_E_SYMBOL] == WEATHER_SYMBOL ? APRS_WEATHER : 0);
    case '$':
        return begins(info, length, "$ULTW") ? APRS_WEATHER : APRS_POSITION;
    case ';': return APRS_OBJECT;
    case ')': return APRS_ITEM;
    case ':': return message_types(info, length);
    case '?': return APRS_QUERY;
    case '>': return APRS_STATUS;
    case 'T': return APRS_TELEMETRY;
    case '{': return APRS_USER_DEFINED;
    case '_':
    case '#':
    case '*':
        return APRS_WEATHER;
    case '}': return APRS_THIRD_PARTY;
    default: return 0;
    }
}

// header_text: copies the bytes from info[at] up to (not with) the first of the stop bytes into out; the offset of that stop byte, or -1 when none comes, the text is empty or longer than 15 bytes, or holds a NUL.
int header_text(const unsigned char *info, int length, int at, const char *stops, char *out) {
    int n = 0;
    for (int p = at; p < length; ++p) {
        const unsigned char c = info[p];
        if (c == '\0') return -1;
        if (std::strchr(stops, c) != nullptr) {
            if (n == 0) return -1;
            out[n] = '\0';
            return p;
        }
        if (n == APRS_TEXT_SIZE - 1) return -1;
        out[n++] = static_cast<char>(c);
    }
    return -1;
}

}  // namespace

unsigned aprs_type_bit(char letter) {
    if (letter == '\0') return 0;
    const char *at = std::strchr(APRS_TYPE_LETTERS, letter);
    return at == nullptr ? 0 : 1u << (at - APRS_TYPE_LETTERS);
}

unsigned aprs_types(const unsigned char *info, int length) {
    unsigned bits = 0;
    // A third-party field adds the letters of the packet inside it, which may
    // itself be one; every step takes at least the five bytes of "}A>B:".
    for (;;) {
        const unsigned own = plain_types(info, length);
        bits |= own;
        if (own != APRS_THIRD_PARTY) return bits;
        third_party_header header;
        if (!aprs_third_party(info, length, &header)) return bits;
        info += header.inner_offset;
        length -= header.inner_offset;
    }
}

bool aprs_third_party(const unsigned char *info, int length, third_party_header *header) {
    if (length < 1 || info[0] != '}') return false;
    int p = header_text(info, length, 1, ">,:", header->from);
    if (p < 0 || info[p] != '>') return false;
    p = header_text(info, length, p + 1, ",:>", header->to);
    if (p < 0 || info[p] == '>') return false;
    header->path_count = 0;
    while (info[p] == ',') {
        if (header->path_count == APRS_MAX_INNER_PATH) return false;
        char *text = header->path[header->path_count];
        p = header_text(info, length, p + 1, ",:>", text);
        if (p < 0 || info[p] == '>') return false;
        const std::size_t n = std::strlen(text);
        const bool used = text[n - 1] == '*';
        if (used) {
            if (n == 1) return false;  // a lone "*" names nothing
            text[n - 1] = '\0';
        }
        header->used[header->path_count++] = used;
    }
    header->inner_offset = p + 1;
    return true;
}
