// Breaks one over-long description line at spaces into a first line and
// indented continuation lines.
#pragma once

#include <cstddef>

namespace tamble {

struct tstream;

// Writes `line` (`length` characters, a final line feed included when it has
// one, at least first_line_limit of them) to `out` as a first line of at most
// first_line_limit - 2 characters and continuation lines of `indent` spaces
// and at most continuation_limit characters. Returns 0, or -1 when a write
// failed (os_errno).
int wrap_long_line(const char* line, size_t length, tstream* out);

}  // namespace tamble
