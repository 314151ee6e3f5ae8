// The preview (/n): what a run would make of each list and DESCRIPT.ION,
// shown as a unified diff of the old bytes and the new ones in the format of
// diff -u (three lines of context, a last line without its line end marked),
// and counted for the run's last line. Lines keep their own bytes (CR LF,
// code page 437): patch, keeping CRs, makes of the old files what a run
// writes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tamble {

struct line_diff {
    // Private to the maker: the diff in pieces, kept as they were made, so
    // that a large change is never copied whole.
    std::string old_name, new_name;
    std::vector<std::string> done;  // headers and closed hunks
    long old_no = 0, new_no = 0;    // lines of each side passed so far
    std::string pre[3];             // the last equal lines before a change, as a ring
    std::size_t pre_count = 0, pre_first = 0;
    bool in_hunk = false;
    long hunk_old = 0, hunk_new = 0, old_count = 0, new_count = 0;
    std::vector<std::string> hunk;  // the hunk at hand, its header not yet written
    // The change at hand, its removals shown first, each side in pieces of
    // bounded size, so that a change of millions of lines is not copied as
    // it grows.
    std::vector<std::string> removed, added;
    std::deque<std::string> trail;  // equal lines after the last change of the hunk
};

// Begins the diff of a file: the names its "---" and "+++" lines show
// ("/dev/null" for a file that would be made or removed).
void diff_begin(line_diff& d, const std::string& old_name, const std::string& new_name);
// The next stretch of the file, as a rewrite goes: whole lines of the old
// file, as they were, and the bytes that take their place (the old bytes
// when they stay as they are).
void diff_stretch(line_diff& d, std::string_view old_bytes, std::string_view new_bytes);
// A whole old text and a whole new one, compared: the fewest lines
// removed and added, up to a bound on the work; past it, what lies between
// their common start and end counts as changed.
void diff_texts(line_diff& d, std::string_view old_text, std::string_view new_text);
// Ends the diff; whether it holds a change.
bool diff_end(line_diff& d);
// Writes an ended diff on standard output, and forgets it.
void diff_print(line_diff& d);

// What the preview counts for its last line.
void preview_list_read(bool would_change);
void preview_descript_changed();
// The run's last line: "3 of 120 lists and 2 DESCRIPT.IONs would change."
// (the DESCRIPT.ION part with /4 only).
void print_preview_summary(bool descript_ions);
// Forgets the counts (a test's next run is a new one).
void forget_preview_counts();

}  // namespace tamble
