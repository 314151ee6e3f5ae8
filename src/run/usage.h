// The usage text, made from the option table.
#pragma once

namespace tamble {

// Writes the usage text to standard error, after what standard output
// holds. The run then ends with status 1 (see run_main).
void print_usage();

}  // namespace tamble
