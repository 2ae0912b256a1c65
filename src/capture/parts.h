// Capture parts: where a reader that starts inside a pcap or pcapng file, not
// at its start, may begin, and how a part that begins there is proven to join the
// part before it exactly.
//
// Nothing in a pcap file marks where a record begins: a record is a 16-byte
// head (seconds, fraction of a second, captured length, original length, in
// the file's byte order) and the captured bytes, and the next head follows
// them. So a part of the file that starts at an offset looks for a chain: a
// place at or after the offset where CAPTURE_CHAIN_RECORDS heads follow one
// another, each of them one that fits the file, or fewer that end exactly at
// the file's end. A head fits when its captured length is a frame's (1 byte
// more for link type 202), at most the snap length (when the file states
// one), its original length at least the captured length and at most
// CAPTURE_MAX_PACKET (so that a head read 4 bytes late, its original length
// taken from the frame's first bytes, does not fit), its fraction
// below one second (microseconds, or nanoseconds with the nanosecond magic)
// and its seconds not more than CAPTURE_CHAIN_BACK_SECONDS behind the head
// before it in the chain. Little-endian, microseconds, link type 3:
//   offset 5000: 60 5A 9C 65  10 27 00 00  1E 00 00 00  1E 00 00 00  <30 bytes>
//                seconds      10000 us     captured 30  original 30
//   offset 5046: 60 5A 9C 65  20 4E 00 00  11 00 00 00  11 00 00 00  <17 bytes>
//   offset 5079: ... and so on: 32 such heads make a chain at 5000
//
// A pcapng file is cut the same way at packet blocks. A block is its type,
// its total length, the body and the total length again, so a block that
// fits is an enhanced (6) or simple (3) packet block whose closing length is
// its opening one, a multiple of 4 of at most what a frame and
// CAPTURE_CHAIN_OPTION_BYTES of options take, whose packet lies inside it and
// whose interface is one the file's first section describes before its first
// packet block; blocks begin at multiples of 4 from the file's start.
// Little-endian, an enhanced packet block of a 30-byte frame on interface 0:
//   offset 800: 06 00 00 00  40 00 00 00  00 00 00 00  <stamp, 8 bytes>
//               type 6       total 64     interface 0
//               1E 00 00 00  1E 00 00 00  <30 bytes, 2 of padding>  40 00 00 00
//               captured 30  original 30                            total 64
//   offset 864: the next block ...
// A part that begins at a packet block begins in the state a reader has
// there after the blocks before the file's first packet block (its byte
// order, its interfaces).
//
// A chain can stand inside a record's or block's data as well (a frame whose
// bytes look like heads), so the place found is only a candidate. It is
// proven by the part before it: that part reads on past its own end, record
// by record as one reader does, until its record or block heads come to the
// candidate or pass it (capture_reader_stop_at). Between two pcap records a
// reader holds nothing but what the file header gave, and between two pcapng
// blocks nothing but the section's byte order and interfaces, so at a head it
// lands on exactly, in the state the later part began in
// (capture_reader_alike; always so for pcap), it reads on the same way
// whatever came before (capture_reader_move_to_record): the later part's
// records and reports are those one reader meets there. Where the part
// before passes the candidate instead, or comes to it in another state (a
// section or interface described later in the file), or its records end the
// file or the scan first, the later part's work is not used, and the part
// before reads on to the next candidate. Either way the parts together give
// what one reader gives; a false candidate costs time, never a frame.
#ifndef CALLSIFT_CAPTURE_PARTS_H
#define CALLSIFT_CAPTURE_PARTS_H

#include <cstddef>

#include "capture/capture.h"

constexpr int CAPTURE_CHAIN_RECORDS = 32;              // heads in a chain
constexpr long long CAPTURE_CHAIN_BACK_SECONDS = 3600; // how far a pcap head's seconds may stand behind the one before
constexpr std::size_t CAPTURE_CHAIN_SEARCH_BYTES = 1 << 16;  // offsets a part tries for a chain start at most
constexpr std::size_t CAPTURE_CHAIN_OPTION_BYTES = 256;      // options a packet block in a chain may have at most

constexpr std::size_t CAPTURE_PART_HEAD_BYTES = 1 << 16;    // the most of a pcapng file's start read for the state parts begin in

// capture_part_state: sets r (capture_reader_init and capture_reader_limit done, nothing fed) to the state a part of the file of format begins in, from the n bytes at bytes, the file's first (at_end: all it has): read up to its first record head (pcap) or its first packet block (pcapng), where it stands after the call; false when that is not within the bytes, or a problem comes first.
bool capture_part_state(int format, capture_reader *r, const unsigned char *bytes, std::size_t n, bool at_end);

// capture_chain_room: the most bytes a chain that starts at one offset spans, for a file of format (INPUT_PCAP or INPUT_PCAPNG) read by r (between records or blocks: capture_reader_move_to_record holds for it).
std::size_t capture_chain_room(int format, const capture_reader *r);

// capture_chain_start: the least i < search (i < n; for pcapng a multiple of 4) at which the n bytes at bytes begin a chain of heads that fit the file of format read by r (between records or blocks, in the state a part begins in), as above; at_end: the bytes end where the file ends (a chain may end there early), else they go on and should hold search + capture_chain_room bytes, or fewer chains are found; -1 when none. bytes must begin at a multiple of 4 from the file's start for pcapng.
long long capture_chain_start(int format, const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t search,
                              bool at_end);

#endif
