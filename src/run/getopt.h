// The option scanner: "/" and "-" open option elements, "//" and "--" end
// them, elements are never reordered, nothing is printed.
#pragma once

namespace tamble {

extern int optind;
extern char* optarg;
// The characters that open an option element.
extern const char* optswchar;
// The scanner prints nothing and ends at the first operand: the one
// configuration the run driver uses, so there is nothing to choose.

// Returns the next option letter, '?' for an unknown letter or a missing
// argument, or -1 at the end of the options.
int getopt(int argc, char* const* argv, const char* table);

}  // namespace tamble
