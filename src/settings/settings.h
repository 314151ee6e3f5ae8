// The run settings: written by the run driver during the option scan, only
// read afterwards; the defaults they start from, which the usage text tells;
// and the names the program takes when none is given.
#pragma once

#include <cstdint>

namespace tamble {

constexpr int32_t default_indent = 31;
constexpr int32_t default_first_line_limit = 255;
constexpr int32_t default_continuation_limit = 48;
constexpr int32_t default_keep_count = 0;
// The shortest first-line and continuation limits; smaller ones are raised.
constexpr int32_t shortest_limit = 20;

// The description file's and the area file's names where none is given.
constexpr char default_list_name[] = "Files.Bbs";
constexpr char default_area_name[] = "Area.Dat";

struct settings {
    int16_t create_4dos = 0;
    int16_t only_4dos = 0;
    int16_t make_backups = 0;
    int16_t recurse = 0;
    int16_t preview = 0;  // /n: show what would change, write nothing
    int32_t indent = default_indent;
    int32_t first_line_limit = default_first_line_limit;
    int32_t continuation_limit = default_continuation_limit;
    int32_t keep_count = default_keep_count;
};

extern settings run_settings;

}  // namespace tamble
