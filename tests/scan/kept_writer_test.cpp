// The kept-frame writer: every format reads back as the frame it was given,
// over every byte value; the raw copy gives the bytes escaping afresh gives;
// a run of kept frames goes into the held output with its pushes ending at
// the frames where holding each frame in turn ends them; runs held where they
// stand come out in order with the frames held between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "capture/capture.h"
#include "e2e/harness.h"
#include "kiss/kiss.h"
#include "scan/kept_writer.h"
#include "scan/output.h"

namespace {

using bytes = std::vector<unsigned char>;

// every_byte_frames: frames that hold every byte value, C0 and DB among them, at every place in a frame and at its ends.
std::vector<bytes> every_byte_frames() {
    std::vector<bytes> frames;
    bytes up, down;
    for (int b = 0; b < 256; ++b) up.push_back(static_cast<unsigned char>(b));
    for (int b = 255; b >= 0; --b) down.push_back(static_cast<unsigned char>(b));
    frames.push_back(up);
    frames.push_back(down);
    for (int b = 0; b < 256; ++b) frames.push_back(bytes{static_cast<unsigned char>(b)});
    frames.push_back(bytes(KISS_MAX_FRAME, KISS_FEND));
    frames.push_back(bytes(KISS_MAX_FRAME, KISS_FESC));
    return frames;
}

kept_frame plain(const bytes &f, const capture_stamp &stamp = capture_stamp{0, 0, false}) {
    return kept_frame{f.data(), static_cast<int>(f.size()), nullptr, 0, stamp, 0x00};
}

// KISS: each frame written reads back as itself, alone and one after another; a
// frame that stood in the input as the writer puts it is copied as it stood.
TEST(KeptWriter, KissReadsBackOverEveryByte) {
    const std::vector<bytes> frames = every_byte_frames();
    bytes log;
    for (const bytes &f : frames) {
        unsigned char out[KEPT_FRAME_MOST];
        const std::size_t n = kept_write(out, FORMAT_KISS, plain(f));
        ASSERT_LE(n, kept_frame_most(FORMAT_KISS));
        EXPECT_EQ(out[0], KISS_FEND);
        EXPECT_EQ(out[1], 0x00);
        EXPECT_EQ(out[n - 1], KISS_FEND);
        log.insert(log.end(), out, out + n);
    }
    // Read back in one block, twice over: the reader points at each frame of
    // the first copy as it stood (the stream's first frame, found by looking
    // for a FEND, frames of the longest length and those near the block's end
    // it may not).
    const std::size_t one_copy = log.size();
    log.insert(log.end(), log.begin(), log.begin() + static_cast<long>(one_copy));
    kiss_reader r;
    kiss_reader_init(&r);
    r.min_frame = 1;  // the one-byte frames too: the writer alone is looked at
    kiss_reader_feed(&r, log.data(), log.size());
    kiss_reader_end(&r, KISS_AT_END);
    unsigned char buffer[KISS_MAX_FRAME];
    std::size_t k = 0;
    for (int n; (n = kiss_reader_next(&r, buffer)) != KISS_END; ++k) {
        ASSERT_GT(n, 0);
        ASSERT_LT(k, 2 * frames.size());
        EXPECT_EQ(bytes(buffer, buffer + n), frames[k % frames.size()]) << "frame " << k;
        if (k > 0 && k < frames.size() && n < KISS_MAX_FRAME) {
            ASSERT_NE(r.raw, nullptr) << "frame " << k << " did not stand as the writer puts it";
        }
        if (r.raw == nullptr) continue;
        const kept_frame as_read{buffer, n, r.raw, r.raw_len, capture_stamp{0, 0, false}, r.command};
        unsigned char copied[KEPT_FRAME_MOST], escaped[KEPT_FRAME_MOST];
        const std::size_t c = kept_write(copied, FORMAT_KISS, as_read);
        const std::size_t e = kept_write_escaped(escaped, FORMAT_KISS, as_read);
        EXPECT_EQ(bytes(copied, copied + c), bytes(escaped, escaped + e)) << "frame " << k;
    }
    EXPECT_EQ(k, 2 * frames.size());
}

// KISS: a frame goes out with the command byte it came with (its port), escaped
// afresh or copied as it stood alike; pcap and text have no place for it.
TEST(KeptWriter, KissKeepsTheCommandByte) {
    const std::string frame = e2e::ax25_ui("APRS", "N0CALL-7", {}, "port \xC0");
    const bytes f(frame.begin(), frame.end());
    for (const unsigned char command : {0x00, 0x10, 0x70, 0xF0}) {
        SCOPED_TRACE(static_cast<int>(command));
        kept_frame k = plain(f);
        k.command = command;
        unsigned char out[KEPT_FRAME_MOST];
        const std::size_t n = kept_write(out, FORMAT_KISS, k);
        const std::string want = e2e::kiss_frame(frame, command);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), want);
        // The same frame as it stood in a log: copied, the same bytes.
        const bytes log(want.begin(), want.end());
        kiss_reader r;
        kiss_reader_init(&r);
        kiss_reader_feed(&r, log.data(), log.size());
        kiss_reader_end(&r, KISS_AT_END);
        unsigned char buffer[KISS_MAX_FRAME];
        ASSERT_EQ(kiss_reader_next(&r, buffer), static_cast<int>(f.size()));
        EXPECT_EQ(r.command, command);
        const kept_frame as_read{buffer, static_cast<int>(f.size()), r.raw, r.raw_len, capture_stamp{0, 0, false}, r.command};
        const std::size_t c = kept_write(out, FORMAT_KISS, as_read);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), c), want);
        // pcap records and monitor lines are the same whatever the port.
        kept_frame zero = plain(f);
        unsigned char a[KEPT_FRAME_MOST], b[KEPT_FRAME_MOST];
        for (const int format : {FORMAT_PCAP, FORMAT_TEXT}) {
            const std::size_t na = kept_write(a, format, k), nb = kept_write(b, format, zero);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(a), na), std::string(reinterpret_cast<char *>(b), nb)) << format;
        }
    }
}

