// The platform's limits on paths, in one place.
#pragma once

#include <cstddef>

namespace tamble {

constexpr int path_buf = 260;           // a path buffer: the longest path and its terminator
constexpr size_t longest_path = 259;    // the longest path the program's buffers hold
constexpr size_t longest_name = 255;    // the longest single component of a path

// Whether a path of `length` characters fits the program's path buffers.
constexpr bool path_fits(size_t length) { return length <= longest_path; }

}  // namespace tamble
