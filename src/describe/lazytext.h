// A new text written lazily beside the old file it replaces: while it
// repeats the old file byte for byte, nothing is written, and a file that
// needs no change is never touched. At the first byte that differs, the
// work file is created and the old file's bytes up to there are copied into
// it; from there on the new text goes to the work file. Both the pass (the
// list) and the export (DESCRIPT.ION) write their texts so.
#pragma once

#include "pathsvc/os2/files.h"

namespace tamble {

struct folder;
struct tstream;

struct lazy_text {
    tstream* old = nullptr;  // the old file, open for reading; null when there is none
    long long same = 0;      // how many of its first bytes the new text repeats so far
    tstream* out = nullptr;  // the work file, from the first difference on
    bool owns_work_name = false;  // the work file is there under its work name, this pass's
    bool placed = false;          // the new text has taken the old file's name
    // A preview's: the new text goes to memory, and the work name is only
    // looked at, for what would keep the run from making the work file.
    bool preview = false;
};

// The new text repeats the next `n` bytes of the old file.
inline void lazy_repeats(lazy_text& t, long long n) { t.same += n; }

enum class diverged { yes, failed, changed };

// The new text differs from here on: the work file `work_name` is created in
// `dir` (in a preview, a stream in memory instead, unless something that is
// no plain file holds the name) and the old file's first bytes that the new
// text repeats are copied into it. With `verify`, the old
// file must still hold what was compared.
// `failed` leaves os_errno and `in_the_way` (the kind of what holds the
// work name when it is not a plain file); `changed` when the old file no
// longer holds those bytes (os_errno 0) or could not be read (os_errno set).
diverged lazy_diverge(lazy_text& t, folder& dir, const char* work_name, const char* old_name, bool verify,
                      file_kind& in_the_way);

// The work file's name is no longer the text's to remove: the new text has
// taken the old file's name (`placed`), or whatever tried to place it dealt
// with the work file itself (kept it to tell a later run what to put back,
// or removed it).
void lazy_hand_over(lazy_text& t, bool placed);

// The work file goes, unless it has taken its name; the old file stays open.
void lazy_abandon(lazy_text& t, folder& dir, const char* work_name);

}  // namespace tamble
