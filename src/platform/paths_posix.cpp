// Path and file services over POSIX: getcwd for the current directory, stat
// for file identity; the name itself is resolved as text.
#include "platform/paths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Names are resolved as text; the system is asked only for the current directory and file
// identity. display_name upper-cases the name, then absolute_lexical joins it to
// current_directory's result. same_file stands apart and gives both names to stat unchanged.
std::string absolute_lexical(const std::string &path, const std::string &base) {
    std::string whole = (!path.empty() && path[0] == '/') || base.empty() ? path : base + "/" + path;
    int absolute = !whole.empty() && whole[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= whole.size()) {
        size_t slash = whole.find('/', i);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(i, slash - i);
        if (part == "..") {
            // After "home" and "op", a ".." drops "op"; at the root there is nothing to drop, so
            // it vanishes.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);  // a relative name without a base keeps its leading ".."
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += '/';
        out += parts[k];
    }
    // "a/.." without a base leaves no parts and becomes "."; an empty name stays empty.
    if (out.empty() && !whole.empty()) out = ".";
    return out;
}

std::string current_directory() {
    std::vector<char> buf(256);
    for (;;) {
        if (getcwd(buf.data(), buf.size())) return buf.data();
        // Only ERANGE, a buffer too small, merits a retry; doubling from 256 ends after a try at 2
        // MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return "";
        buf.resize(buf.size() * 2);
    }
}

std::string display_name(const char *name) {
    std::string upper = name;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper.empty() && upper[0] == '/') return absolute_lexical(upper, "");
    return absolute_lexical(upper, current_directory());
}

int same_file(const char *a, const char *b) {
    struct stat sa, sb;
    // A name that stat cannot resolve matches nothing, not even itself.
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
