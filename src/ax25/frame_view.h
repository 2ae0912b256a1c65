// Frame view: where the parts of one AX.25 frame lie, for the rules that
// look past the two callsigns: the digipeater fields with their
// has-been-repeated bits, the control byte and the kind it gives, the PID of
// I and UI frames, the information field, and the KISS port the frame came
// in on. It decodes no callsign; the texts of the digipeater fields are made
// on demand (frame_digipeater_text).
//
// The address walk is the one frame_kind_of takes: the destination (bytes
// 0-6), the source (7-13), then digipeater fields while the previous field's
// extension bit (bit 0 of its seventh byte) is clear, at most eight; the
// control byte follows. Bit 7 of a digipeater field's seventh byte is its
// has-been-repeated bit (H).
//   dest APRS, src N0CALL, via WIDE1-1* WIDE2-1, UI, PID F0, ">hi":
//   82 A0 A4 A6 40 40 E0 | 9C 60 86 82 98 98 60 | AE 92 88 8A 62 40 E3 |
//   AE 92 88 8A 64 40 63 | 03 | F0 | 3E 68 69
//   ->  2 digipeaters, repeated bits 01 (the first), heard from digipeater 0,
//       hops 1, control at 28, kind UI, PID F0, information at 30, 3 bytes
//
// A frame that ends inside its address field keeps the digipeater fields that
// lie whole in it and has no control byte: its kind is what frame_kind_of
// gives with the missing bytes read as 0 (as decode_frame_header gives it),
// it has no PID and an empty information field. The PID is the byte behind
// the control byte of an I or UI frame (none when the frame ends there); the
// information field is every byte behind the control byte and the PID, for
// frames of every kind (empty for most supervisory and unnumbered frames).
// Nothing fails and nothing is read at or past frame[length].
#ifndef CALLSIFT_FRAME_VIEW_H
#define CALLSIFT_FRAME_VIEW_H

constexpr int AX25_MAX_DIGIPEATERS = 8;  // digipeater fields an address field holds at most
constexpr int AX25_FIELD_BYTES = 7;      // bytes of one address field

struct frame_view {
    int length;                 // bytes of the frame
    int port;                   // KISS port: the high nibble of the command byte (0-15)
    int digipeaters;            // digipeater fields that lie whole in the frame (0-8)
    unsigned repeated;          // bit i set: digipeater i has its has-been-repeated bit set
    int control_offset;         // where the control byte is (or would be): 14 + 7 per field walked
    int control;                // the control byte, -1 when the frame ends before it
    int kind;                   // a frame_kind
    int pid;                    // the PID of an I or UI frame, -1 when there is none
    int info_offset;            // first byte of the information field (length when empty)
    int info_length;            // bytes of the information field (0 or more)
};

// frame_view_of: the view of a frame of length bytes (any length, 0 included) that came in on KISS port port (0-15); reads no byte at or past frame[length].
void frame_view_of(const unsigned char *frame, int length, int port, frame_view *view);

// frame_digipeater_text: the callsign text of digipeater field index (0 to view.digipeaters - 1) into out (CALLSIGN_TEXT_SIZE bytes); returns out.
char *frame_digipeater_text(const unsigned char *frame, int index, char *out);

// frame_hops: how many digipeater fields have their has-been-repeated bit set.
int frame_hops(const frame_view &view);

// frame_heard_index: the digipeater the frame was heard from: the last field whose has-been-repeated bit is set, or -1 when none is (heard from the source itself).
int frame_heard_index(const frame_view &view);

// frame_port_of_command: the KISS port of a command byte (its high nibble).
constexpr int frame_port_of_command(unsigned char command) { return command >> 4; }

#endif
