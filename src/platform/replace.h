// Replacing a file whole: the new contents are written to a file of their own
// beside it (same directory, so on the same file system) and then put in its
// place in one step, so that a run killed at any moment leaves either the old
// file or the new one, never part of one:
//   answers.flt  ->  answers.flt.XXXXXX written, flushed to the disk  ->  renamed to answers.flt
// A name that is a symbolic link keeps the link: the file it leads to is the
// one replaced. The new file takes the old one's permission bits.
#ifndef CALLSIFT_REPLACE_H
#define CALLSIFT_REPLACE_H

#include <cstdio>
#include <string>

// replace_begin: a new empty file beside the file name leads to, open for writing, its name in *temp; null when it cannot be made.
std::FILE *replace_begin(const char *name, std::string *temp);

// replace_commit: flushes and closes f (from replace_begin) and puts it in the place of the file name leads to; false on any failure, and then the temporary file is gone and the old file is as it was.
bool replace_commit(std::FILE *f, const std::string &temp, const char *name);

// replace_abandon: closes f and removes the temporary file; the old file is as it was.
void replace_abandon(std::FILE *f, const std::string &temp);

#endif
