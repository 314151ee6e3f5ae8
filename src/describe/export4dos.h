// The 4DOS description export: a description line whose first word names an
// entry of the list's directory is appended to DESCRIPT.ION.
#pragma once

#include <cstddef>

namespace tamble {

// Returns 1 when the line was appended, 0 when its first word names nothing
// there, -1 when DESCRIPT.ION could not be appended to (os_errno).
int export_4dos_line(const char* prefix, const char* descript_path, const char* line, size_t length);

}  // namespace tamble
