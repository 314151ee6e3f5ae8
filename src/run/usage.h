// The usage text, and the one way in which a run ends with status 1.
#pragma once

namespace tamble {

// Writes the usage text to standard error, after what standard output
// holds, and ends the run with status 1.
[[noreturn]] void print_usage();

}  // namespace tamble
