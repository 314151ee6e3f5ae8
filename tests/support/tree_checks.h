// What several tests share about a run's output and what it leaves: the
// progress line, the work files left in a tree, a tree's whole state; and
// the records of an area file to lay out.
#pragma once

#include <string>

namespace tamble_test {

// What the pass prints before the path of each list.
extern const std::string progress;

// The names under `dir` (at any depth) that begin with "Tamble.$$", the
// program's work files.
int work_files(const std::string& dir);

// Every entry under a folder, in byte order: its name, inode, modification
// time and, for a plain file, its bytes. Two equal states: nothing changed.
std::string tree_state(const std::string& dir);

// One area record of AREA.DAT, `length` bytes long (at least the 1248 that
// are read), with its skip byte, area directory and description path.
std::string area_record(unsigned length, int skip, const std::string& area_dir, const std::string& desc_path);


}  // namespace tamble_test
