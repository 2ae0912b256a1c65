// The held writer (kiss_writer_hold): the stream gets the same bytes as with
// frame-by-frame writes, only at the push points, and at each push point the
// stream's error indicator, the bytes the file took, and what a scan would do
// next are those of frame-by-frame writes into an 8096-byte stream buffer.
//
// The file is a sink that takes a set number of bytes and then fails every
// write, as a full disk does (a write that does not fit is taken in part).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kiss/hex_bytes.h"
#include "kiss/kiss.h"

namespace {

constexpr std::size_t STREAM_BUFFER = 8096;  // the program's full-buffering size

struct limited_sink {
    byte_string taken;   // what the file holds
    std::size_t limit;   // bytes it can take
    char buffer[STREAM_BUFFER];
};

ssize_t sink_write(void *cookie, const char *data, std::size_t size) {
    limited_sink *sink = static_cast<limited_sink *>(cookie);
    const std::size_t room = sink->limit > sink->taken.size() ? sink->limit - sink->taken.size() : 0;
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = size < room ? size : room;
    sink->taken.insert(sink->taken.end(), data, data + n);
    return static_cast<ssize_t>(n);
}

// open_sink: a fully buffered write stream (8096 bytes, as the program asks) over sink.
std::FILE *open_sink(limited_sink *sink) {
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, nullptr};
    std::FILE *f = fopencookie(sink, "wb", io);
    if (f != nullptr) std::setvbuf(f, sink->buffer, _IOFBF, STREAM_BUFFER);
    return f;
}

// frame: n bytes whose values run through every byte, C0 and DB included when spread is set.
byte_string frame(std::size_t n, unsigned seed, bool spread) {
    byte_string f(n);
    for (std::size_t i = 0; i < n; ++i)
        f[i] = spread ? static_cast<unsigned char>(seed * 31 + i * 7) : static_cast<unsigned char>(0x41 + (seed + i) % 26);
    return f;
}

struct frame_set {
    const char *name;
    std::vector<byte_string> frames;
};

std::vector<frame_set> frame_sets() {
    std::vector<frame_set> sets;
    frame_set plain{"100-byte frames", {}};  // 103 bytes written each
    for (unsigned i = 0; i < 300; ++i) plain.frames.push_back(frame(100, i, false));
    sets.push_back(plain);
    frame_set exact{"32 frames fill the stream buffer exactly", {}};  // 253 bytes each, 32 * 253 = 8096
    for (unsigned i = 0; i < 200; ++i) exact.frames.push_back(frame(250, i, false));
    sets.push_back(exact);
    frame_set mixed{"mixed lengths and escapes", {}};
    for (unsigned i = 0; i < 400; ++i) mixed.frames.push_back(frame((i * 37) % 501, i, i % 3 == 0));
    sets.push_back(mixed);
    frame_set escapes{"all escapes", {}};
    for (unsigned i = 0; i < 60; ++i) escapes.frames.push_back(byte_string(1 + (i * 97) % 500, i % 2 ? 0xC0 : 0xDB));
    sets.push_back(escapes);
    return sets;
}

// Limits around the places where the stream buffer goes out.
std::vector<std::size_t> limits() {
    std::vector<std::size_t> out = {0, 1, 103, 8095, 8096, 8097, 4 * 8096 + 500, 1u << 30};
    for (std::size_t k = 1; k <= 5; ++k)
        for (std::size_t d : {STREAM_BUFFER * k - 1, STREAM_BUFFER * k, STREAM_BUFFER * k + 1}) out.push_back(d);
    return out;
}

// frame_by_frame: writes frames one at a time to a sink of this limit, as the
// scan does, stopping at the first frame after which the error indicator is
// set; returns that frame's index (-1 for none) and leaves the sink's bytes
// and the close result.
struct plain_run {
    long failed_at;
    byte_string taken;
    int closed;
};

