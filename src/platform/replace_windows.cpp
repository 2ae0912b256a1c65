// Replacing a file whole on Windows: a new file of a name of its own beside
// the target, flushed to the disk, then MoveFileEx over the target.
#include "platform/replace.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

std::FILE *replace_begin(const char *name, std::string *temp) {
    for (unsigned tries = 0; tries < 100; ++tries) {
        const std::string candidate =
            std::string(name) + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(tries) + ".new";
        // Text mode, as the file was opened before: a line ends in CR LF.
        const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
        if (fd < 0) continue;  // the name is taken
        std::FILE *f = _fdopen(fd, "w");
        if (f == nullptr) {
            _close(fd);
            DeleteFileA(candidate.c_str());
            return nullptr;
        }
        *temp = candidate;
        return f;
    }
    return nullptr;
}

bool replace_commit(std::FILE *f, const std::string &temp, const char *name) {
    bool ok = std::fflush(f) == 0 && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) != 0;
    if (std::fclose(f) != 0) ok = false;
    if (ok) ok = MoveFileExA(temp.c_str(), name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}

void replace_abandon(std::FILE *f, const std::string &temp) {
    std::fclose(f);
    DeleteFileA(temp.c_str());
}
