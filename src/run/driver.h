// The run driver: banner, option scan, settings, announcements, hand-over to
// source selection.
#pragma once

#include <cstdint>

namespace tamble {

// The whole program: returns the exit status.
int run_main(int argc, char** argv);

// The program's options for the option scanner: /b, /n, /s, /4 with an
// optional text, and /i, /f, /d, /k, /m with an argument each.
constexpr char option_table[] = "bns4::i:f:d:k:m:";

// The number of an option argument: blanks and tabs, a sign, decimal digits,
// accumulated in 32 bits with wrap-around.
int32_t option_number(const char* text);

// The largest indent whose continuation lines the program can read back
// whole: a continuation line of indent, piece and line feed must not exceed
// the longest text line (8191 characters).
int32_t largest_indent(int32_t continuation_limit);

}  // namespace tamble
