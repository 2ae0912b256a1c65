// Files and the standard streams: what open_readable refuses, which names
// standard_stream_of recognises, and standard_streams_open filling closed
// descriptors (in a forked child, whose descriptors the test may close);
// pieces written in turn, into a pipe and a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace {

// scratch: a fresh directory with a file "f" holding one byte.
struct scratch {
    scratch() {
        char templ[] = "/tmp/callsift-files-XXXXXX";
        if (mkdtemp(templ)) path = templ;
        std::FILE *f = std::fopen((path + "/f").c_str(), "wb");
        if (f) {
            std::fputc('x', f);
            std::fclose(f);
        }
    }
    ~scratch() {
        std::remove((path + "/f").c_str());
        rmdir((path + "/d").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

TEST(OpenReadable, RefusesDirectoriesAndMissingFiles) {
    scratch s;
    ASSERT_FALSE(s.path.empty());
    ASSERT_EQ(mkdir((s.path + "/d").c_str(), 0700), 0);
    const struct {
        std::string name;
        bool opens;
        int first;  // the first byte read when it opens
    } cases[] = {
        {s.path + "/f", true, 'x'},
        {s.path + "/d", false, 0},
        {s.path + "/d/", false, 0},
        {s.path, false, 0},
        {"/", false, 0},
        {s.path + "/missing", false, 0},
        {"/dev/null", true, EOF},  // a device that reads as an empty stream
    };
    for (const auto &c : cases) {
        for (const char *mode : {"rb", "r"}) {
            std::FILE *f = open_readable(c.name.c_str(), mode);
            EXPECT_EQ(f != nullptr, c.opens) << c.name << " " << mode;
            if (f) {
                EXPECT_EQ(std::fgetc(f), c.first) << c.name;
                std::fclose(f);
            }
        }
    }
}

// in_child: the exit status of fn run in a forked child (-1 if it did not exit).
template <typename F>
int in_child(F fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// is_null: 1 when fd is open on the null device with the access mode wanted.
int is_null(int fd, int mode) {
    struct stat st, null_st;
    if (fstat(fd, &st) != 0 || stat("/dev/null", &null_st) != 0) return 0;
    int flags = fcntl(fd, F_GETFL);
    return S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev && (flags & O_ACCMODE) == mode;
}

TEST(FileReadAt, ReadsWhereAskedAndLeavesThePositionAlone) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("0123456789", f);
    std::fflush(f);
    ASSERT_EQ(lseek(fileno(f), 2, SEEK_SET), 2);
    unsigned char buf[16] = {};
    EXPECT_EQ(file_read_at(f, 3, buf, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "3456");
    EXPECT_EQ(file_read_at(f, 8, buf, 16), 2);  // a short read at the end
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "89");
    EXPECT_EQ(file_read_at(f, 10, buf, 16), FILE_READ_END);
    EXPECT_EQ(file_offset(f), 2);  // the descriptor's own position is where it was
    std::fclose(f);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::FILE *p = fdopen(fds[0], "rb");
    EXPECT_EQ(file_offset(p), -1);  // a pipe has no position
    EXPECT_EQ(file_read_at(p, 0, buf, 1), FILE_READ_ERROR);
    std::fclose(p);
    close(fds[1]);
}

// Pieces of every size (none, one byte, more than a pipe holds), more of
// them than one system call takes, arrive whole and in order: into a pipe
// read a little at a time, and into a file. On a full device the write says
// it failed.
TEST(FileWritePieces, WritesEveryPieceInTurn) {
    std::string all;
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i) {
        const std::size_t len = i % 7 == 0 ? 0 : i % 11 == 0 ? 200000 : static_cast<std::size_t>(i * 37 % 1000 + 1);
        std::string t(len, '\0');
        for (std::size_t k = 0; k < len; ++k) t[k] = static_cast<char>('a' + (i + k) % 26);
        texts.push_back(t);
        all += t;
    }
    std::vector<file_piece> pieces;
    for (const std::string &t : texts) pieces.push_back(file_piece{reinterpret_cast<const unsigned char *>(t.data()), t.size()});

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    std::thread reader([&got, fd = fds[0]]() {
        char buf[1000];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    std::FILE *w = fdopen(fds[1], "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(file_write_pieces(w, pieces.data(), pieces.size()));
    std::fclose(w);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(got == all) << got.size() << " bytes of " << all.size();

    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(file_write_pieces(f, pieces.data(), pieces.size()));
    std::string back(all.size() + 1, '\0');
    EXPECT_EQ(file_read_at(f, 0, reinterpret_cast<unsigned char *>(&back[0]), back.size()), static_cast<long long>(all.size()));
    back.resize(all.size());
    EXPECT_TRUE(back == all);
    std::fclose(f);

    std::FILE *full = std::fopen("/dev/full", "wb");
    if (full != nullptr) {
        EXPECT_FALSE(file_write_pieces(full, pieces.data(), pieces.size()));
        std::fclose(full);
    }
}

TEST(StandardStreams, ClosedDescriptorsAreOpenedOnTheNullDevice) {
    // Each set of closed descriptors, as a bit mask of 0, 1 and 2.
    for (int closed = 1; closed < 8; ++closed) {
        int status = in_child([closed] {
            int keep = dup(2);  // where the child reports, whatever it closes
            for (int fd = 0; fd <= 2; ++fd)
                if (closed & (1 << fd)) close(fd);
            standard_streams_open();
            const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
            for (int fd = 0; fd <= 2; ++fd) {
                if (!(closed & (1 << fd))) continue;
                if (!is_null(fd, modes[fd])) {
                    dprintf(keep, "descriptor %d not on the null device\n", fd);
                    return 1;
                }
            }
            // The next file opened gets a descriptor above 2.
            int next = open("/dev/null", O_RDONLY);
            return next > 2 ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << "closed mask " << closed;
    }
    // Open descriptors are left as they are.
    int status = in_child([] {
        int before = fcntl(1, F_GETFL);
        struct stat a, b;
        fstat(1, &a);
        standard_streams_open();
        fstat(1, &b);
        return fcntl(1, F_GETFL) == before && a.st_ino == b.st_ino && a.st_dev == b.st_dev ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(StandardStreams, NamesOfTheFilesStandardOutputAndErrorWriteTo) {
    scratch s;
    ASSERT_FALSE(s.path.empty());
    const std::string f = s.path + "/f";
    const std::string other = s.path + "/other";
    // In a child: standard output and error on the files given ("" for the null device),
    // the result for name written to the status as 0 none, 1 output, 2 error.
    auto ask = [&](const std::string &out, const std::string &err, const std::string &name) {
        return in_child([&] {
            int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT, 0600);
            int e = open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT, 0600);
            if (o < 0 || e < 0) return 9;
            dup2(o, 1);
            dup2(e, 2);
            const char *shown = standard_stream_of(name.c_str());
            if (shown == nullptr) return 0;
            if (std::string(shown) == "standard output") return 1;
            if (std::string(shown) == "standard error") return 2;
            return 8;
        });
    };
    const struct {
        std::string out, err, name;
        int expected;
    } cases[] = {
        {f, "", f, 1},
        {f, "", "/dev/stdout", 1},
        {f, "", "/proc/self/fd/1", 1},
        {"", f, f, 2},
        {"", f, "/dev/stderr", 2},
        {f, f, f, 1},                       // both: standard output is named first
        {f, "", other, 0},                  // another file
        {f, "", s.path + "/missing", 0},    // a file that does not exist
        {"", "", "/dev/null", 0},           // the null device mixes nothing
        {"", "", "/dev/stdout", 0},
    };
    for (const auto &c : cases) {
        std::remove(other.c_str());
        std::FILE *o = std::fopen(other.c_str(), "wb");
        if (o) std::fclose(o);
        EXPECT_EQ(ask(c.out, c.err, c.name), c.expected) << c.out << " / " << c.err << " / " << c.name;
    }
    std::remove(other.c_str());
}

}  // namespace
