// The option scanner: "/" and "-" open option elements, "//" and "--" end
// them, elements are never reordered, nothing is printed.
#pragma once

namespace tamble {

extern int optind;
extern char* optarg;
extern const char* optswchar;
// Accepted for the run driver's set-up but not read: the scanner never
// prints (opterr 0) and always ends at the first operand (optmode 0).
extern int opterr;
extern int optmode;

// Returns the next option letter, '?' for an unknown letter or a missing
// argument, or -1 at the end of the options.
int getopt(int argc, char* const* argv, const char* table);

}  // namespace tamble