// pcap: the header and records read back through the capture reader as the
// frames with their stamps (a stamp not present is written as 0).
TEST(KeptWriter, PcapReadsBackOverEveryByte) {
    const std::vector<bytes> frames = every_byte_frames();
    const capture_stamp stamps[] = {{1700000000, 999999, true}, {0, 0, false}, {4294967295LL, 1, true}};
    unsigned char head[CAPTURE_PCAP_HEADER_BYTES];
    ASSERT_EQ(kept_header(head, FORMAT_PCAP), CAPTURE_PCAP_HEADER_BYTES);
    bytes file(head, head + sizeof head);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        unsigned char out[KEPT_FRAME_MOST];
        const std::size_t n = kept_write(out, FORMAT_PCAP, plain(frames[k], stamps[k % 3]));
        ASSERT_EQ(n, 16 + frames[k].size());
        ASSERT_LE(n, kept_frame_most(FORMAT_PCAP));
        file.insert(file.end(), out, out + n);
    }
    capture_reader *r = new capture_reader;
    capture_reader_init(r);
    r->min_frame = 1;  // the one-byte frames too: the writer alone is looked at
    capture_reader_feed(r, file.data(), file.size(), true);
    unsigned char frame[CAPTURE_MAX_FRAME];
    capture_stamp stamp{};
    std::size_t k = 0;
    for (int n; (n = capture_reader_next(r, frame, &stamp)) != CAPTURE_END; ++k) {
        ASSERT_GT(n, 0) << "problem " << n << " at frame " << k;
        ASSERT_LT(k, frames.size());
        EXPECT_EQ(bytes(frame, frame + n), frames[k]) << "frame " << k;
        const capture_stamp &want = stamps[k % 3];
        EXPECT_EQ(stamp.seconds, want.present ? want.seconds : 0);
        EXPECT_EQ(stamp.microseconds, want.present ? want.microseconds : 0u);
    }
    EXPECT_EQ(k, frames.size());
    delete r;
}

