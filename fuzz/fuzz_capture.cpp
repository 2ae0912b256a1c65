// Fuzz target for the capture reader and the pcap writer: arbitrary bytes
// read as a pcap or pcapng file.
//
// Input: four size bytes, then the file. The file is fed to the reader in
// blocks whose sizes cycle through the four bytes (a byte b gives 1 + b bytes,
// except 0, which gives an empty block when a non-empty size follows it and
// 65536 bytes otherwise), each block in memory of exactly its size, so that a
// read past it is caught by AddressSanitizer.
//
// Every run checks:
//   - frames are CAPTURE_MIN_FRAME..CAPTURE_MAX_FRAME bytes, stored into a buffer of exactly
//     CAPTURE_MAX_FRAME bytes; stamps have microseconds under 10^6 and are
//     present for every pcap frame;
//   - the reader ends: within a bounded number of calls, CAPTURE_END comes
//     and stays; it never asks for more after the last block;
//   - every other result is a problem with a message, an offset inside the
//     file, and nothing but the end after a problem that ends the scan;
//   - the frames and problems are the same when the whole file is fed as one
//     block, whatever the block sizes were;
//   - the frames written by the pcap writer and read back are the same frames
//     with the same stamps (clamped as the writer clamps them), with no problem.
#include "capture/capture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using fuzz::require;

struct event {
    int result;             // a frame's byte count or a problem code
    std::string bytes;      // the frame
    capture_stamp stamp;    // its stamp
    long long offset;       // a problem's offset
};

bool same(const event &a, const event &b) {
    return a.result == b.result && a.bytes == b.bytes && a.offset == b.offset &&
           a.stamp.present == b.stamp.present && a.stamp.seconds == b.stamp.seconds &&
           a.stamp.microseconds == b.stamp.microseconds;
}

capture_reader *reader() {
    static capture_reader *r = new capture_reader;  // large: made once
    return r;
}

// read_all: the events of the file fed in blocks of the sizes given (cycled).
std::vector<event> read_all(const unsigned char *file, std::size_t size, const std::vector<std::size_t> &sizes) {
    std::vector<event> events;
    capture_reader *r = reader();
    capture_reader_init(r);
    unsigned char *frame = static_cast<unsigned char *>(std::malloc(CAPTURE_MAX_FRAME));
    require(frame != nullptr);
    unsigned char *block = nullptr;
    std::size_t at = 0, turn = 0, calls = 0;
    bool fed_end = false, ended = false;
    const bool is_pcap = capture_detect(file, size) == INPUT_PCAP;
    for (;;) {
        // Every call gives an event for bytes of the file, or asks for a block
        // (an empty block only before a non-empty one), or ends.
        require(++calls <= 4 * size + 16);
        capture_stamp stamp = {-7, 7, true};
        const int n = capture_reader_next(r, frame, &stamp);
        if (n == CAPTURE_END) break;
        if (n == CAPTURE_NEED_MORE) {
            require(!fed_end);
            std::size_t want = sizes[turn++ % sizes.size()];
            if (want > size - at) want = size - at;
            unsigned char *next = fuzz::exact_copy(file + at, want);
            at += want;
            fed_end = at == size;
            capture_reader_feed(r, next, want, fed_end);
            std::free(block);
            block = next;
            continue;
        }
        require(!ended);
        if (n > 0) {
            require(n >= CAPTURE_MIN_FRAME && n <= CAPTURE_MAX_FRAME);
            require(stamp.microseconds < 1000000);
            if (is_pcap) require(stamp.present);
            if (!stamp.present) require(stamp.seconds == 0 && stamp.microseconds == 0);
            events.push_back({n, std::string(reinterpret_cast<char *>(frame), static_cast<std::size_t>(n)), stamp, 0});
        } else {
            require(capture_problem_text(n) != nullptr);
            const long long offset = capture_reader_problem_offset(r);
            require(offset >= 0 && (offset < static_cast<long long>(size) || offset == 0));
            events.push_back({n, "", capture_stamp{0, 0, false}, offset});
            if (capture_problem_ends_scan(n)) ended = true;
        }
    }
    capture_stamp stamp = {0, 0, false};
    require(capture_reader_next(r, frame, &stamp) == CAPTURE_END);
    std::free(block);
    std::free(frame);
    return events;
}

// check_writer: the frames through the pcap writer read back unchanged.
void check_writer(const std::vector<event> &events) {
    std::vector<unsigned char> file(CAPTURE_PCAP_HEADER_BYTES);
    capture_pcap_header(file.data());
    std::vector<const event *> frames;
    unsigned char record[CAPTURE_PCAP_RECORD_MAX];
    for (const event &e : events) {
        if (e.result <= 0) continue;
        const std::size_t n = capture_pcap_record(record, reinterpret_cast<const unsigned char *>(e.bytes.data()),
                                                  e.bytes.size(), e.stamp);
        require(n == 16 + e.bytes.size());
        file.insert(file.end(), record, record + n);
        frames.push_back(&e);
    }
    const std::vector<event> back = read_all(file.data(), file.size(), {65536});
    require(back.size() == frames.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        const event &e = *frames[i];
        require(back[i].result > 0 && back[i].bytes == e.bytes);
        std::int64_t seconds = 0;
        std::uint32_t micro = 0;
        if (e.stamp.present) {
            seconds = e.stamp.seconds < 0 ? 0 : e.stamp.seconds > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : e.stamp.seconds;
            micro = e.stamp.microseconds;
        }
        require(back[i].stamp.present && back[i].stamp.seconds == seconds && back[i].stamp.microseconds == micro);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 4; ++i) {
        const std::size_t b = data[i];
        const bool next_nonzero = data[(i + 1) % 4] != 0;
        sizes.push_back(b != 0 ? 1 + b : next_nonzero ? 0 : 65536);
    }
    const unsigned char *file = data + 4;
    const std::size_t file_size = size - 4;
    const std::vector<event> cut = read_all(file, file_size, sizes);
    const std::vector<event> whole = read_all(file, file_size, {file_size > 0 ? file_size : 1});
    require(cut.size() == whole.size());
    for (std::size_t i = 0; i < cut.size(); ++i) require(same(cut[i], whole[i]));
    check_writer(whole);
    return 0;
}
