// What other programs do beside a run, from a child process of the test:
// another run that holds a directory's work files, and a BBS that appends
// to a list. A writer in a child process waits on a lease the run holds, as
// any writer does; one in the test's own process would wait on itself.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tamble_test {

// Holds the directory `dir` as a run of the program holds it while it
// writes there (its lock file, locked); -1 when another holds it.
int hold_directory(const std::string& dir);
// Lets go of it as such a run does: the lock file removed, then closed.
void let_go_of_directory(const std::string& dir, int fd);

struct writer_options {
    std::vector<std::string> pieces;  // written one write() each, in one open
    int pause_us = 0;                 // between two pieces
    int hold_ms = 0;                  // the file kept open after the last piece
    // From 0: the last piece in an open of its own, this long after the
    // file was closed; hold_ms then keeps it open before that close.
    int reopen_after_ms = -1;
    bool until_first_piece = false;   // append_in_child() returns once the first piece is in the file
};

// Starts a process that opens `path` for appending, writes the pieces and
// closes it. Waits up to `settle_ms` for it to be done, and tells whether it
// was in `done` (otherwise it waits on a lease, or still writes). Returns
// its pid while it runs; 0 when it ended well, -1 when it failed.
pid_t append_in_child(const std::string& path, const writer_options& o, int settle_ms, bool* done = nullptr);
// Waits for what append_in_child() returned; true when it ended well.
bool child_ended(pid_t pid);

}  // namespace tamble_test
