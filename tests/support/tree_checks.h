// Checks that several end-to-end tests share: the progress line, the work
// files a run may leave, and how a message shows an over-long path.
#pragma once

#include <string>

namespace tamble_test {

// What the pass prints before the path of each list.
extern const std::string progress;

// The names under `dir` (at any depth) that begin with "Tamble.$$", the
// program's work files.
int work_files(const std::string& dir);

}  // namespace tamble_test
