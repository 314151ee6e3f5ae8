// The run driver: banner, option scan, settings, announcements, hand-over to
// source selection; and the usage text.
#pragma once

#include <cstdint>

namespace tamble {

// The whole program: returns the exit status.
int run_main(int argc, char** argv);

// Writes the usage text to standard error and ends the run with status 1.
[[noreturn]] void print_usage();

// The number of an option argument: blanks and tabs, a sign, decimal digits,
// accumulated in 32 bits with wrap-around.
int32_t option_number(const char* text);

}  // namespace tamble
