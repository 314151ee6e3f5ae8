// The preview (/n): what a run would make of each list and DESCRIPT.ION,
// shown as a unified diff of the old bytes and the new ones (three lines of
// context, a last line without its line end marked), each headed in git's
// form so that patch -p1 and git apply -p1, run in the folder of drive C:,
// both apply the whole output; and what the passes before would have left,
// so that each diff is made against it; and the counts for the run's last
// line. Lines keep their own bytes (CR LF, code page 437): patch, keeping
// CRs, makes of the old files what a run writes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tamble {

struct folder;

struct line_diff {
    // Private to the maker: the diff in pieces, kept as they were made, so
    // that a large change is never copied whole.
    std::string old_name, new_name;  // empty: none (a file made or removed)
    unsigned old_mode = 0100644;     // git's mode of a file removed
    std::vector<std::string> done;   // the header and closed hunks
    long old_no = 0, new_no = 0;     // lines of each side passed so far
    std::string pre[3];              // the last equal lines before a change, as a ring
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

// Begins the diff of a file. The names are the file's before and after, as
// the program names it from its drive's root, each component as stored on
// disk ("C:/FILES/NEW UPLOADS/FILES.BBS"); an empty one stands for a file
// that would be made or removed. `old_mode` is the mode bits of a file that
// would be removed.
void diff_begin(line_diff& d, const std::string& old_name, const std::string& new_name, unsigned old_mode = 0644);
// The next stretch of the file, as a rewrite goes: whole lines of the old
// file, as they were, and the bytes that take their place (the old bytes
// when they stay as they are).
void diff_stretch(line_diff& d, std::string_view old_bytes, std::string_view new_bytes);
// A whole old text and a whole new one, compared: the fewest lines
// removed and added, up to a bound on the work; past it, what lies between
// their common start and end counts as changed.
void diff_texts(line_diff& d, std::string_view old_text, std::string_view new_text);
// Ends the diff; whether it shows a change (a file removed is one, empty or not).
bool diff_end(line_diff& d);
// Writes an ended diff on standard output, and forgets it.
void diff_print(line_diff& d);
// An ended diff as diff_print writes it, and forgets it.
std::string diff_take(line_diff& d);

// A name as a diff's header gives it: as it is, or in double quotes with
// C's escapes where it holds a space, a quote, a backslash, a control
// character or a byte above 127, as GNU diff quotes it.
std::string quoted_name(std::string_view name);

// What the passes before would have left, as far as a later pass of the
// same preview reads it. A list: how often an earlier pass would have
// rewritten it (a rewrite depends on nothing but the list and the settings,
// so its text is made again when it is read again, never kept).
int previewed_rewrites(const folder& f, const std::string& list);
void preview_rewrote(const folder& f, const std::string& list);
// A DESCRIPT.ION of a folder, in any case: whether it is there, its text,
// its mode bits, and the name on disk of the file it stands for (for the
// count).
struct previewed_file {
    bool there = false;
    std::string text;
    unsigned mode = 0644;
    std::string origin;
};
// The one named exactly `name` as earlier passes would have left it; null
// when none changed it.
const previewed_file* previewed(const folder& f, const std::string& name);
// Every name in any case of `name` that earlier passes would have made.
std::vector<std::string> previewed_names(const folder& f, const std::string& name);
// A pass would leave the DESCRIPT.ION `name` as `now`, where it found it as
// `before`. Its diff is shown once the run is done with the folder (the
// next pass is in another one, or the walk ends), from what the folder held
// when the run came to it to what the folder's last pass leaves: git apply
// cannot follow a file written by one diff and removed by a later one of
// the same patch, which two lists of one folder would otherwise make.
void preview_leaves(const folder& f, const std::string& name, const previewed_file& now, const previewed_file& before);
// A pass begins with the directory prefix `prefix`: the DESCRIPT.ION diffs
// of another folder are shown first.
void preview_pass_begins(const char* prefix);
// The walk is over: the DESCRIPT.ION diffs still held are shown.
void preview_show_held();

// What the preview counts for its last line, each file once however often
// it is passed over: a list read through, and whether a pass would change
// it; a DESCRIPT.ION (by the name of the file on disk it stands for) is
// counted when its diff is shown.
void preview_list_read(const folder& f, const std::string& list, bool would_change);
// The run's last line: "3 of 120 lists and 2 DESCRIPT.IONs would change."
// (the DESCRIPT.ION part with /4 only).
void print_preview_summary(bool descript_ions);
// Forgets the counts and what the passes would have left (a test's next run
// is a new one).
void forget_preview();

}  // namespace tamble