plain_run frame_by_frame(const std::vector<byte_string> &frames, std::size_t count, std::size_t limit) {
    limited_sink sink;
    sink.limit = limit;
    std::FILE *f = open_sink(&sink);
    plain_run run{-1, {}, 0};
    for (std::size_t i = 0; i < count; ++i) {
        write_kiss_frame(frames[i].data(), static_cast<int>(frames[i].size()), f);
        if (std::ferror(f)) {
            run.failed_at = static_cast<long>(i);
            break;
        }
    }
    run.closed = std::fclose(f);
    run.taken = sink.taken;
    return run;
}

TEST(KissHeldWriter, SameBytesAsFrameByFrame) {
    for (const frame_set &set : frame_sets()) {
        limited_sink sink;
        sink.limit = std::size_t(1) << 30;
        std::FILE *f = open_sink(&sink);
        ASSERT_NE(f, nullptr);
        kiss_writer_hold(f);
        for (const byte_string &fr : set.frames) write_kiss_frame(fr.data(), static_cast<int>(fr.size()), f);
        EXPECT_TRUE(sink.taken.empty()) << set.name << ": held frames went out before a push";
        EXPECT_EQ(kiss_writer_flush(f), KISS_PUSHED) << set.name;
        kiss_writer_hold(nullptr);
        EXPECT_EQ(std::fclose(f), 0);
        const plain_run plain = frame_by_frame(set.frames, set.frames.size(), sink.limit);
        EXPECT_TRUE(sink.taken == plain.taken) << set.name;
    }
}

TEST(KissHeldWriter, LongerFramesGoOutThemselvesInOrder) {
    // Frames longer than the reader delivers are written through, after what is held.
    limited_sink sink;
    sink.limit = std::size_t(1) << 30;
    std::FILE *f = open_sink(&sink);
    ASSERT_NE(f, nullptr);
    const byte_string a = hex_bytes("41 C0 42"), big = hex_bytes("DB*1200"), b = hex_bytes("43");
    kiss_writer_hold(f);
    write_kiss_frame(a.data(), 3, f);
    write_kiss_frame(big.data(), 1200, f);
    write_kiss_command_frame(b.data(), 1, 0x30, f);
    kiss_writer_hold(nullptr);  // pushes what is held and lets go of the stream
    write_kiss_frame(b.data(), 1, f);
    std::fclose(f);
    EXPECT_EQ(hex_text(sink.taken), hex_text(hex_bytes("C0 00 41 DB DC 42 C0  C0 00 (DB DD)*1200 C0  C0 30 43 C0  C0 00 43 C0")));
}

TEST(KissHeldWriter, PushTellsWhereFrameByFrameWritesWouldHaveFailed) {
    for (const frame_set &set : frame_sets()) {
        for (std::size_t limit : limits()) {
            for (std::size_t count : {std::size_t(1), std::size_t(31), std::size_t(32), std::size_t(33), std::size_t(80),
                                      std::size_t(81), set.frames.size()}) {
                if (count > set.frames.size()) continue;
                SCOPED_TRACE(std::string(set.name) + ", limit " + std::to_string(limit) + ", " + std::to_string(count) + " frames");
                const plain_run plain = frame_by_frame(set.frames, count, limit);

                limited_sink sink;
                sink.limit = limit;
                std::FILE *f = open_sink(&sink);
                ASSERT_NE(f, nullptr);
                kiss_writer_hold(f);
                for (std::size_t i = 0; i < count; ++i)
                    write_kiss_frame(set.frames[i].data(), static_cast<int>(set.frames[i].size()), f);
                const int pushed = kiss_writer_flush(f);
                kiss_writer_hold(nullptr);
                const int expected = plain.failed_at < 0                                ? KISS_PUSHED
                                     : plain.failed_at == static_cast<long>(count) - 1 ? KISS_PUSH_FAILED_LAST
                                                                                      : KISS_PUSH_FAILED_BEFORE;
                EXPECT_EQ(pushed, expected) << "frame-by-frame failed at " << plain.failed_at;
                EXPECT_EQ(std::ferror(f) != 0, plain.failed_at >= 0);
                EXPECT_EQ(std::fclose(f), plain.closed);
                EXPECT_EQ(sink.taken.size(), plain.taken.size());
                EXPECT_TRUE(sink.taken == plain.taken);
            }
        }
    }
}

