// How the console shows the program's output: colour where standard output
// is a terminal (or colour is asked for), and the character set in which the
// banner's beta sign is written. Chosen once by the run driver.
#pragma once

#include <string>
#include <string_view>

namespace tamble {

struct console_settings {
    bool colour = true;  // the escape sequences of the banner and progress lines are written
    bool utf8 = false;   // the locale's character set is UTF-8
};

extern console_settings console;

// The escape sequence itself when colour is on, else nothing.
const char* colour(const char* sequence);

// A name or path as the console shows it: a control character (below 0x20,
// and 0x7F) can neither end the line nor send an escape, and is shown as
// its escape ("\n", "\t", "\033"); every other byte, code page 437's and
// UTF-8's among them, as it is. A name without control characters is
// shown exactly as it is.
std::string shown(std::string_view name);

// The console's escape sequences.
constexpr char bright_red[] = "\x1b[1;31m";
constexpr char red[] = "\x1b[0;31m";
constexpr char green[] = "\x1b[0;32m";
constexpr char colour_reset[] = "\x1b[0m";

}  // namespace tamble
