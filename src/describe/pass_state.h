// One pass over a list, as the files that do its parts share it: the line
// loop and the pass itself (pass.cpp), the hand-over to writers
// (writers.cpp) and the preview's pass (previewpass.cpp). Private to them.
#pragma once

#include "describe/export4dos.h"
#include "describe/lazytext.h"
#include "describe/preview.h"
#include "describe/replace.h"
#include "describe/waits.h"
#include "describe/workfile.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"
#include "settings/report.h"

#include <string>

namespace tamble::pass_parts {

// How often a list that keeps growing is taken in again before the new text
// takes its name, and, where the file system gives no leases, after that.
constexpr int growth_rounds = 64;

// One pass: its settings, its directory, its open files and how far it has come.
struct pass_state {
    const char* prefix = nullptr;
    const char* path = nullptr;
    bool rewrite = true;        // not 4DOS-only: the list gets a new text
    bool export_lines = false;  // DESCRIPT.ION is made
    folder dir;                 // the list's directory, opened once
    placement place;            // the list's, the work file's and the backup's names
    struct stat found {};       // what the list's name held when the pass found it
    work_claim claim;           // the directory's work files, taken when the pass first writes
    wait_budget budget;         // what the pass has waited for what holds the list
    bool restart = false;       // another run replaced the list while it was waited for: begin again
    bool may_begin_again = true;
    tstream* list = nullptr;
    // The new text, written lazily over the list: until the first byte that
    // differs the list's own bytes are the new text, and a list that needs
    // no change is never written. Its work file is text.out.
    lazy_text text;
    descript_export exported;
    long kept = 0;  // leading lines copied untouched so far
    // A last line without its line end, not yet taken: its rest may still
    // come, and is then read with it as one line. It is taken as it is at
    // the moment of the change.
    bool pending = false;
    bool pending_as_read = false;  // it would go into the new text byte for byte
    // Whether the file system tells, by leases, who has the list open for
    // writing; and whether another program wrote to it during the pass.
    bool leases = true;
    bool writer_seen = false;
    // A preview (/n): the new text goes to memory, and the diff of the old
    // lines and the new ones is made as the list is read (`showing`; not
    // when a text an earlier pass would have left is made again).
    bool preview = false;
    bool showing = false;
    tstream* on_disk = nullptr;  // the list itself, when `list` reads that text instead
    line_diff diff;
    std::string old_lines;  // of the stretch not yet ended; its new bytes wait in text.out
    std::string new_lines;  // the new bytes of that stretch that repeat the old ones, not written
    long long diffed = 0;   // bytes of the list in the diff so far
    bool late_writer = false;  // one was let into the old file after the change
    bool looked_after_wait = false;  // whether the list is the one read, once another run was waited for
    bool durable = false;            // the new text is durable, with the list's owner and access

    // Whatever way a pass ends, no work file stays: one that did not take
    // its name goes, and so does one whose removal failed before, by the
    // rules that keep the only copy of a text. The lock goes last.
    ~pass_state()
    {
        export_abandon(exported);
        lazy_abandon(text, dir, work_name);
        if (list != nullptr)
            ts_close(list);
        if (on_disk != nullptr)
            ts_close(on_disk);
        if (folder_locked(dir)) {
            clear_killed_runs_files(claim);
            if (folder_unlock(dir) != 0)
                report(std::string(prefix) + lock_name, os_errno);
        }
        folder_close(dir);
    }
};

// Gives the pass up before the new text has taken the list's name: the work
// files go, the list, its backup and DESCRIPT.ION stay as they were, and one
// line names the list and the reason (none when the run is asked to stop).
void give_up(pass_state& p, const std::string& reason);
// A failure of the work file, or of the list: named after the list; the
// pass is given up unless the new text is in place already.
void work_failed(pass_state& p, int error);
void list_failed(pass_state& p, const char* reason);
// The reason for a failure of the work file, naming it after the list.
std::string work_reason(const char* what);

// The line loop (pass.cpp).
// Whether the list grew since it was read to its end; `unknown` after a
// failure was named.
answer list_grew(pass_state& p);
// Reads on what was added to the list; with `final`, a last line without
// its line end is taken as it is. -1 after a failure was named.
int take_in(pass_state& p, bool final);
// Takes a held last line as it is. -1 after a failure was named.
int take_pending(pass_state& p);
// Reads the list to its end, taking in what a BBS appends meanwhile, and
// tells whether it needs a new text (1) or not (0). -1 after a failure was
// named.
int read_list(pass_state& p);

// The hand-over to writers (writers.cpp): the new text takes the list's
// place. -1 after a failure was named.
int replace_list(pass_state& p);

// The preview's pass (previewpass.cpp).
// Opens what the preview reads in place of the list: the text earlier
// passes of the preview would have left, where there are any, and begins
// the list's diff. -1 after a failure was named.
int open_previewed_list(pass_state& p);
// A line of the list as it was read, with what the new text made of it, to
// the diff.
void show_line(pass_state& p, const char* line, size_t len, long long read, bool ended, bool repeated);
// The stretch of old lines read so far, and what the new text made of it,
// to the diff.
void show_stretch(pass_state& p);
// What replace_list checks that can be known without holding anything,
// named as the run names it; then the list's diff. -1 after the list was
// given up.
int foresee_replace(pass_state& p);

}  // namespace tamble::pass_parts