TEST(KissHeldWriter, FrameReadAfterTheLastOneWrittenMakesEveryFailureEarlier) {
    // The reader delivers count + 1 frames and the last is not written (it was
    // discarded): a frame-by-frame scan that failed anywhere, even in the last
    // frame written, would have stopped before this frame was read.
    for (const frame_set &set : frame_sets()) {
        std::vector<byte_string> frames;  // the reader passes empty frames over
        for (const byte_string &fr : set.frames)
            if (!fr.empty()) frames.push_back(fr);
        std::FILE *in = std::tmpfile();
        for (const byte_string &fr : frames) write_kiss_frame(fr.data(), static_cast<int>(fr.size()), in);
        for (std::size_t limit : limits()) {
            for (std::size_t count : {std::size_t(31), std::size_t(32), std::size_t(78), std::size_t(79), std::size_t(80)}) {
                if (count + 1 > frames.size()) continue;
                SCOPED_TRACE(std::string(set.name) + ", limit " + std::to_string(limit) + ", " + std::to_string(count) + " frames");
                const plain_run plain = frame_by_frame(frames, count, limit);
                std::rewind(in);
                kiss_reader_reset();
                limited_sink sink;
                sink.limit = limit;
                std::FILE *f = open_sink(&sink);
                ASSERT_NE(f, nullptr);
                kiss_writer_hold(f);
                unsigned char buffer[KISS_MAX_FRAME];
                for (std::size_t i = 0; i <= count; ++i) {
                    const int n = read_kiss_frame(buffer, in);
                    ASSERT_EQ(n, static_cast<int>(frames[i].size()));
                    if (i < count) write_kiss_frame(buffer, n, f);
                }
                EXPECT_EQ(kiss_writer_flush(f), plain.failed_at < 0 ? KISS_PUSHED : KISS_PUSH_FAILED_BEFORE)
                    << "frame-by-frame failed at " << plain.failed_at;
                kiss_writer_hold(nullptr);
                EXPECT_EQ(std::fclose(f), plain.closed);
                EXPECT_TRUE(sink.taken == plain.taken);
            }
        }
        std::fclose(in);
        kiss_reader_reset();
    }
}

// A scan over a log of many blocks, keeping the frames keep() says, the way
// the driver runs it: read, stop on an output error, write. Returns the
// frames processed, where the input stands at the end, and the output's end.
struct scan_run {
    int processed;
    long input_at;
    bool output_failed;
    byte_string taken;
    int closed;
};

template <typename Keep>
scan_run scan(const byte_string &log, std::size_t limit, bool held, Keep keep) {
    std::FILE *in = std::tmpfile();
    std::fwrite(log.data(), 1, log.size(), in);
    std::rewind(in);
    static char in_buffer[STREAM_BUFFER];
    std::setvbuf(in, in_buffer, _IOFBF, STREAM_BUFFER);
    limited_sink sink;
    sink.limit = limit;
    std::FILE *out = open_sink(&sink);
    if (held) kiss_writer_hold(out);
    kiss_reader_reset();
    unsigned char buffer[KISS_MAX_FRAME];
    scan_run run{0, 0, false, {}, 0};
    for (;;) {
        const int n = read_kiss_frame(buffer, in);
        if (n == KISS_END) break;
        if (std::ferror(in) || std::ferror(out)) break;
        if (n > 0 && keep(run.processed)) write_kiss_frame(buffer, n, out);
        ++run.processed;
    }
    kiss_writer_hold(nullptr);
    run.input_at = std::ftell(in);
    run.output_failed = std::ferror(out) != 0;
    run.closed = std::fclose(out);
    run.taken = sink.taken;
    std::fclose(in);
    kiss_reader_reset();
    return run;
}

