// Capture parts: where a reader that starts inside a pcap file, not at its
// start, may begin, and how a part that begins there is proven to join the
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
// A chain can stand inside a record's data as well (a frame whose bytes look
// like heads), so the place found is only a candidate. It is proven by the
// part before it: that part reads on past its own end, record by record as
// one reader does, until its record heads come to the candidate or pass it
// (capture_reader_stop_at). Between two records a pcap reader holds nothing
// but what the file header gave, so a head it lands on exactly is read on
// from the same way whatever came before (capture_reader_move_to_record):
// the later part's records and reports are those one reader meets there.
// Where the part before passes the candidate instead (or its records end the
// file or the scan first), the later part's work is not used, and the part
// before reads on to the next candidate. Either way the parts together give
// what one reader gives; a false candidate costs time, never a frame.
#ifndef CALLSIFT_CAPTURE_PARTS_H
#define CALLSIFT_CAPTURE_PARTS_H

#include <cstddef>

#include "capture/capture.h"

constexpr int CAPTURE_CHAIN_RECORDS = 32;              // heads in a chain
constexpr long long CAPTURE_CHAIN_BACK_SECONDS = 3600; // how far a head's seconds may stand behind the one before
constexpr std::size_t CAPTURE_CHAIN_SEARCH_BYTES = 1 << 16;  // offsets a part tries for a chain start at most

// capture_chain_room: the most bytes a chain that starts at one offset spans, for a pcap file read by r (its header read: capture_reader_move_to_record holds for it).
std::size_t capture_chain_room(const capture_reader *r);

// capture_chain_start: the least i < search (i < n) at which the n bytes at bytes begin a chain of record heads that fit the pcap file read by r (its header read), as above; at_end: the bytes end where the file ends (a chain may end there early), else they go on and should hold search + capture_chain_room(r) bytes, or fewer chains are found; -1 when none.
long long capture_chain_start(const capture_reader *r, const unsigned char *bytes, std::size_t n, std::size_t search, bool at_end);

#endif
