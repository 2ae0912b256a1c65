// Heard list: who was heard in a log, how often, when and how. Every frame is
// noted under its source callsign text; at the end the list has one row per
// source: the KISS ports it came in on, its frames, how many of them the
// filter keeps and how many it would ask about (when a filter is used), when
// it was first and last heard (the record times where the input has them,
// else the 1-based frame numbers), the digipeater it was last heard through
// ("direct" when no digipeater field has its has-been-repeated bit set; else
// the last one that has it, as the monitor line's `*` marks it) and the
// number of distinct destinations it sent to.
//
//   Callsign   Port  Frames  First heard               Last heard                Via       Dests
//   N0CALL-7   0         12  2024-01-01T00:00:01.200Z  2024-01-01T02:10:00.000Z  WIDE1-1       2
//
// With times the list ends with the span and a chart of frames per hour (per
// day when the span is over HEARD_HOURLY_SPAN_HOURS; per several days when
// there would be more than HEARD_CHART_ROWS_MOST rows), one text bar a row,
// empty hours included. The CSV form is the same table with a header row
// (callsign,ports,frames[,kept,ask],first_heard,last_heard,via,destinations),
// ports separated by ";", and no span or chart.
//
// Times out of order: first heard is the earliest time, last heard the
// latest, and the digipeater is the one of the frame with the latest time
// (the later frame on a tie). A frame without a time in an input that has
// them (a pcapng simple packet block) counts in the frames, not in the times.
//
// Memory: a station takes HEARD_BYTES_PER_STATION bytes at most (its row,
// the rows grown by half when full, its text's slot and its source field's
// key), each distinct source/destination pair HEARD_BYTES_PER_PAIR at most
// (a key of 4 bytes, of 8 once a station index or destination id is over 16
// bits, its table up to three quarters full and doubled when over), and each destination text about as much as a station's slot and key
// and its text; the chart a fixed HEARD_CHART_BUCKETS_MOST buckets at most
// (their width doubles when the times spread over more). Those are the bytes
// of one table: a log read in parts has a table a part, each of what its part
// met, until they are added up. In a log of few stations the pairs take most.
#ifndef CALLSIFT_HEARD_H
#define CALLSIFT_HEARD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ax25/ax25.h"

constexpr int HEARD_HOURLY_SPAN_HOURS = 72;       // longer spans are charted per day
constexpr int HEARD_CHART_ROWS_MOST = 400;        // more days than that: several days a row
constexpr int HEARD_CHART_BAR = 50;               // characters of the longest bar
constexpr std::size_t HEARD_CHART_BUCKETS_MOST = 4096;

// Sort orders of the list.
enum heard_sort {
    HEARD_BY_LAST = 0,      // last heard, latest first (the default)
    HEARD_BY_CALLSIGN = 1,  // callsign text, in byte order
    HEARD_BY_FRAMES = 2,    // frames, most first
    HEARD_BY_PORT = 3,      // lowest port first
};

// heard_sort_named: the heard_sort of a --sort value (callsign, frames, last, port), or -1.
int heard_sort_named(const char *name);

// One frame as the list takes it.
struct heard_frame {
    const unsigned char *bytes;  // the AX.25 frame
    int length;
    int port;                    // KISS port 0-15
    bool timed;                  // it has a record time
    std::int64_t us;             // the time: microseconds since 1970 UTC
    int verdict;                 // the filter's verdict (ACTION_KEEP, ACTION_DISCARD, ACTION_ASK), or -1 without a filter
};

constexpr std::uint32_t HEARD_NO_DEST = 0xFFFFFFFFu;

struct heard_station {
    char call[CALLSIGN_TEXT_SIZE];  // source callsign text
    char via[CALLSIGN_TEXT_SIZE];   // digipeater last heard through; empty: direct (set by heard_finish)
    unsigned char via_field[7];     // that digipeater's address field as it stood; all 0: direct
    bool timed;                     // some frame of it had a time (beside the field bytes, so the row has no padding)
    std::uint16_t ports;            // bit n: heard on port n
    std::uint32_t destinations;     // distinct destination texts
    std::uint32_t last_dest;        // the destination id of its last frame (its pair is counted); HEARD_NO_DEST before
    std::uint64_t frames, kept, ask;
    std::uint64_t first_number, last_number;  // 1-based frame numbers
    std::int64_t first_us, last_us;           // times, when timed
};

