// The run settings: written by the run driver during the option scan, only
// read afterwards.
#pragma once

#include <cstdint>

namespace tamble {

struct settings {
    int16_t create_4dos = 0;
    int16_t only_4dos = 0;
    int16_t make_backups = 0;
    int16_t recurse = 0;
    int32_t indent = 31;
    int32_t first_line_limit = 255;
    int32_t continuation_limit = 48;
    int32_t keep_count = 0;
};

extern settings run_settings;

}  // namespace tamble