// Text: one line per frame, ending with its line feed, no NUL and no raw
// control byte in it, whatever bytes the frame holds.
TEST(KeptWriter, TextIsOneCleanLinePerFrame) {
    struct text_case {
        std::string frame;
        std::string line;
    };
    const text_case cases[] = {
        {e2e::ax25_ui("APRS", "N0CALL-7", {}, "hello"), "N0CALL-7>APRS:hello\n"},
        {e2e::ax25_ui("APRS", "N0CALL", {"WIDE1-1"}, std::string("\xC0\xDB\x00\x7F", 4)), "N0CALL>APRS,WIDE1-1:<0xC0><0xDB><0x00><0x7F>\n"},
    };
    for (const text_case &c : cases) {
        const bytes f(c.frame.begin(), c.frame.end());
        unsigned char out[KEPT_FRAME_MOST];
        const std::size_t n = kept_write(out, FORMAT_TEXT, plain(f));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.line);
    }
    for (const bytes &f : every_byte_frames()) {
        unsigned char out[KEPT_FRAME_MOST];
        const std::size_t n = kept_write(out, FORMAT_TEXT, plain(f));
        ASSERT_GT(n, 0u);
        ASSERT_LE(n, kept_frame_most(FORMAT_TEXT));
        EXPECT_EQ(out[n - 1], '\n');
        for (std::size_t i = 0; i + 1 < n; ++i) ASSERT_TRUE(out[i] >= 0x20 && out[i] < 0x7F) << "byte " << i << " of a line";
    }
}

// file_bytes: what the file holds, from its start.
bytes file_bytes(std::FILE *f) {
    std::rewind(f);
    bytes all;
    unsigned char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) all.insert(all.end(), chunk, chunk + n);
    return all;
}

// Held output, a run at a time or a frame at a time: after every run the same
// bytes have been pushed and the same are held, and the file is the same, for
// runs that cross pushes at every kind of place.
TEST(KeptWriter, RunsPushWhereFramesOneByOnePush) {
    struct run_case {
        unsigned seed;
        std::size_t run_most;  // frames in a run at most
        int format;
        std::size_t frame_bytes;  // every frame this long, of plain bytes (a KISS output of 256 bytes fills a push exactly); 0: any length, any bytes
    };
    const run_case cases[] = {{1, 1, FORMAT_KISS, 0},   {2, 7, FORMAT_KISS, 0},   {3, 256, FORMAT_PCAP, 0},
                              {4, 40, FORMAT_TEXT, 0},  {5, 256, FORMAT_KISS, 0}, {6, 100, FORMAT_KISS, 253},
                              {7, 3, FORMAT_PCAP, 240}};
    for (const run_case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        unsigned state = c.seed;
        auto next = [&state]() {
            state = state * 1103515245u + 12345u;
            return state >> 16;
        };
        std::FILE *by_run = std::tmpfile();
        std::FILE *by_frame = std::tmpfile();
        ASSERT_NE(by_run, nullptr);
        ASSERT_NE(by_frame, nullptr);
        scan_output *a = new scan_output, *b = new scan_output;
        ASSERT_TRUE(output_open(a, by_run, false));
        ASSERT_TRUE(output_open(b, by_frame, false));
        std::size_t pushes = 0;
        for (int round = 0; a->pushed < 4 * static_cast<long long>(SCAN_OUTPUT_BYTES); ++round) {
            const std::size_t frames = 1 + next() % c.run_most;
            bytes run, lengths;
            for (std::size_t k = 0; k < frames; ++k) {
                bytes f(c.frame_bytes > 0 ? c.frame_bytes : 1 + next() % KISS_MAX_FRAME, 'A');
                if (c.frame_bytes == 0)
                    for (unsigned char &x : f) x = static_cast<unsigned char>(next());
                unsigned char out[KEPT_FRAME_MOST];
                const std::size_t n = kept_write(out, c.format, plain(f));
                run.insert(run.end(), out, out + n);
                unsigned char len[KEPT_LENGTH_BYTES];
                kept_put_length(len, n);
                ASSERT_EQ(kept_length(len), n);
                lengths.insert(lengths.end(), len, len + sizeof len);
                ASSERT_TRUE(output_put(b, out, n));
            }
            const long long before = a->pushed;
            ASSERT_TRUE(output_put_run(a, run.data(), run.size(), lengths.data(), frames));
            if (a->pushed != before) ++pushes;
            ASSERT_EQ(a->pushed, b->pushed) << "round " << round;
            ASSERT_EQ(a->fill, b->fill) << "round " << round;
        }
        EXPECT_GE(pushes, 4u);
        ASSERT_TRUE(output_sync(a));
        ASSERT_TRUE(output_sync(b));
        EXPECT_TRUE(file_bytes(by_run) == file_bytes(by_frame));
        EXPECT_EQ(file_bytes(by_run).size(), static_cast<std::size_t>(a->pushed));
        ASSERT_EQ(scan_close(a), 0);
        ASSERT_EQ(scan_close(b), 0);
        delete a;
        delete b;
    }
}