// An address field as the table looks it up: the bytes its callsign text is
// made of (the six character bytes and the SSID bits of the seventh), as one
// number. Texts come from fields, so a field seen before gives its station or
// destination without being decoded; fields that differ only in other bits
// (command/response, extension, reserved) share the text's row.
struct heard_keys {
    std::uint64_t *keys;       // the field's number with its top bit set; 0 empty
    std::uint32_t *ids;        // the station index or destination id of the key in the same slot
    std::size_t count, mask;
};

struct heard_table {
    heard_station *stations;   // in the order first heard
    std::size_t count, room;
    std::uint32_t *slots;      // station index + 1 by callsign hash; 0 empty
    std::size_t slot_mask;
    char (*dest_texts)[CALLSIGN_TEXT_SIZE];  // destination texts, by id
    std::uint32_t *dest_slots; // destination id + 1 by text hash
    std::size_t dest_count, dest_room, dest_mask;
    std::uint32_t *narrow_pairs;  // (station index + 1) << 16 | destination id while both fit 16 bits; 0 empty
    std::uint64_t *pairs;      // then (station index + 1) << 32 | destination id (narrow_pairs null); 0 empty
    std::size_t pair_count, pair_mask;
    std::uint64_t frames;      // frames noted
    std::uint64_t timed_frames;
    std::int64_t first_us, last_us;
    bool filtered;             // verdicts were given
    heard_keys source_keys;    // source address fields to station indexes
    heard_keys dest_keys;      // destination address fields to destination ids
    std::size_t last_bucket_slot;  // the chart slot of the frame before (most frames fall in the same bucket)
    // The chart: frames per bucket of bucket_us, by bucket number.
    std::int64_t bucket_us;
    std::int64_t bucket_keys[HEARD_CHART_BUCKETS_MOST];
    std::uint64_t bucket_counts[HEARD_CHART_BUCKETS_MOST];
    std::size_t bucket_used;
};

constexpr std::size_t HEARD_BYTES_PER_STATION =
    sizeof(heard_station) * 3 / 2 + 4 * sizeof(std::uint32_t) + 8 * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) / 3;
constexpr std::size_t HEARD_BYTES_PER_PAIR = 8 * sizeof(std::uint64_t) / 3;

// heard_init: an empty table; 0 when out of memory.
int heard_init(heard_table *t);

// heard_merge: adds the table part, made of the frames that follow the frames_before frames noted in t, to t, as noting those frames in t would (times and chart included); 0 when out of memory.
int heard_merge(heard_table *t, const heard_table *part, std::uint64_t frames_before);

// heard_finish: the digipeater texts of every station, from the fields noted; call it once every frame is noted.
void heard_finish(heard_table *t);

// heard_free: gives back what the table holds.
void heard_free(heard_table *t);

// heard_note: notes one frame; 0 when out of memory.
int heard_note(heard_table *t, const heard_frame &frame);

// How the list is written.
struct heard_options {
    int sort;                 // a heard_sort
    bool csv;                 // the CSV form
    const char *time_format;  // for the times (timefmt); TIMEFMT_DEFAULT when null
};

// heard_sorted: the stations' indexes in the order asked for (count entries, the caller frees them); null when out of memory.
std::uint32_t *heard_sorted(const heard_table *t, int sort);

// heard_write: heard_finish, then writes the list (and, with times and not CSV, the span and the chart) to out; 0 when all was written, else -1.
int heard_write(heard_table *t, const heard_options &options, std::FILE *out);

// heard_via: the address field of the digipeater the frame was heard through into out (7 bytes, all 0 for direct), as above.
void heard_via(const unsigned char *frame, int length, unsigned char *out);

#endif