TEST(KissHeldWriter, ScanStopsWhereFrameByFrameWritesWouldStopIt) {
    // About 400 KB of frames of 1 to 300 bytes: several input blocks, and output
    // failures before, at and after block edges.
    byte_string log;
    for (unsigned i = 0; i < 3000; ++i) {
        const byte_string f = frame(1 + (i * 53) % 300, i, i % 5 == 0);
        log.push_back(KISS_FEND);
        log.push_back(0x00);
        for (unsigned char c : f) {
            if (c == KISS_FEND || c == KISS_FESC) {
                log.push_back(KISS_FESC);
                log.push_back(c == KISS_FEND ? KISS_TFEND : KISS_TFESC);
            } else {
                log.push_back(c);
            }
        }
        log.push_back(KISS_FEND);
    }
    ASSERT_GT(log.size(), 5u * KISS_READ_BLOCK);
    const auto all = [](int) { return true; };
    const auto some = [](int i) { return i % 3 != 1; };  // the frame before a push may be one not written
    std::vector<std::size_t> limits_here = {0, 8096, 50000};
    for (std::size_t k = 1; k <= 5; ++k) {
        const std::size_t edge = k * static_cast<std::size_t>(KISS_READ_BLOCK);
        for (std::size_t d : {edge - 8096, edge - 300, edge - 1, edge, edge + 1, edge + 8096}) limits_here.push_back(d);
    }
    for (std::size_t limit : limits_here) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (which ? ", some frames kept" : ", all kept"));
            const scan_run plain = which ? scan(log, limit, false, some) : scan(log, limit, false, all);
            const scan_run held = which ? scan(log, limit, true, some) : scan(log, limit, true, all);
            EXPECT_EQ(held.input_at, plain.input_at) << "the input was read to another place";
            EXPECT_EQ(held.output_failed, plain.output_failed);
            EXPECT_EQ(held.closed, plain.closed);
            EXPECT_TRUE(held.taken == plain.taken);
            // The held scan may process frames past the failure unseen; it must
            // never stop earlier than the plain one.
            EXPECT_GE(held.processed, plain.processed);
        }
    }
}

// Write-behind: the driver's loop (read; on a skip, flush and stop when the
// flush says a frame-by-frame scan would have stopped before, else note the
// report; stop on an error the caller is told of; write the frames kept) over
// a regular file, run frame by frame, held, and held with write-behind, must
// give the same reports, output bytes, input position and indicators.
enum scan_mode { FRAME_BY_FRAME, HELD, BEHIND };

struct driver_run {
    std::vector<long long> reports;
    byte_string taken;
    long input_at;
    bool input_failed;
    bool output_failed;
    int closed;
};

template <typename Keep>
driver_run driver_scan(std::FILE *in, std::size_t limit, scan_mode mode, Keep keep) {
    std::rewind(in);
    static char in_buffer[STREAM_BUFFER];
    std::setvbuf(in, in_buffer, _IOFBF, STREAM_BUFFER);
    limited_sink sink;
    sink.limit = limit;
    std::FILE *out = open_sink(&sink);
    if (mode != FRAME_BY_FRAME) kiss_writer_hold(out);
    if (mode == BEHIND) kiss_writer_behind(1);
    kiss_reader_reset();
    unsigned char buffer[KISS_MAX_FRAME];
    driver_run run{{}, {}, 0, false, false, 0};
    for (int processed = 0;;) {
        const int n = read_kiss_frame(buffer, in);
        if (n == KISS_END) break;
        if (n < 0) {
            if (kiss_writer_flush(out) == KISS_PUSH_FAILED_BEFORE) break;
            run.reports.push_back(kiss_skip_offset());
        }
        if (std::ferror(in) || kiss_output_failed(out)) break;
        if (n > 0 && keep(processed++)) write_kiss_frame(buffer, n, out);
    }
    kiss_writer_hold(nullptr);
    run.input_at = std::ftell(in);
    run.input_failed = std::ferror(in) != 0;
    run.output_failed = std::ferror(out) != 0;
    run.closed = std::fclose(out);
    run.taken = sink.taken;
    kiss_reader_reset();
    return run;
}

