// Monitor text as input: a log of one line per packet, as packet monitors,
// KISS utilities, digipeater logs and APRS-IS clients write them (and as
// CALLSIFT's own text output does), read back into AX.25 frames.
//
//   SOURCE>DESTINATION[,DIGI[*]]...:INFORMATION
//   N0CALL-7>APRS,WIDE1-1*,WIDE2-1:!4903.50N/07201.75W-Test
//   [0] N0CALL-7>APRS:...                         KISS port 0 in front
//   [1 12:34:56] N0CALL-7>APRS:...                port 1, a time of day
//   2016-11-16 01:04:19.662 W8VFR-8 R W8VFR-3>APRX28:...   date-time, the
//                                                 port's callsign, direction
//   2024-01-01T00:00:00.100Z [0] N0CALL>APRS:...   a date-time, then a port
//   N0CALL>APRS,TCPIP*,qAC,T2TEXAS:...            APRS-IS: the q-construct ("qA"
//                                                 and a letter) and what follows
//                                                 are the servers' notes, not
//                                                 digipeaters: dropped
//
// The frame is the first word of the line with a ">" that no ":" comes
// before; the words in front of it are the prefix. Of the prefix, "[PORT"
// (0-15) gives the KISS port, "HH:MM:SS[.fraction]" a time of day and
// "YYYY-MM-DD" (or "YYYY-MM-DDTHH:MM:SS[.fraction][Z]") the date; every other
// word (a port's name, a direction letter, "-") is passed over. A time
// becomes the frame's record time (UTC; a time without a date counts on
// 1970-01-01); no time, no record time.
//
// The address fields: the destination with its command bit set (SSID byte
// E0 | SSID << 1), the source without (60 | SSID << 1), the digipeaters 60 |
// SSID << 1, with the has-been-repeated bit 80 on the last starred one and on
// every one before it; the last field has its extension bit. A callsign is 1
// to 6 characters (0x01..0x7F but space, "-" and "*") and "-SSID" (0-15)
// when the SSID is not 0.
//
// What follows the colon: "<RR>", "<RNR>", "<REJ>", "<SABM>", "<DISC>",
// "<DM>", "<UA>" or "<UNK>" alone become that frame with no information and
// the bits the text does not give (poll/final, sequence numbers) 0 (control
// 01, 05, 09, 2F, 43, 0F, 63; AF, an XID, for UNK); "<FRMR>" and what follows
// a FRMR frame (control 87) with those bytes; anything else a UI frame
// (control 03, PID F0) with those bytes as its information field. In
// information and callsigns alike, "<0xNN>" (two hex digits, either case) is
// the byte NN, as the text output writes every byte outside 0x20..0x7E.
//
// Empty lines, lines of blanks and lines that begin with "#" (the comments of
// APRS-IS servers) are passed over without a word. Every other line that does
// not give a frame is reported with its number and passed over.
#ifndef CALLSIFT_TEXTLOG_H
#define CALLSIFT_TEXTLOG_H

#include <cstddef>

#include "capture/capture.h"
#include "kiss/kiss.h"

constexpr std::size_t TEXTLOG_LINE_MOST = 65536;     // bytes of a line (its line end left out) read at most
constexpr std::size_t TEXTLOG_DETECT_BYTES = 1024;   // bytes textlog_detect looks at, at most
constexpr std::size_t TEXTLOG_SHOWN_MOST = 24;       // characters of a bad callsign a report shows
constexpr int TEXTLOG_DIGIPEATERS_MOST = 8;

// Results of textlog_parse and textlog_reader_next other than a frame's byte count.
enum textlog_result {
    TEXTLOG_PASS = 0,                 // parse: a line with nothing to read (empty, blanks, a comment)
    TEXTLOG_NEED_MORE = -1,           // reader: feed the next block
    TEXTLOG_END = -2,                 // reader: the input has ended
    TEXTLOG_NO_ARROW = -3,            // no SOURCE>DESTINATION in the line
    TEXTLOG_NO_COLON = -4,            // no ":" behind the path
    TEXTLOG_BAD_CALLSIGN = -5,        // a callsign no address field can hold (shown in the line's details)
    TEXTLOG_TOO_MANY_DIGIPEATERS = -6,
    TEXTLOG_LINE_TOO_LONG = -7,       // more than TEXTLOG_LINE_MOST bytes
    TEXTLOG_FRAME_TOO_LONG = -8,      // a frame longer than the longest taken
};

// What the prefix and the path of a line said besides the frame.
struct textlog_line {
    capture_stamp stamp;                      // the time of the prefix (present only when it gave one)
    int port;                                 // the KISS port of the prefix, 0 when it gave none
    char bad[TEXTLOG_SHOWN_MOST + 1];         // TEXTLOG_BAD_CALLSIGN: the callsign as written (bytes outside 0x20..0x7E as ?)
};

// textlog_detect: whether an input that begins with the n bytes at start is monitor text: 1 when it is, 0 when not, -1 when more bytes are needed to tell (ended: there are no more). Text: no FEND, no control byte but tab, CR and LF, and a ">" in the first TEXTLOG_DETECT_BYTES bytes.
int textlog_detect(const unsigned char *start, std::size_t n, bool ended);

// textlog_parse: the frame of one line (the n bytes at text, without its line end; a CR at the end is dropped) into frame (room for max_frame bytes and at least 72, as the address fields, control and PID are written before they are measured), its prefix and problem details into *line; the frame's byte count (up to max_frame), TEXTLOG_PASS, or a problem (a textlog_result below TEXTLOG_END).
int textlog_parse(const unsigned char *text, std::size_t n, unsigned char *frame, int max_frame, textlog_line *line);

// textlog_report: the one-line report (no line end) of a problem of line number line_number, whose details are in *line, into out (room bytes, NUL-ended, cut to fit); its length, 0 for a result that is no problem.
//   "Line 12 has no SOURCE>DESTINATION; line skipped."
std::size_t textlog_report(char *out, std::size_t room, int result, unsigned long long line_number, const textlog_line *line,
                           int max_frame);

// A reader of monitor text fed in blocks, line by line.
struct textlog_reader {
    const unsigned char *block;   // the block fed, read from at on
    std::size_t len, at;
    unsigned char held[TEXTLOG_LINE_MOST + 1];  // the start of a line that runs on into the next block
    std::size_t held_len;
    bool overlong;                // the line being held is longer than TEXTLOG_LINE_MOST
    bool ended;                   // no more blocks come
    unsigned long long line_number;  // of the line last taken (1-based)
    long long position;           // bytes of input taken so far
    textlog_line line;            // what the line last taken said
    int max_frame;                // the longest frame taken
};

// textlog_reader_init: a reader at the start of the input, taking frames of up to max_frame bytes.
void textlog_reader_init(textlog_reader *r, int max_frame);

// textlog_reader_feed: hands the reader the next len bytes; they must stay as they are until the reader asks for more.
void textlog_reader_feed(textlog_reader *r, const unsigned char *bytes, std::size_t len);

// textlog_reader_end: no more bytes come; a last line without its line end is still read.
void textlog_reader_end(textlog_reader *r);

// textlog_reader_next: the next line's frame into frame (room for max_frame bytes; its byte count; r->line holds its time and port), TEXTLOG_NEED_MORE, TEXTLOG_END, or a problem of the line numbered r->line_number (the line is passed over).
int textlog_reader_next(textlog_reader *r, unsigned char *frame);

#endif
