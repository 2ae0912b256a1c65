// Display form of file names and file identity, Windows form: drive letters,
// backslashes, and the volume serial number with the file index.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

struct lexical_case {
    const char *path;
    const char *base;
    const char *expected;
};

TEST(AbsoluteLexicalWindows, ResolvesComponentsAsText) {
    const lexical_case cases[] = {
        {"f.txt", "C:\\Users\\op", "C:\\Users\\op\\f.txt"},
        {"a/b\\c", "C:\\w", "C:\\w\\a\\b\\c"},                 // both separators, backslashes out
        {"D:\\etc\\f", "C:\\w", "D:\\etc\\f"},                 // a drive-absolute name ignores the base
        {"d:/x/../y", "C:\\w", "d:\\y"},
        {"\\etc\\f", "E:\\w\\v", "E:\\etc\\f"},                // rooted: on the base's drive
        {"C:x", "C:\\w", "C:\\w\\x"},                          // drive-relative on the base's drive
        {"D:x", "C:\\w", "D:\\x"},                             // another drive: from its root
        {"..\\..\\..\\x", "C:\\a", "C:\\x"},                   // ".." stops at the root
        {"a\\\\b//c\\", "C:\\w", "C:\\w\\a\\b\\c"},
        {"..", "C:\\", "C:\\"},
        {"\\\\host\\share\\a\\..\\..\\b", "C:\\w", "\\\\host\\share\\b"},  // ".." stops at the share
        {"a b\\c d", "C:\\s p", "C:\\s p\\a b\\c d"},
        {"..\\a\\.\\b", "", "..\\a\\b"},                      // without a base a relative name stays relative
    };
    for (const auto &c : cases)
        EXPECT_EQ(absolute_lexical(c.path, c.base), c.expected) << c.path << " against " << c.base;
}

// A fresh directory with a lower-case name that is the current directory while a test runs.
class InDirectoryWindows : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        dir = std::string(temp) + "callsift-paths-lower-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
        char full[MAX_PATH * 2];
        ASSERT_GT(GetFullPathNameA(dir.c_str(), sizeof full, full, nullptr), 0u);
        dir = full;
        ASSERT_GT(GetCurrentDirectoryA(sizeof old_cwd, old_cwd), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    }
    void TearDown() override {
        ASSERT_TRUE(SetCurrentDirectoryA(old_cwd));
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            const std::string p = dir + "\\" + *it;
            if (!DeleteFileA(p.c_str())) RemoveDirectoryA(p.c_str());
        }
        RemoveDirectoryA(dir.c_str());
    }
    void make_file(const std::string &name, const char *bytes = "x") {
        FILE *f = fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(bytes, f);
        fclose(f);
        made.push_back(name);
    }
    std::string dir;
    char old_cwd[MAX_PATH * 2];
    std::vector<std::string> made;
};

TEST_F(InDirectoryWindows, DisplayNameIsTheAbsoluteNameWithADrive) {
    ASSERT_GE(dir.size(), 3u);
    ASSERT_EQ(dir[1], ':') << dir;
    const std::string drive = dir.substr(0, 2);
    const std::string parent = dir.substr(0, dir.rfind('\\'));
    struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"rules.txt", dir + "\\RULES.TXT"},                            // relative: joined to the current directory
        {"./sub/../Mixed-Case_1.flt", dir + "\\MIXED-CASE_1.FLT"},     // slashes, "." and ".." resolved
        {"a//b", dir + "\\A\\B"},
        {"..\\x.flt", parent + "\\X.FLT"},
        {"\\kiss\\x.flt", drive + "\\KISS\\X.FLT"},                     // rooted: on the current drive
        {"c:/logs/./old/../rules.flt", "C:\\LOGS\\RULES.FLT"},          // absolute with a drive: upper-cased whole
        {"z:\\x\\y.flt", "Z:\\X\\Y.FLT"},
        {"\xe4\xf6 z", dir + "\\\xe4\xf6 Z"},                           // only a-z change
    };
    for (const auto &c : cases) EXPECT_EQ(display_name(c.name.c_str()), c.expected) << c.name;
    EXPECT_NE(dir.find("lower"), std::string::npos) << "the directory itself kept its case";
    EXPECT_EQ(current_directory(), dir);
}

TEST_F(InDirectoryWindows, SameFileByVolumeAndIndex) {
    make_file("a");
    make_file("b");
    ASSERT_TRUE(CreateHardLinkA("hard", "a", nullptr));
    made.push_back("hard");
    ASSERT_TRUE(CreateDirectoryA("d", nullptr));
    made.push_back("d");
    const std::string abs_a = dir + "\\a";
    const std::string abs_hard = dir + "/hard";
    struct {
        const char *x;
        const char *y;
        int expected;
    } cases[] = {
        {"a", "a", 1},
        {"a", ".\\a", 1},
        {"a", "A", 1},                 // names are compared by the file they open, case aside
        {"a", abs_a.c_str(), 1},
        {"a", "d\\..\\a", 1},
        {"a", "hard", 1},              // a hard link is the same file
        {"hard", abs_hard.c_str(), 1},
        {"a", "b", 0},
        {"a", "missing", 0},
        {"missing", "missing", 0},     // a file that does not exist is no clash
        {"d", "d\\.", 1},
        {"d", "a", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(same_file(c.x, c.y), c.expected) << c.x << " vs " << c.y;
    // The file stays the same one while it is open, as the program's input is.
    FILE *open_a = fopen("a", "rb");
    ASSERT_NE(open_a, nullptr);
    EXPECT_EQ(same_file("hard", "a"), 1);
    fclose(open_a);
}

}  // namespace
