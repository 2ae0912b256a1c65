// Replacing a file whole over POSIX: mkstemp beside the target, fsync, rename.
#include "platform/replace.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// target_of: the file name leads to: name itself, or for a symbolic link the file it resolves to (name when it resolves to none).
std::string target_of(const char *name) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return name;
    return resolved;
}

}  // namespace

std::FILE *replace_begin(const char *name, std::string *temp) {
    const std::string target = target_of(name);
    std::string pattern = target + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(pattern.c_str());
        return nullptr;
    }
    *temp = pattern;
    return f;
}

bool replace_commit(std::FILE *f, const std::string &temp, const char *name) {
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0) ok = false;
    if (ok) ok = std::rename(temp.c_str(), target_of(name).c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

void replace_abandon(std::FILE *f, const std::string &temp) {
    std::fclose(f);
    unlink(temp.c_str());
}
