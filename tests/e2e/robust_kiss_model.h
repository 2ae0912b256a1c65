// A byte-at-a-time model of how the program cuts a KISS log into frames, kept
// apart from src/kiss on purpose: the end-to-end tests and the KISS fuzz target
// compare what the program does with a whole log against it.
//
// What it models (byte values: FEND C0, FESC DB, TFEND DC, TFESC DD):
//   - bytes before the first FEND are passed over;
//   - a frame is FEND(s), a command byte, escaped bytes, FEND; the closing
//     FEND opens the next frame:  C0 00 41*15 C0 00 42*15 C0 -> 41*15, 42*15
//   - an empty frame (C0 00 C0) is passed over silently, whatever its command byte;
//   - FESC followed by anything but TFEND/TFESC skips the frame with a report
//     at the FESC's offset; the rest up to the next FEND is passed over, and a
//     FEND right after the FESC opens the next frame;
//   - the 2122nd de-escaped byte skips the frame with a report at the command
//     byte's offset; the rest up to the next FEND is passed over;
//   - a frame that ends (at its closing FEND or the end of input) with 1 to 14
//     bytes is too short, reported at its command byte; a longer one whose
//     command byte's low nibble is not 0 is no data frame, reported there too;
//   - the end of input delivers a frame in progress, and reports a FESC that
//     is the last byte; after a read error neither happens.
#ifndef CALLSIFT_TESTS_E2E_ROBUST_KISS_MODEL_H
#define CALLSIFT_TESTS_E2E_ROBUST_KISS_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace kiss_model {

constexpr std::size_t MIN_FRAME = 15;    // de-escaped bytes a frame must have
constexpr std::size_t MAX_FRAME = 2121;  // de-escaped bytes a frame may have

enum event_kind {
    FRAME = 0,        // a frame delivered: bytes
    BAD_ESCAPE = 1,   // a frame skipped: offset of its FESC
    TOO_LONG = 2,     // a frame skipped: offset of its command byte
    TOO_SHORT = 3,    // a frame skipped: offset of its command byte
    NOT_DATA = 4,     // a frame skipped: offset of its command byte
};

struct event {
    event_kind kind;
    std::string bytes;      // FRAME: the de-escaped bytes
    long long offset;       // the skips: where in the input
    unsigned char command;  // FRAME, NOT_DATA: the command byte
};

// cut: the frames and skips of log, in input order; read_error says the input
// ended with a read error instead of its end of file.
inline std::vector<event> cut(const std::string &log, bool read_error = false) {
    enum { SEEK, OPEN, BODY } state = SEEK;
    std::vector<event> events;
    const std::size_t n = log.size();
    std::string frame;
    long long command_offset = 0;
    unsigned char command = 0;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(log[at]); };
    // ended: the frame in hand has ended with at least one byte.
    auto ended = [&]() {
        if (frame.size() < MIN_FRAME) events.push_back({TOO_SHORT, "", command_offset, command});
        else if ((command & 0x0F) != 0) events.push_back({NOT_DATA, "", command_offset, command});
        else events.push_back({FRAME, frame, 0, command});
    };
    while (i < n) {
        const unsigned char c = byte(i);
        if (state == SEEK) {
            ++i;
            if (c == 0xC0) state = OPEN;
            continue;
        }
        if (state == OPEN) {
            if (c != 0xC0) {
                command_offset = static_cast<long long>(i);
                command = c;
                frame.clear();
                state = BODY;
            }
            ++i;
            continue;
        }
        // BODY: c is the next frame byte in its escaped form.
        ++i;
        if (c == 0xC0) {
            if (!frame.empty()) ended();
            state = OPEN;
            continue;
        }
        unsigned char value = c;
        if (c == 0xDB) {
            const long long fesc_offset = static_cast<long long>(i - 1);
            if (i == n) {
                if (!read_error) events.push_back({BAD_ESCAPE, "", fesc_offset, command});
                return events;
            }
            const unsigned char code = byte(i++);
            if (code != 0xDC && code != 0xDD) {
                events.push_back({BAD_ESCAPE, "", fesc_offset, command});
                state = code == 0xC0 ? OPEN : SEEK;
                continue;
            }
            value = code == 0xDC ? 0xC0 : 0xDB;
        }
        if (frame.size() == MAX_FRAME) {
            events.push_back({TOO_LONG, "", command_offset, command});
            state = SEEK;
            continue;
        }
        frame += static_cast<char>(value);
    }
    if (state == BODY && !frame.empty() && !read_error) ended();
    return events;
}

// frames_of: the bytes of the FRAME events, in order.
inline std::vector<std::string> frames_of(const std::vector<event> &events) {
    std::vector<std::string> frames;
    for (const event &e : events)
        if (e.kind == FRAME) frames.push_back(e.bytes);
    return frames;
}

// escaped: the frame as the program writes it: C0, its command byte, the escaped bytes, C0.
inline std::string escaped(const std::string &frame, unsigned char command = 0x00) {
    std::string out = std::string("\xC0", 1) + static_cast<char>(command);
    for (char ch : frame) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0xC0) out += "\xDB\xDC";
        else if (c == 0xDB) out += "\xDB\xDD";
        else out += ch;
    }
    return out + "\xC0";
}

// written: the FRAME events as the program writes them, one after another.
inline std::string written(const std::vector<event> &events) {
    std::string out;
    for (const event &e : events)
        if (e.kind == FRAME) out += escaped(e.bytes, e.command);
    return out;
}

}  // namespace kiss_model

#endif
