// A BBS's uploads, as a process of its own appends them to a list while runs
// rewrite it: one line per upload, in one or more write() calls, with or
// without pauses, or holding the list open a while; and what became of
// every line afterwards. Shared by the concurrency tests and bench/stress.
#pragma once

#include <string>
#include <sys/types.h>

namespace tamble_test {

struct upload_style {
    int pieces = 1;       // write() calls per line: 1, 2 (name, then the rest) or 3
    int pause_us = 0;     // between two pieces
    int hold_ms = 0;      // the list kept open after a line
    int every_us = 1000;  // between two uploads
};

struct uploader {
    pid_t pid = -1;
    int stop = -1;   // closing it stops the uploader
    int count = -1;  // it tells there how many lines it wrote
};

// Starts appending "UP<n>.ZIP upload number <n>" lines, each with a line
// feed (as a BBS on Linux writes them: every run has them to rewrite).
uploader start_uploader(const std::string& list, const upload_style& style);
// Stops it after the line it is writing; the number of lines it wrote, or
// -1 when it failed.
int stop_uploader(uploader& u);

// What became of `uploaded` lines in a list's text: each must be there
// whole, once, with a line end of its own, and in the order written.
struct upload_check {
    int lost = 0;     // not there
    int doubled = 0;  // there more than once
    int broken = 0;   // merged with another line, cut, or run on without a line end
    int swaps = 0;    // a line found before one written earlier
};
upload_check check_uploads(const std::string& text, int uploaded);

}  // namespace tamble_test
