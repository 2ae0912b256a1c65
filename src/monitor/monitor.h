// Monitor lines: one line of text per AX.25 frame, in the form packet
// monitor programs show and people grep:
//
//   SOURCE>DESTINATION[,DIGI[*]]...:INFORMATION\n
//   N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-Test
//
// The address fields are read as the AX.25 header decoding reads them:
// destination (bytes 0-6), source (7-13), then up to eight digipeater fields
// while the previous field's extension bit is clear, then the control byte.
// Callsigns are the texts decode_callsign gives (the SSID only when not 0).
// A `*` follows the last digipeater whose has-been-repeated bit (0x80 of its
// SSID byte) is set, and no other one.
//
// What follows the colon depends on the frame kind (frame_kind_of):
// - I and UI: the information field, the bytes behind the control byte and
//   the PID byte;
// - FRMR: `<FRMR>`, then its information field (the reject data) right
//   behind the control byte;
// - every other kind (RR, RNR, REJ, SABM, DISC, DM, UA, UNK): the kind's name
//   in angle brackets, `<SABM>`; bytes behind the control byte are not shown.
// Information bytes 0x20..0x7E are written as they are, every other byte as
// `<0xNN>` (upper-case hex): a line holds no raw control byte, and neither
// does a callsign text, whose characters below 0x20 and 0x7F are written the
// same way. The line ends with a line feed.
//
// So that a line reads back as the frame it shows, a few more characters are
// escaped where they would be read as something else: in a callsign "," ":"
// ">" and "<", the "#" that begins a source (a comment line) and the "q" of a
// digipeater "qA" and a letter (an APRS-IS q-construct); in the
// information a "<" that "0xNN>" follows, and the first "<" of an I or UI
// frame's information that reads as a kind ("<RR>" alone, "<FRMR>...").
//
// A frame that ends inside its header is shown as the filter sees it: the
// missing header bytes read as 0, as decode_frame_header reads them, so the
// callsign texts stop where the frame does and the kind is the one those zeros
// give (0 is an I control byte). Only digipeater fields that begin inside the
// frame are listed, and an information field shows only bytes of the frame:
//   a 9-byte frame "82 A0 A4 A6 40 40 60 9C 60"  ->  "N0>APRS:\n"
#ifndef CALLSIFT_MONITOR_H
#define CALLSIFT_MONITOR_H

#include <cstddef>

// Longest line, with its NUL, for a frame of up to length bytes (at least
// 15): ten address texts of six characters at 6 bytes each and "-15", eleven
// separators (">", seven ",", "*", ":"), "<FRMR>" and length - 15
// information bytes at 6 bytes each, the line feed.
constexpr std::size_t MONITOR_ADDRESS_TEXT_MAX = 6 * 6 + 3;  // one callsign, every character as <0xNN>
constexpr std::size_t monitor_line_max(std::size_t length) {
    return 10 * MONITOR_ADDRESS_TEXT_MAX + 11 + 6 + 6 * ((length > 15 ? length : 15) - 15) + 1 + 1;
}
// The longest line for the longest AX.25 frame (2121 bytes).
constexpr std::size_t MONITOR_LINE_MAX = monitor_line_max(2121);

// monitor_line: writes the monitor line of the frame of length bytes (the line feed included, then a NUL) to out, which has room bytes (monitor_line_max(length) is enough); returns the bytes written before the NUL. With less room the line is cut before the first piece (a character, a <0xNN>, a name) that does not fit with the NUL, and has no line feed; with room 0 nothing is written.
std::size_t monitor_line(char *out, std::size_t room, const unsigned char *frame, int length);

#endif
