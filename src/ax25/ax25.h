// AX.25 header decoding: callsign text from an address field, and frame kind
// from the control byte behind the address fields.
//
// An address field is 7 bytes: six callsign characters shifted left by one
// (0x40, a shifted space, pads a short callsign and is left out wherever it
// stands), then the SSID byte: bit 0 the address extension bit, bits 1-4 the
// SSID. A frame starts with the destination field (bytes 0-6), then the source
// field (7-13), then up to eight digipeater fields while the previous field's
// extension bit is clear, then the control byte. The destination field's
// extension bit is never looked at; after eight digipeater fields the control
// byte is taken at position 70 whatever the last extension bit says.
//   "N0CALL" SSID 7 -> 9C 60 86 82 98 98 6E  -> text "N0CALL-7"
// Every byte other than 0x40 gives the character byte >> 1, with no change of
// case and nothing refused (0x41 gives a space; 0x00 or 0x01 a NUL, which ends
// the text early). Control bytes: bit 0 clear is I; low bits 01 a supervisory
// frame (RR, RNR, REJ by bits 2-3); low bits 11 an unnumbered frame, told by
// its value with the poll/final bit 0x10 cleared (UI 03, DM 0F, SABM 2F,
// DISC 43, UA 63, FRMR 87). Nothing fails: any bytes give a text and a kind.
#ifndef CALLSIFT_AX25_H
#define CALLSIFT_AX25_H

constexpr int CALLSIGN_TEXT_SIZE = 10;  // room for a callsign text: 9 characters and NUL
constexpr int AX25_HEADER_BYTES = 71;   // bytes 0..70: the most the header decoding ever reads

enum frame_kind {
    I = 0,      // information frame
    UI = 1,     // unnumbered information
    RR = 2,     // receive ready
    RNR = 3,    // receive not ready
    REJ = 4,    // reject
    SABM = 5,   // set asynchronous balanced mode
    DISC = 6,   // disconnect
    DM = 7,     // disconnected mode
    UA = 8,     // unnumbered acknowledge
    FRMR = 9,   // frame reject
    UNK = 10,   // any other control byte
};

// decode_callsign: writes the text of the 7-byte address field (callsign, then "-SSID" when the SSID is not 0) into out (>= 10 bytes); returns out.
char *decode_callsign(const unsigned char *field, char *out);

// frame_kind_of: the kind of the frame whose first byte is frame, by its control byte; reads no byte past frame[70].
int frame_kind_of(const unsigned char *frame);

// frame_kind_of_control: the kind a control byte gives.
int frame_kind_of_control(unsigned char control);

// frame_kind_name: the upper-case name of a frame_kind ("I", "UI", ...); "UNK" for any other value.
const char *frame_kind_name(int kind);

// decode_frame_header: destination text, source text and kind of a frame of length bytes; header bytes at and past length read as 0, never as what the buffer held before (so a frame of 1..13 bytes gets texts cut short by those zeros); reads no byte at or past frame[length].
void decode_frame_header(const unsigned char *frame, int length, char *to_text, char *from_text, int *kind);

#endif
