// Path and file services: the display form of a file name, and whether two
// names designate the same existing file.
//
// The display form upper-cases a-z of the name as given and makes it absolute
// without asking the file system (the file need not exist under that name):
//   "rules.txt" in /home/op/logs     ->  "/home/op/logs/RULES.TXT"
//   "../x//./y" in /home/op          ->  "/home/X/Y"
// The current directory itself keeps its case.
#ifndef CALLSIFT_PATHS_H
#define CALLSIFT_PATHS_H

#include <string>

// display_name: the name with a-z upper-cased, made absolute lexically against the current directory ("." and ".." resolved, repeated slashes folded); when the current directory cannot be found, the upper-cased name resolved as it stands.
std::string display_name(const char *name);

// absolute_lexical: path joined to base (when path is relative) with "." and ".." components and repeated slashes resolved lexically; ".." at the root stays at the root.
std::string absolute_lexical(const std::string &path, const std::string &base);

// current_directory: the current directory's absolute name, "" when it cannot be found.
std::string current_directory();

// same_file: 1 when both names designate one existing file (same device and inode, links followed), else 0.
int same_file(const char *a, const char *b);

#endif
