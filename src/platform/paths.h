// Path and file services: the display form of a file name, and whether two
// names designate the same existing file.
#ifndef CALLSIFT_PATHS_H
#define CALLSIFT_PATHS_H

#include <string>

// display_name: the name with a-z upper-cased, made absolute lexically against the current directory ("." and ".." resolved, repeated slashes folded).
std::string display_name(const char *name);

// same_file: 1 when both names designate one existing file (same device and inode, links followed), else 0.
int same_file(const char *a, const char *b);

#endif
