// The program's options, one row each: its letter, the argument it takes,
// its lines of the usage text, what it sets, and what the run announces of
// it. The option scan, the usage text and the announcements are all made
// from this one table.
#pragma once

#include "pathsvc/os2/limits.h"

#include <cstdint>
#include <span>
#include <string>

namespace tamble {

// What an option takes after its letter.
enum class takes { nothing, number, text, text_if_any };

// What the scan finds beside the settings record: where the lists come from.
struct scanned {
    bool area_mode = false;     // /m: the lists are named by an area file
    char area_path[path_buf] = "";
};

struct option_row {
    char letter;
    takes argument;
    const char* usage;  // its lines of the usage text, each with its line end
    // Takes the option and its argument (null when there is none). False
    // when the argument cannot be taken: the run then ends with the usage
    // text.
    bool (*set)(const char* argument, scanned& s);
    // Prints what the run announces of the option, after the scan; null for
    // an option the run does not announce.
    void (*announce)(const scanned& s);
    int announced_at;  // the announcements' order, which is not the usage text's
};

// The rows in the order of the usage text. "/?" asks for the usage text: its
// row sets nothing, and the scan ends with the usage text at it as at any
// letter it does not know.
std::span<const option_row> option_rows();

// The letters for the option scanner: each option's letter, with ":" after
// one that takes an argument and "::" after one that may.
const char* option_letters();

// The number of an option argument: blanks and tabs, a sign, decimal digits,
// accumulated in 32 bits with wrap-around.
int32_t option_number(const char* text);

// The largest indent whose continuation lines the program can read back
// whole: a continuation line of indent, piece and line feed must not exceed
// the longest text line (8191 characters).
int32_t largest_indent(int32_t continuation_limit);

}  // namespace tamble