// damaged_log: some 600 KB of frames of 1 to 400 bytes (every fifth with bytes
// to escape), every 41st badly escaped and every 97th too long.
byte_string damaged_log() {
    byte_string log;
    for (unsigned i = 0; i < 4000; ++i) {
        const byte_string f = frame(i % 97 == 0 ? 520 : 1 + (i * 53) % 400, i, i % 5 == 0);
        log.push_back(KISS_FEND);
        log.push_back(0x00);
        for (std::size_t k = 0; k < f.size(); ++k) {
            const unsigned char c = f[k];
            if (i % 41 == 0 && k == f.size() / 2) {
                log.push_back(KISS_FESC);
                log.push_back(0x41);  // neither TFEND nor TFESC
            } else if (c == KISS_FEND || c == KISS_FESC) {
                log.push_back(KISS_FESC);
                log.push_back(c == KISS_FEND ? KISS_TFEND : KISS_TFESC);
            } else {
                log.push_back(c);
            }
        }
        log.push_back(KISS_FEND);
    }
    return log;
}

TEST(KissWriteBehind, SameReportsBytesAndInputAsFrameByFrame) {
    const byte_string log = damaged_log();
    ASSERT_GT(log.size(), 8u * KISS_READ_BLOCK);
    std::FILE *in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(log.data(), 1, log.size(), in);
    // Output failures everywhere from the first byte to past the end: near
    // stream-buffer and block edges, and spread in between.
    std::vector<std::size_t> limits_here = {0, 1, 8095, 8096, 8097, std::size_t(1) << 30};
    for (std::size_t k = 1; k <= 9; ++k) {
        const std::size_t edge = k * static_cast<std::size_t>(KISS_READ_BLOCK);
        for (std::size_t d : {edge - 8096, edge - 300, edge - 1, edge, edge + 1, edge + 300}) limits_here.push_back(d);
    }
    for (std::size_t limit = 3001; limit < log.size(); limit += 24593) limits_here.push_back(limit);
    const auto all = [](int) { return true; };
    const auto some = [](int i) { return i % 3 != 1; };
    for (std::size_t limit : limits_here) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE("limit " + std::to_string(limit) + (which ? ", some frames kept" : ", all kept"));
            const driver_run plain = which ? driver_scan(in, limit, FRAME_BY_FRAME, some) : driver_scan(in, limit, FRAME_BY_FRAME, all);
            for (scan_mode mode : {HELD, BEHIND}) {
                SCOPED_TRACE(mode == HELD ? "held" : "held, written behind");
                const driver_run run = which ? driver_scan(in, limit, mode, some) : driver_scan(in, limit, mode, all);
                EXPECT_EQ(run.reports, plain.reports);
                EXPECT_TRUE(run.taken == plain.taken) << run.taken.size() << " bytes taken, frame by frame " << plain.taken.size();
                EXPECT_EQ(run.input_at, plain.input_at) << "the input was read to another place";
                EXPECT_EQ(run.input_failed, plain.input_failed);
                EXPECT_EQ(run.output_failed, plain.output_failed);
                EXPECT_EQ(run.closed, plain.closed);
            }
        }
    }
    std::fclose(in);
}

