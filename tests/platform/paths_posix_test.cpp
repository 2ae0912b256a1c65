// Display form of file names and file identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(AbsoluteLexical, ResolvesComponentsAsText) {
    const lexical_case cases[] = {
        {"f.txt", "/home/op", "/home/op/f.txt"},
        {"/etc/f", "/home/op", "/etc/f"},               // absolute names ignore the base
        {"./a/./b", "/w", "/w/a/b"},
        {"../x", "/home/op", "/home/x"},
        {"../../../../x", "/home/op", "/x"},            // ".." stops at the root
        {"a//b///c", "/w", "/w/a/b/c"},
        {"//a//b/", "/w", "/a/b"},
        {"a/b/../../c", "/w", "/w/c"},
        {"a/..", "/w", "/w"},
        {"..", "/", "/"},
        {"/", "/w", "/"},
        {"x/", "/w/", "/w/x"},
        {"a b/c d", "/s p", "/s p/a b/c d"},          // spaces are ordinary characters
        {"...", "/w", "/w/..."},                        // only "." and ".." are special
        {".hidden/..x", "/w", "/w/.hidden/..x"},
        {"f", "/a/./b/../c", "/a/c/f"},                   // the base is resolved with the name
        // without a base (no current directory) a relative name stays relative
        {"../a/./b", "", "../a/b"},
        {"a/../..", "", ".."},
        {".", "", "."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(absolute_lexical(c.path, c.base), c.expected) << c.path << " against " << c.base;
}

class InDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/callsift-Paths-lower.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_cwd), 0);
        for (auto it = made.rbegin(); it != made.rend(); ++it) remove((dir + "/" + *it).c_str());
        rmdir(dir.c_str());
    }
    void make_file(const std::string &name, const char *bytes = "x") {
        FILE *f = fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(bytes, f);
        fclose(f);
        made.push_back(name);
    }
    std::string dir;
    char old_cwd[4096];
    std::vector<std::string> made;
};

TEST_F(InDirectory, DisplayNameUpperCasesTheNameButNotTheDirectory) {
    struct {
        const char *name;
        std::string expected;
    } cases[] = {
        {"rules.txt", dir + "/RULES.TXT"},
        {"./sub/../Mixed-Case_1.flt", dir + "/MIXED-CASE_1.FLT"},
        {"a//b", dir + "/A/B"},
        {"..", dir.substr(0, dir.rfind('/')).empty() ? "/" : dir.substr(0, dir.rfind('/'))},
        {"/tmp/abc/../def", "/TMP/DEF"},                 // an absolute name is upper-cased whole
        {"\xe4\xf6 z", dir + "/\xe4\xf6 Z"},            // only a-z change
        {"{|}~`@[\\]^", dir + "/{|}~`@[\\]^"},          // the bytes around the letters stay
    };
    for (const auto &c : cases) EXPECT_EQ(display_name(c.name), c.expected) << c.name;
    EXPECT_NE(dir.find("lower"), std::string::npos);  // the directory itself kept its case
}

TEST_F(InDirectory, SameFileFollowsLinksAndComparesIdentity) {
    make_file("a");
    make_file("b");
    ASSERT_EQ(link("a", "hard"), 0);
    made.push_back("hard");
    ASSERT_EQ(symlink("a", "soft"), 0);
    made.push_back("soft");
    ASSERT_EQ(symlink("soft", "soft2"), 0);
    made.push_back("soft2");
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    made.push_back("dangling");
    ASSERT_EQ(mkdir("d", 0700), 0);
    made.push_back("d");
    std::string abs_a = dir + "/a";
    struct {
        const char *x;
        const char *y;
        int expected;
    } cases[] = {
        {"a", "a", 1},
        {"a", "./a", 1},
        {"a", abs_a.c_str(), 1},
        {"a", "d/../a", 1},
        {"a", "hard", 1},       // a hard link is the same file
        {"soft", "a", 1},       // a symbolic link is followed
        {"soft2", "hard", 1},   // through a chain of links
        {"a", "b", 0},
        {"a", "missing", 0},
        {"missing", "missing", 0},  // a file that does not exist is no clash
        {"dangling", "missing", 0},
        {"d", "d/.", 1},
        {"d", "a", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(same_file(c.x, c.y), c.expected) << c.x << " vs " << c.y;
}

}  // namespace
