// The 4DOS description export: a description line whose first word names an
// entry of the list's directory goes to DESCRIPT.ION. While the exported text
// repeats the DESCRIPT.ION that is there byte for byte, nothing is written;
// from the first byte that differs, the new DESCRIPT.ION is built under a
// work name beside it and takes its place in one rename at the end of the
// pass: it is never seen half-written, and on any failure the one that was
// there stays as it was.
#pragma once

#include "describe/lazytext.h"

#include <cstddef>
#include <string>

namespace tamble {

struct folder;
struct work_claim;

// The name a new DESCRIPT.ION gets.
constexpr char descript_name[] = "Descript.Ion";

struct descript_export {
    folder* dir = nullptr;     // the list's directory
    work_claim* claim = nullptr;  // its work files, taken when the export first writes
    std::string path;          // the directory prefix and "Descript.Ion", for messages
    std::string work_path;     // the directory prefix and the export's work name, for messages
    std::string old_name;      // the name the DESCRIPT.ION there is stored under; empty: none
    // The new DESCRIPT.ION, written lazily over the one there (text.old),
    // which is read while the export repeats it.
    lazy_text text;
    long lines = 0;            // lines exported in this pass
    bool off = false;          // a failure was named: nothing more is exported in this pass
    // A preview's (its claim's): the DESCRIPT.ION there is the one earlier
    // passes of the preview would have left, and its end is shown, not made.
    bool preview = false;
};

// Starts the export of one pass in the list's directory (the claim's),
// whose absolute directory prefix is `prefix`. A DESCRIPT.ION that cannot be
// replaced (read-only, or no plain file) is named now, and the pass exports
// nothing.
void export_begin(descript_export& e, work_claim& claim, const char* prefix);

// Exports `line` (`length` characters as read, a line feed included) when
// its first word names an entry of the directory; a line that `cut` short
// at the longest line gets a line end of its own, since the rest that
// follows is no entry of its own. Returns 1 when it was exported, 0 when
// not, -1 when the export failed (named, and off).
int export_4dos_line(const char* prefix, descript_export& e, const char* line, size_t length, bool cut);

// Ends the export: a new DESCRIPT.ION takes the place of the old one, which
// is removed when no line was exported, and is left as it is when the export
// repeats it byte for byte. A new DESCRIPT.ION belongs to the list's owner
// and group, or is not written; no one may use it who may not use both the
// list `list` and the DESCRIPT.ION it replaces. The directory's entries are
// made durable once the name has changed. A preview goes the same way,
// naming what the run would refuse, and shows each change as a diff: a
// DESCRIPT.ION written, replaced or removed, and one whose name the run
// changes as the old name removed and the new one made.
void export_finish(descript_export& e, tstream* list);

// Gives the export up: the work name goes, DESCRIPT.ION stays as it was.
void export_abandon(descript_export& e);

}  // namespace tamble