// Runs held where they stand, with frames held between them (as the scan
// keeps the frames it decided itself), and released at any point: the file
// is every frame in the order given, as holding each frame in turn gives it.
// A run's memory is overwritten as soon as it is released (as the lanes'
// events are reused), so a run written late, or twice, or copied wrong, would
// show. Many runs between releases hold more pieces than the output has room
// for; a few small ones are copied into the held bytes at the release.
TEST(KeptWriter, RunsHeldInPlaceComeOutInOrder) {
    struct place_case {
        unsigned seed;
        int format;
        unsigned runs_most;       // runs between releases at most
        unsigned held_one_in;     // a frame held between runs one time in this many (1: always)
        std::size_t run_most;     // frames in a run at most
    };
    // Small runs between releases are copied into the held bytes (seeds 6 and 7), large ones written.
    const place_case cases[] = {{1, FORMAT_KISS, 4, 2, 256}, {2, FORMAT_KISS, 300, 3, 3}, {3, FORMAT_PCAP, 40, 1, 20},
                                {4, FORMAT_TEXT, 8, 5, 60},  {5, FORMAT_KISS, 1, 1000, 256}, {6, FORMAT_KISS, 2, 2, 2},
                                {7, FORMAT_TEXT, 3, 1, 4}};
    for (const place_case &c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        unsigned state = c.seed;
        auto next = [&state]() {
            state = state * 1103515245u + 12345u;
            return state >> 16;
        };
        auto frame_out = [&](bytes *out) {
            bytes f(1 + next() % KISS_MAX_FRAME);
            for (unsigned char &x : f) x = static_cast<unsigned char>(next());
            unsigned char o[KEPT_FRAME_MOST];
            const std::size_t n = kept_write(o, c.format, plain(f));
            out->assign(o, o + n);
        };
        std::FILE *in_place = std::tmpfile();
        std::FILE *by_frame = std::tmpfile();
        ASSERT_NE(in_place, nullptr);
        ASSERT_NE(by_frame, nullptr);
        scan_output *a = new scan_output, *b = new scan_output;
        ASSERT_TRUE(output_open(a, in_place, true));
        ASSERT_TRUE(output_open(b, by_frame, false));
        long long given = 0;
        while (given < 3 * static_cast<long long>(SCAN_OUTPUT_BYTES)) {
            std::vector<bytes> runs(1 + next() % c.runs_most);  // stand still until released
            for (bytes &run : runs) {
                if (next() % c.held_one_in == 0) {
                    bytes f;
                    frame_out(&f);
                    ASSERT_TRUE(output_put(a, f.data(), f.size()));
                    ASSERT_TRUE(output_put(b, f.data(), f.size()));
                    given += static_cast<long long>(f.size());
                }
                const std::size_t frames = 1 + next() % c.run_most;
                for (std::size_t k = 0; k < frames; ++k) {
                    bytes f;
                    frame_out(&f);
                    run.insert(run.end(), f.begin(), f.end());
                    ASSERT_TRUE(output_put(b, f.data(), f.size()));
                }
                ASSERT_TRUE(output_put_in_place(a, run.data(), run.size()));
                given += static_cast<long long>(run.size());
            }
            if (next() % 2 == 0) {  // a frame held behind the last run
                bytes f;
                frame_out(&f);
                ASSERT_TRUE(output_put(a, f.data(), f.size()));
                ASSERT_TRUE(output_put(b, f.data(), f.size()));
                given += static_cast<long long>(f.size());
            }
            ASSERT_TRUE(output_release(a));
            EXPECT_EQ(a->pushed + static_cast<long long>(a->fill), given);
            EXPECT_EQ(a->piece_count, 0u);
            for (bytes &run : runs) std::fill(run.begin(), run.end(), 0xEE);
        }
        ASSERT_TRUE(output_sync(a));
        ASSERT_TRUE(output_sync(b));
        EXPECT_TRUE(file_bytes(in_place) == file_bytes(by_frame));
        EXPECT_EQ(file_bytes(in_place).size(), static_cast<std::size_t>(given));
        ASSERT_EQ(scan_close(a), 0);
        ASSERT_EQ(scan_close(b), 0);
        delete a;
        delete b;
    }
}

}  // namespace
