// Putting a list's new text in its place, with or without a backup of the
// old one. At no moment does the list's name hold nothing or a partial text.
#pragma once

#include <string>

namespace tamble {

// The work file `work_path` (the new text, durable, still held by the pass)
// takes the place of the list `path`. With a `backup` name the old text
// becomes the backup, replacing an older backup; without one (empty) it goes.
// Returns 0, or -1 after a failure was named: the list and the backup then
// hold what they held, and the work file's name is gone unless it holds the
// old text that could be put nowhere else.
int put_in_place(const char* path, const std::string& work_path, const std::string& backup);

// Forgets which backups this run has made (a test's next run is a new one).
void forget_backups_made();

}  // namespace tamble
