// Path and file services on Windows: GetFullPathName for the display form,
// GetCurrentDirectory for the current directory, and the volume serial
// number with the file index (GetFileInformationByHandle) for file identity.
//
// A name is absolute with a drive ("C:\logs\x") or a server share
// ("\\host\share\x"); "\x" is rooted on the drive of the base, and "/" is a
// separator as much as "\". The display form uses backslashes:
//   "rules.txt" in C:\Users\op\logs      ->  "C:\Users\op\logs\RULES.TXT"
//   "d:/kiss/../x.flt"                    ->  "D:\X.FLT"
#include "platform/paths.h"

#include <windows.h>

#include <vector>

namespace {

constexpr char SEP = '\\';

bool separator(char c) { return c == '\\' || c == '/'; }

bool drive_letter(const std::string &s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// root_of: the length of whole's root ("C:\", "\\host\share\", "\" or "" for a relative name), with the root's text in *root.
size_t root_of(const std::string &whole, std::string *root) {
    if (whole.size() >= 2 && separator(whole[0]) && separator(whole[1])) {
        // \\host\share: the first two components belong to the root.
        size_t at = 2;
        for (int part = 0; part < 2; part++) {
            while (at < whole.size() && !separator(whole[at])) at++;
            if (part == 0 && at < whole.size()) at++;
        }
        *root = whole.substr(0, at);
        for (char &c : *root)
            if (c == '/') c = SEP;
        *root += SEP;
        return at;
    }
    if (drive_letter(whole)) {
        *root = whole.substr(0, 2);
        if (whole.size() > 2 && separator(whole[2])) {
            *root += SEP;
            return 3;
        }
        return 2;  // "C:x": relative to that drive's directory
    }
    if (!whole.empty() && separator(whole[0])) {
        *root = std::string(1, SEP);
        return 1;
    }
    root->clear();
    return 0;
}

}  // namespace

std::string absolute_lexical(const std::string &path, const std::string &base) {
    std::string root;
    size_t skip = root_of(path, &root);
    std::string whole = path;
    const bool rooted = root.size() > 1 && separator(root.back());  // a drive or a share: "\x" alone is not
    if (!rooted && !base.empty()) {
        std::string base_root;
        root_of(base, &base_root);
        if (root.empty()) {
            whole = base + SEP + path;  // relative: joined to the base
        } else if (root.size() == 1) {
            whole = base_root.substr(0, base_root.size() - 1) + path;  // "\x": the base's drive
        } else if (base_root.size() >= 2 && (base_root[0] | 0x20) == (root[0] | 0x20)) {
            whole = base + SEP + path.substr(2);  // "C:x" on the base's drive
        } else {
            whole = root + SEP + path.substr(2);  // "D:x" elsewhere: from that drive's root
        }
        skip = root_of(whole, &root);
    }
    const bool absolute = !root.empty() && separator(root.back());
    std::vector<std::string> parts;
    size_t i = skip;
    while (i <= whole.size()) {
        size_t end = i;
        while (end < whole.size() && !separator(whole[end])) end++;
        std::string part = whole.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);  // a relative name without a base keeps its leading ".."
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += SEP;
        out += parts[k];
    }
    if (out.empty() && !whole.empty()) out = ".";
    return out;
}

std::string current_directory() {
    const DWORD need = GetCurrentDirectoryA(0, nullptr);
    if (need == 0) return "";
    std::vector<char> buf(need + 1);
    const DWORD got = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
    if (got == 0 || got >= buf.size()) return "";
    return std::string(buf.data(), got);
}

std::string display_name(const char *name) {
    std::string upper = name;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The system resolves the name as text against the current directory of its drive.
    const DWORD need = GetFullPathNameA(upper.c_str(), 0, nullptr, nullptr);
    if (need > 0) {
        std::vector<char> buf(need + 1);
        const DWORD got = GetFullPathNameA(upper.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (got > 0 && got < buf.size()) return std::string(buf.data(), got);
    }
    return absolute_lexical(upper, current_directory());
}

int same_file(const char *a, const char *b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const char *names[2] = {a, b};
    for (int k = 0; k < 2; k++) {
        // No access asked for, every sharing allowed: the file may be open elsewhere; a directory needs backup semantics.
        const HANDLE h = CreateFileA(names[k], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 0;
        const BOOL ok = GetFileInformationByHandle(h, &info[k]);
        CloseHandle(h);
        if (!ok) return 0;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}
