// Texts of the run sequence that the driver end-to-end tests check, and a
// test fixture with a scratch directory that the program runs in.
#ifndef CALLSIFT_E2E_DRIVER_SUPPORT_H
#define CALLSIFT_E2E_DRIVER_SUPPORT_H

#include <gtest/gtest.h>
#include <dirent.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "harness.h"

namespace e2e {

const std::string TITLE = "CALLSIFT - Filter a KISS log file by callsigns\n";
const std::string VERSION_START = " Version 1.0   4/21/91";
const std::string USAGE = "Usage:\n    callsift [option ...] infile outfile [filterfile]\n";
const std::string QUESTION = "Would you like to use a filter file? [ynq] ";
const std::string SCANNING = "Scanning input KISS file...\n";
const std::string KEEP_ALL = "else keep\n";  // a filter file that keeps every frame

// after_banner: what standard output holds behind the banner (title, version
// line, empty line); "<no banner>" when it does not start with one.
inline std::string after_banner(const std::string &out) {
    if (out.compare(0, TITLE.size(), TITLE) != 0) return "<no banner>";
    size_t version = TITLE.size();
    if (out.compare(version, VERSION_START.size(), VERSION_START) != 0) return "<no banner>";
    size_t end = out.find('\n', version);
    if (end == std::string::npos || out.compare(end, 2, "\n\n") != 0) return "<no banner>";
    return out.substr(end + 2);
}

// real: the directory as the program's getcwd reports it (links resolved).
inline std::string real(const std::string &dir) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::canonical(dir, ec);
    return ec ? dir : p.string();
}

// DIR_SEP: the separator the program puts between the directory and a name it shows.
const std::string DIR_SEP(1, static_cast<char>(std::filesystem::path::preferred_separator));

// entries: the names in a directory.
inline std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A scratch directory that is the program's working directory, with an empty
// input log "in.kiss" and the keep-everything filter "keep.flt" in it.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(write_file(dir.file("in.kiss"), ""));
        ASSERT_TRUE(write_file(dir.file("keep.flt"), KEEP_ALL));
    }
    run_result run_here(const std::vector<std::string> &args, const std::string &input = "") {
        run_result r = run(args, input, dir.path);
        EXPECT_FALSE(r.timed_out) << "the program hung";
        return r;
    }
    std::string path(const std::string &name) const { return dir.file(name); }
    temp_dir dir;
};

}  // namespace e2e

#endif
