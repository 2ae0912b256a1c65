// AX.25 frames for test tables, written as a monitor line would show them:
//   ax25_frame("N0CALL-7>APRS,WIDE1-1*,WIDE2-1", 0x03, 0xF0, "!4903.50N/07201.75W-")
// gives the address fields (destination first, "*" setting a digipeater's
// has-been-repeated bit, the extension bit on the last field), the control
// byte, the PID when pid is 0 or more, and the information bytes.
#ifndef CALLSIFT_TESTS_AX25_TEST_FRAMES_H
#define CALLSIFT_TESTS_AX25_TEST_FRAMES_H

#include <cstdlib>
#include <string>
#include <vector>

namespace test_frames {

// address_field: the 7 bytes of "CALL" or "CALL-SSID", H bit when repeated.
inline std::string address_field(const std::string &text, bool repeated) {
    std::string call = text, field;
    int ssid = 0;
    const std::size_t dash = text.find('-');
    if (dash != std::string::npos) {
        call = text.substr(0, dash);
        ssid = std::atoi(text.c_str() + dash + 1);
    }
    for (std::size_t i = 0; i < 6; ++i) field += static_cast<char>(i < call.size() ? call[i] << 1 : 0x40);
    field += static_cast<char>(0x60 | (ssid & 15) << 1 | (repeated ? 0x80 : 0));
    return field;
}

// ax25_header: the address fields of "SRC>DEST,DIGI1*,DIGI2".
inline std::string ax25_header(const std::string &monitor) {
    const std::size_t gt = monitor.find('>');
    const std::string source = monitor.substr(0, gt);
    std::vector<std::string> rest;
    std::size_t start = gt + 1;
    for (;;) {
        const std::size_t comma = monitor.find(',', start);
        rest.push_back(monitor.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string header = address_field(rest[0], false) + address_field(source, false);
    for (std::size_t i = 1; i < rest.size(); ++i) {
        std::string digi = rest[i];
        const bool repeated = !digi.empty() && digi.back() == '*';
        if (repeated) digi.pop_back();
        header += address_field(digi, repeated);
    }
    header.back() = static_cast<char>(header.back() | 0x01);
    return header;
}

// ax25_frame: a whole frame; no PID byte when pid is negative.
inline std::string ax25_frame(const std::string &monitor, unsigned char control, int pid, const std::string &info) {
    std::string frame = ax25_header(monitor);
    frame += static_cast<char>(control);
    if (pid >= 0) frame += static_cast<char>(pid);
    return frame + info;
}

}  // namespace test_frames

#endif
