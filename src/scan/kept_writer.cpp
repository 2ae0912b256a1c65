// The kept-frame writer: each output format's bytes for one kept frame.
#include "scan/kept_writer.h"

std::size_t kept_frame_most(int format, int max_frame) {
    const std::size_t n = static_cast<std::size_t>(max_frame);
    if (format == FORMAT_PCAP) return CAPTURE_PCAP_RECORD_HEADER_BYTES + n;
    if (format == FORMAT_TEXT) return monitor_line_max(n);
    return kiss_escaped_max(n);
}

std::size_t kept_header(unsigned char *out, int format) {
    if (format != FORMAT_PCAP) return 0;
    capture_pcap_header(out);
    return CAPTURE_PCAP_HEADER_BYTES;
}

std::size_t kept_write_escaped(unsigned char *out, int format, const kept_frame &frame) {
    const std::size_t n = static_cast<std::size_t>(frame.count);
    switch (format) {
    case FORMAT_PCAP:
        return capture_pcap_record(out, frame.bytes, n, frame.stamp);
    case FORMAT_TEXT:
        // The line is written with its NUL, which the next frame's bytes cover.
        return monitor_line(reinterpret_cast<char *>(out), monitor_line_max(n), frame.bytes, frame.count);
    default:
        return kiss_escape_frame(out, frame.bytes, n, frame.command);
    }
}
