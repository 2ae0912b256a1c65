// Monitor lines for every frame of the sample log, checked against the
// generator's own listing of the log (kissgen --list) and against the frame
// bytes: the same addresses and path (only the last repeated digipeater
// marked), the kind for frames without information, and an information field
// that decodes back to the frame's bytes while holding no control byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "e2e/harness.h"
#include "kiss/kiss.h"
#include "monitor/monitor.h"

namespace {

using bytes = std::vector<unsigned char>;

std::vector<bytes> sample_frames() {
    std::vector<bytes> frames;
    std::FILE *f = std::fopen((std::string(CALLSIFT_SOURCE_DIR) + "/examples/sample.kiss").c_str(), "rb");
    if (f == nullptr) return frames;
    static kiss_file_reader in;
    kiss_file_open(&in, f);
    unsigned char buffer[KISS_MAX_FRAME];
    for (int n; (n = kiss_file_next(&in, buffer)) != KISS_END;)
        if (n > 0) frames.emplace_back(buffer, buffer + n);
    std::fclose(f);
    return frames;
}

// listed_lines: kissgen --list of the sample log, one entry per frame.
std::vector<std::string> listed_lines(const e2e::temp_dir &dir) {
    const std::string out = dir.file("list.txt");
    const std::string command = std::string("'") + KISSGEN_BINARY + "' --list '" + CALLSIFT_SOURCE_DIR +
                                "/examples/sample.kiss' >'" + out + "'";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return lines;
    std::istringstream in(e2e::read_file(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// expected_address_part: "FROM>TO,DIGI,...:" from a listing line, with only the last '*' kept.
std::string expected_address_part(const std::string &listed, std::string *kind) {
    std::istringstream words(listed);
    std::string length, from, arrow, to, via, path;
    words >> length >> *kind >> from >> arrow >> to >> via >> path;
    const std::size_t last_mark = path.rfind('*');
    std::string kept;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] != '*' || i == last_mark) kept += path[i];
    return from + ">" + to + (kept.empty() ? "" : "," + kept) + ":";
}

// decoded: the information text of a line turned back into bytes (<0xNN> -> the byte).
bytes decoded(const std::string &text) {
    bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "<0x") == 0 && i + 5 < text.size() && text[i + 5] == '>') {
            out.push_back(static_cast<unsigned char>(std::strtoul(text.substr(i + 3, 2).c_str(), nullptr, 16)));
            i += 5;
        } else {
            out.push_back(static_cast<unsigned char>(text[i]));
        }
    }
    return out;
}

TEST(MonitorSample, EveryFrameOfTheSampleLog) {
    e2e::temp_dir dir;
    const std::vector<bytes> frames = sample_frames();
    const std::vector<std::string> listed = listed_lines(dir);
    ASSERT_EQ(frames.size(), 400u);
    ASSERT_EQ(listed.size(), frames.size());
    int marked = 0, with_info = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char line[MONITOR_LINE_MAX];
        const std::size_t n = monitor_line(line, sizeof line, frames[i].data(), static_cast<int>(frames[i].size()));
        const std::string text(line, n);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << i;
        for (std::size_t k = 0; k + 1 < text.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << i << ": byte " << int(c) << " in " << text;
        }
        std::string kind;
        const std::string head = expected_address_part(listed[i], &kind);
        ASSERT_EQ(text.compare(0, head.size(), head), 0) << listed[i] << "\n" << text;
        if (head.find('*') != std::string::npos) ++marked;
        const std::string rest = text.substr(head.size(), text.size() - head.size() - 1);
        // The information field starts behind the control byte (and the PID for I and UI).
        const std::size_t control_at = 14 + 7 * static_cast<std::size_t>(std::count(head.begin(), head.end(), ','));
        if (kind == "UI" || kind == "I") {
            ++with_info;
            EXPECT_TRUE(decoded(rest) == bytes(frames[i].begin() + static_cast<long>(control_at) + 2, frames[i].end())) << text;
        } else if (kind == "FRMR") {
            ASSERT_EQ(rest.compare(0, 6, "<FRMR>"), 0) << text;
            EXPECT_TRUE(decoded(rest.substr(6)) == bytes(frames[i].begin() + static_cast<long>(control_at) + 1, frames[i].end())) << text;
        } else {
            EXPECT_EQ(rest, "<" + kind + ">") << text;
        }
    }
    EXPECT_GT(marked, 10);       // the sample has repeated digipeaters to mark
    EXPECT_EQ(with_info, 363);   // 356 UI and 7 I frames
}

}  // namespace
