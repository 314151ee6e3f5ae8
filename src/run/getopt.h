// The option scanner: "/" and "-" open option elements, "//" and "--" end
// them, elements are never reordered, nothing is printed.
#pragma once

namespace tamble {

extern int optind;
extern char* optarg;
extern int opterr;
extern const char* optswchar;
extern int optmode;

// Returns the next option letter, '?' for an unknown letter or a missing
// argument, or -1 at the end of the options.
int getopt(int argc, char* const* argv, const char* table);

}  // namespace tamble
