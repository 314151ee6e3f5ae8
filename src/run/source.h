// Source selection: the area file, one operand, or the current directory.
#pragma once

#include <cstdint>

namespace tamble {

void select_source(int16_t area_mode, char* area_path, int argc, char** argv, int first_operand);

}  // namespace tamble
