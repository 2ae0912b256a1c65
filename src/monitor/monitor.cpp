// Monitor lines from AX.25 frames.
#include "monitor/monitor.h"

#include <cstring>

#include "ax25/ax25.h"

namespace {

constexpr unsigned char EXTENSION_BIT = 0x01;  // in an SSID byte: last address field
constexpr unsigned char REPEATED_BIT = 0x80;   // in a digipeater's SSID byte: it has repeated the frame
constexpr int MAX_DIGIPEATERS = 8;

constexpr char hex_digits[] = "0123456789ABCDEF";

// The line as it is written: where, how much room, and whether a piece did not fit.
struct line_out {
    char *out;
    std::size_t room;  // bytes usable for text: the room less one for the NUL
    std::size_t used;
    bool full;
};

// put: appends the n bytes of one piece, or nothing from now on when they do not fit.
void put(line_out *line, const char *piece, std::size_t n) {
    if (line->full || n > line->room - line->used) {
        line->full = true;
        return;
    }
    std::memcpy(line->out + line->used, piece, n);
    line->used += n;
}

// put_escaped: the byte as <0xNN>.
void put_escaped(line_out *line, unsigned char c) {
    const char piece[6] = {'<', '0', 'x', hex_digits[c >> 4], hex_digits[c & 0x0F], '>'};
    put(line, piece, sizeof piece);
}

// put_byte: one byte, as it is when printable ASCII, else as <0xNN>.
void put_byte(line_out *line, unsigned char c) {
    if (c >= 0x20 && c <= 0x7E) {
        const char ch = static_cast<char>(c);
        put(line, &ch, 1);
        return;
    }
    put_escaped(line, c);
}

// is_hex: a hex digit of either case.
bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The texts a line's information reads back as a frame of another kind.
constexpr const char *kind_texts[] = {"<RR>", "<RNR>", "<REJ>", "<SABM>", "<DISC>", "<DM>", "<UA>", "<UNK>"};

// reads_as_kind: n information bytes at p that read back as a frame kind ("<RR>" alone, "<FRMR>..." ).
bool reads_as_kind(const unsigned char *p, std::size_t n) {
    if (n >= 6 && std::memcmp(p, "<FRMR>", 6) == 0) return true;
    for (const char *text : kind_texts) {
        if (n == std::strlen(text) && std::memcmp(p, text, n) == 0) return true;
    }
    return false;
}

// The address fields, by what their text could be mistaken for when read back.
enum field_role { SOURCE_FIELD, DESTINATION_FIELD, DIGIPEATER_FIELD };

// put_callsign: the text of the 7-byte address field, each character through
// put_byte; besides, the characters that would cut the path where they stand
// (",", ":", ">", "<") are escaped, and so is the first one of a source
// beginning with "#" (a comment line) and of a digipeater that reads as an
// APRS-IS q-construct ("qA" and a letter), so that the line reads back as
// this frame.
void put_callsign(line_out *line, const unsigned char *field, field_role role) {
    char text[CALLSIGN_TEXT_SIZE];
    decode_callsign(field, text);
    const bool escape_first = (role == SOURCE_FIELD && text[0] == '#') ||
                              (role == DIGIPEATER_FIELD && std::strlen(text) == 3 && text[0] == 'q' && text[1] == 'A' &&
                               (text[2] | 0x20) >= 'a' && (text[2] | 0x20) <= 'z');
    for (const char *c = text; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == ',' || byte == ':' || byte == '>' || byte == '<' || (c == text && escape_first)) {
            put_escaped(line, byte);
        } else {
            put_byte(line, byte);
        }
    }
}

// put_information: the n information bytes at p through put_byte; a "<" is
// escaped where it would read back as something else: where "0xNN>" follows
// it, and at the start of information that reads as a frame kind.
void put_information(line_out *line, const unsigned char *p, std::size_t n, bool kind_possible) {
    for (std::size_t i = 0; i < n; ++i) {
        const bool escape = p[i] == '<' && ((i == 0 && kind_possible && reads_as_kind(p, n)) ||
                                            (n - i >= 6 && p[i + 1] == '0' && p[i + 2] == 'x' && is_hex(p[i + 3]) &&
                                             is_hex(p[i + 4]) && p[i + 5] == '>'));
        if (escape) {
            put_escaped(line, p[i]);
        } else {
            put_byte(line, p[i]);
        }
    }
}

// put_text: a NUL-ended text as one piece.
void put_text(line_out *line, const char *text) { put(line, text, std::strlen(text)); }

}  // namespace

std::size_t monitor_line(char *out, std::size_t room, const unsigned char *frame, int length) {
    if (room == 0) return 0;
    line_out line = {out, room - 1, 0, false};
    const int size = length > 0 ? length : 0;

    // The header as the filter reads it: bytes past the frame are 0.
    unsigned char header[AX25_HEADER_BYTES];
    const std::size_t valid = size < AX25_HEADER_BYTES ? static_cast<std::size_t>(size) : AX25_HEADER_BYTES;
    if (valid > 0) std::memcpy(header, frame, valid);
    std::memset(header + valid, 0, sizeof header - valid);

    put_callsign(&line, header + 7, SOURCE_FIELD);
    put_text(&line, ">");
    put_callsign(&line, header, DESTINATION_FIELD);

    // The digipeater chain, as frame_kind_of walks it to the control byte.
    int control_at = 14;
    int digipeaters = 0;
    if (!(header[13] & EXTENSION_BIT)) {
        while (digipeaters < MAX_DIGIPEATERS) {
            ++digipeaters;
            control_at += 7;
            if (header[control_at - 1] & EXTENSION_BIT) break;
        }
    }
    int last_repeated = -1;
    for (int i = 0; i < digipeaters; ++i) {
        if (14 + 7 * i < size && (header[14 + 7 * i + 6] & REPEATED_BIT)) last_repeated = i;
    }
    for (int i = 0; i < digipeaters && 14 + 7 * i < size; ++i) {
        put_text(&line, ",");
        put_callsign(&line, header + 14 + 7 * i, DIGIPEATER_FIELD);
        if (i == last_repeated) put_text(&line, "*");
    }
    put_text(&line, ":");

    const int kind = frame_kind_of(header);
    int info_at = -1;  // where the information field starts; -1: the kind is shown instead
    if (kind == I || kind == UI) {
        info_at = control_at + 2;
    } else if (kind == FRMR) {
        put_text(&line, "<FRMR>");
        info_at = control_at + 1;
    } else {
        put_text(&line, "<");
        put_text(&line, frame_kind_name(kind));
        put_text(&line, ">");
    }
    if (info_at >= 0 && info_at < size) {
        put_information(&line, frame + info_at, static_cast<std::size_t>(size - info_at), kind != FRMR);
    }
    put_text(&line, "\n");

    out[line.used] = '\0';
    return line.used;
}