TEST(KissWriteBehind, FailureInTheLastFrameBeforeARead) {
    // The output fails in the last frame before the second block is read
    // (frame-by-frame, the eighth 8096-byte buffer goes out inside it), so the
    // push handed over at that read fails in its last frame. A frame-by-frame
    // scan sees the failure at the next event, a discarded frame, and stops
    // there: the bad escape behind it is never reported.
    byte_string log;
    const auto put_frame = [&log](const byte_string &data) {
        log.push_back(KISS_FEND);
        log.push_back(0x00);
        log.insert(log.end(), data.begin(), data.end());
        log.push_back(KISS_FEND);
    };
    for (int i = 0; i < 323; ++i) put_frame(byte_string(197, static_cast<unsigned char>('A' + i % 26)));  // 200 bytes each
    ASSERT_EQ(log.size(), 64600u);
    byte_string big;  // 450 frame bytes, 447 of them escaped: 900 bytes written, 64600 to 65500
    for (int i = 0; i < 450; ++i) {
        if (i < 447) {
            big.push_back(KISS_FESC);
            big.push_back(KISS_TFEND);
        } else {
            big.push_back('B');
        }
    }
    put_frame(big);
    ASSERT_EQ(log.size(), 65500u);
    put_frame(byte_string(100, 'D'));  // crosses into the second block; discarded
    put_frame(hex_bytes("41 DB 41 42"));  // bad escape
    for (int i = 0; i < 700; ++i) put_frame(byte_string(197, 'E'));
    const std::size_t limit = 8 * STREAM_BUFFER - 1;
    std::FILE *in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(log.data(), 1, log.size(), in);
    const auto keep = [](int i) { return i != 324; };
    const driver_run plain = driver_scan(in, limit, FRAME_BY_FRAME, keep);
    EXPECT_TRUE(plain.reports.empty());
    EXPECT_EQ(plain.taken.size(), limit);
    EXPECT_EQ(plain.input_at, 2L * KISS_READ_BLOCK);
    for (scan_mode mode : {HELD, BEHIND}) {
        SCOPED_TRACE(mode == HELD ? "held" : "held, written behind");
        const driver_run run = driver_scan(in, limit, mode, keep);
        EXPECT_EQ(run.reports, plain.reports);
        EXPECT_TRUE(run.taken == plain.taken);
        EXPECT_EQ(run.input_at, plain.input_at);
        EXPECT_EQ(run.output_failed, plain.output_failed);
        EXPECT_EQ(run.closed, plain.closed);
    }
    std::fclose(in);
}

TEST(KissWriteBehind, FailureShowsFromTheWaitOn) {
    // Every write fails. The first block's frames go to the worker when the
    // second block is read; until that push is waited for (here, at the
    // flush) the caller is told of no failure, and then of one before the
    // current frame, with the second block's read taken back.
    const byte_string log = damaged_log();
    std::FILE *in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(log.data(), 1, log.size(), in);
    std::rewind(in);
    limited_sink sink;
    sink.limit = 0;
    std::FILE *out = open_sink(&sink);
    kiss_writer_hold(out);
    kiss_writer_behind(1);
    kiss_reader_reset();
    unsigned char buffer[KISS_MAX_FRAME];
    bool ended = false;  // without a worker the push at the read fails there and the scan ends
    while (!ended && kiss_reader_position() <= KISS_READ_BLOCK) {
        const int n = read_kiss_frame(buffer, in);
        ended = n == KISS_END;
        if (n > 0) write_kiss_frame(buffer, n, out);
    }
    const bool behind = !ended && kiss_output_failed(out) == 0;
    if (ended) {
        EXPECT_NE(kiss_output_failed(out), 0);
        EXPECT_EQ(std::ftell(in), static_cast<long>(KISS_READ_BLOCK)) << "the second block was read";
    }
    if (behind) {
        EXPECT_EQ(kiss_writer_flush(out), KISS_PUSH_FAILED_BEFORE);
        EXPECT_NE(kiss_output_failed(out), 0);
        EXPECT_EQ(read_kiss_frame(buffer, in), KISS_END) << "the reader went on after the read was taken back";
        EXPECT_EQ(std::ftell(in), static_cast<long>(KISS_READ_BLOCK)) << "the read after the failed push was not taken back";
    }
    kiss_writer_hold(nullptr);
    std::fclose(out);
    std::fclose(in);
    kiss_reader_reset();
    if (!behind) GTEST_SKIP() << "no worker thread on this machine: the push was made at the read";
}

}  // namespace
