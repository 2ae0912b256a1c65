// AX.25 header decoding: callsign text and frame kind.
#include "ax25/ax25.h"

#include <cstring>

namespace {

constexpr unsigned char ADDRESS_PAD = 0x40;     // a shifted space: left out of the text
constexpr unsigned char EXTENSION_BIT = 0x01;   // in an SSID byte: last address field
constexpr int CONTROL_LIMIT = 70;               // the control byte is never looked for past here

// Supervisory kinds by bits 2-3 of the control byte.
constexpr int supervisory_kinds[4] = {RR, RNR, REJ, UNK};

constexpr const char *kind_names[] = {"I", "UI", "RR", "RNR", "REJ", "SABM", "DISC", "DM", "UA", "FRMR", "UNK"};

}  // namespace

char *decode_callsign(const unsigned char *field, char *out) {
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        if (field[i] != ADDRESS_PAD) out[n++] = static_cast<char>(field[i] >> 1);
    }
    const int ssid = (field[6] & 0x1E) >> 1;
    if (ssid != 0) {
        out[n++] = '-';
        if (ssid >= 10) out[n++] = '1';
        out[n++] = static_cast<char>('0' + ssid % 10);
    }
    out[n] = '\0';
    return out;
}

int frame_kind_of(const unsigned char *frame) {
    int p = 14;
    if (!(frame[13] & EXTENSION_BIT)) {
        while (p < CONTROL_LIMIT) {
            p += 7;
            if (frame[p - 1] & EXTENSION_BIT) break;
        }
    }
    return frame_kind_of_control(frame[p]);
}

int frame_kind_of_control(unsigned char control) {
    if (!(control & 0x01)) return I;
    if ((control & 0x03) == 0x01) return supervisory_kinds[(control >> 2) & 3];
    switch (control & 0xEF) {
    case 0x03: return UI;
    case 0x0F: return DM;
    case 0x2F: return SABM;
    case 0x43: return DISC;
    case 0x63: return UA;
    case 0x87: return FRMR;
    default: return UNK;
    }
}

const char *frame_kind_name(int kind) {
    if (kind < I || kind > UNK) return kind_names[UNK];
    return kind_names[kind];
}

void decode_frame_header(const unsigned char *frame, int length, char *to_text, char *from_text, int *kind) {
    const unsigned char *header = frame;
    unsigned char padded[AX25_HEADER_BYTES];
    if (length < AX25_HEADER_BYTES) {
        // A short frame: what lies behind it in the caller's buffer is not its header.
        const std::size_t valid = length > 0 ? static_cast<std::size_t>(length) : 0;
        if (valid > 0) std::memcpy(padded, frame, valid);
        std::memset(padded + valid, 0, sizeof padded - valid);
        header = padded;
    }
    decode_callsign(header, to_text);
    decode_callsign(header + 7, from_text);
    *kind = frame_kind_of(header);
}
