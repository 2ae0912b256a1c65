// APRS information fields: the data type of a UI frame's information field,
// by the one-letter names operators know from APRS-IS filters, and the
// inner header of a third-party frame (one whose information begins with
// "}"), which carries the Internet path of what an igate sent on the air.
//
// The data type is the information field's first byte (its data type
// identifier); a field may be of several types at once. The letters and the
// identifiers they cover:
//   p  position     ! = / @ (plain and with timestamp), ' ` 1C 1D (Mic-E),
//                   $ (raw GPS) but not $ULTW
//   o  object       ;
//   i  item         )
//   m  message      :   (every message, bulletins and the rest below too)
//   q  query        ?   and messages whose text begins with ?
//   s  status       >
//   t  telemetry    T   and messages whose text begins with PARM. UNIT.
//                       EQNS. or BITS.
//   u  user-defined {
//   w  weather      _ # * $ULTW, and positions (Mic-E ones too) whose symbol
//                   code is _
//   n  NWS          messages to an addressee that begins with NWS, SKY, CWA
//                   or BOM
//   h  third-party  }   the inner packet's own letters are added
//   ">Net at 8"                          ->  s
//   ":N0CALL   :PARM.Volt,Temp"          ->  m t
//   "!4903.50N/07201.75W_220/004g005"    ->  p w
//   "}W1AW>APRS,TCPIP*:>on the air"      ->  h s
// A message's addressee is the nine bytes after ":", its text begins behind
// the ":" that follows them.
//
// Third-party header, the text behind "}" up to the first ":":
//   }SOURCE>DEST,PATH1,PATH2*:inner information
// SOURCE ends at ">", DEST and each path element at "," or ":". Each is 1 to
// 15 bytes, none holds a NUL, and a path has at most APRS_MAX_INNER_PATH
// elements; a "*" at the end of a path element (it has been used) is not
// part of its text. A field that does not have this form has no header.
//   "}W1AW>APRS,TCPIP,N0CALL*:>hi"  ->  W1AW, APRS, path TCPIP N0CALL, inner ">hi"
//   "}W1AW:>hi"                     ->  no header (no ">")
#ifndef CALLSIFT_APRS_H
#define CALLSIFT_APRS_H

// Type bits, one per letter, in the order of APRS_TYPE_LETTERS.
constexpr char APRS_TYPE_LETTERS[] = "poimqstuwnh";
constexpr unsigned APRS_POSITION = 1u << 0;
constexpr unsigned APRS_OBJECT = 1u << 1;
constexpr unsigned APRS_ITEM = 1u << 2;
constexpr unsigned APRS_MESSAGE = 1u << 3;
constexpr unsigned APRS_QUERY = 1u << 4;
constexpr unsigned APRS_STATUS = 1u << 5;
constexpr unsigned APRS_TELEMETRY = 1u << 6;
constexpr unsigned APRS_USER_DEFINED = 1u << 7;
constexpr unsigned APRS_WEATHER = 1u << 8;
constexpr unsigned APRS_NWS = 1u << 9;
constexpr unsigned APRS_THIRD_PARTY = 1u << 10;

// aprs_type_bit: the type bit of a letter of APRS_TYPE_LETTERS (lower case only), 0 for any other byte.
unsigned aprs_type_bit(char letter);

// aprs_types: the type bits of an information field of length bytes (0 for an empty one or one of no type); reads no byte at or past info[length].
unsigned aprs_types(const unsigned char *info, int length);

constexpr int APRS_TEXT_SIZE = 16;        // room for a header text: 15 bytes and NUL
constexpr int APRS_MAX_INNER_PATH = 10;   // path elements of a third-party header at most

struct third_party_header {
    char from[APRS_TEXT_SIZE];                     // the inner source
    char to[APRS_TEXT_SIZE];                       // the inner destination
    int path_count;                                // path elements (0 to APRS_MAX_INNER_PATH)
    char path[APRS_MAX_INNER_PATH][APRS_TEXT_SIZE]; // their texts, a used mark "*" left out
    bool used[APRS_MAX_INNER_PATH];                // element i ended in "*"
    int inner_offset;                              // where the inner information begins in the field
};

// aprs_third_party: true with *header filled when the information field of length bytes begins with "}" and a header of the form above; false otherwise (then *header is unspecified). Reads no byte at or past info[length].
bool aprs_third_party(const unsigned char *info, int length, third_party_header *header);

#endif
