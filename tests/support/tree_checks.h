// What several tests share about a run's output and what it leaves: the
// progress line, and the work files left in a tree.
#pragma once

#include <string>

namespace tamble_test {

// What the pass prints before the path of each list.
extern const std::string progress;

// The names under `dir` (at any depth) that begin with "Tamble.$$", the
// program's work files.
int work_files(const std::string& dir);

}  // namespace tamble_test
