// Source selection: the area file, one operand, or the current directory.
#pragma once

#include <cstdint>

namespace tamble {

// Runs one walk over the lists. Returns false when the area file cannot be
// used (named on standard error): the run then ends with the usage text.
bool select_source(int16_t area_mode, char* area_path, int argc, char** argv, int first_operand);

}  // namespace tamble
