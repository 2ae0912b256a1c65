// A small fixture log for the decision tests: two connected-mode sessions over
// digipeaters and some APRS traffic, with every frame kind that info_only
// tells apart (I, UI, RR, SABM, DISC, UA, DM, FRMR, and one unknown).
#ifndef CALLSIFT_TESTS_RULES_FIXTURE_LOG_H
#define CALLSIFT_TESTS_RULES_FIXTURE_LOG_H

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace rules_test {

struct fixture_frame {
    std::string bytes;  // the AX.25 frame
    std::string from;   // its source callsign text
    std::string to;     // its destination callsign text
    bool has_info;      // I, UI or FRMR
};

inline std::vector<fixture_frame> fixture_log() {
    using e2e::ax25_frame;
    using e2e::ax25_ui;
    const std::string pid_info = std::string("\xF0", 1) + "hello";
    return {
        {ax25_ui("APRS", "N0CALL-7", {"WIDE1-1", "WIDE2-2"}, "!4903.50N/07201.75W-"), "N0CALL-7", "APRS", true},
        {ax25_frame("W1AW", "N0CALL", {"RELAY"}, 0x3F), "N0CALL", "W1AW", false},                 // SABM
        {ax25_frame("N0CALL", "W1AW", {"RELAY"}, 0x73), "W1AW", "N0CALL", false},                 // UA
        {ax25_frame("W1AW", "N0CALL", {"RELAY"}, 0x10, pid_info), "N0CALL", "W1AW", true},        // I
        {ax25_frame("N0CALL", "W1AW", {"RELAY"}, 0x21), "W1AW", "N0CALL", false},                 // RR
        {ax25_frame("N0CALL", "W1AW", {"A", "B", "C"}, 0x97, "\x01\x02\x03"), "W1AW", "N0CALL", true},  // FRMR
        {ax25_frame("W1AW", "N0CALL", {}, 0x53), "N0CALL", "W1AW", false},                        // DISC
        {ax25_frame("W1AW", "N0CALL-7", {}, 0x1F), "N0CALL-7", "W1AW", false},                    // DM
        {ax25_ui("BEACON", "W1AW", {}, "QST de W1AW"), "W1AW", "BEACON", true},
        {ax25_frame("BEACON", "KB1XYZ-15", {"WIDE1-1"}, 0x6F), "KB1XYZ-15", "BEACON", false},     // unknown
        {ax25_ui("APRS", "KB1XYZ-15", {"WIDE1-1", "WIDE2-1", "N0CALL-7"}, ">status"), "KB1XYZ-15", "APRS", true},
    };
}

// frames_of: the frames of log at the positions given.
inline std::vector<std::string> frames_of(const std::vector<fixture_frame> &log, const std::vector<int> &at) {
    std::vector<std::string> frames;
    for (int i : at) frames.push_back(log[static_cast<size_t>(i)].bytes);
    return frames;
}

}  // namespace rules_test

#endif
