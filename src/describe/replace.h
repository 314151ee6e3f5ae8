// Putting a list's new text in its place, with or without a backup of the
// old one. At no moment does the list's name hold a partial text, or none;
// with a backup the old text is at every moment under the list's name or
// the backup's, and the older backup under the backup's name or a work name
// until the list has changed: a run killed anywhere loses none of them, and
// the next run knows from the names what to put back (workfile.h).
#pragma once

#include <string>

namespace tamble {

struct folder;
struct tstream;

struct placement {
    const char* path = nullptr;  // the list's path, for messages
    tstream* old = nullptr;      // the list, open: where there are no second names its copy is the backup
    std::string list;            // the list's name in its directory
    std::string work;            // the work file's name, holding the new text, durable
    std::string backup;          // the backup's name as the program writes it; empty: no backup
    std::string backup_path;     // the backup's path, for messages
};

// Whether the backup may be replaced: missing, or a plain file that is not
// read-only and that no list of this run left its old text in. Returns 0, or
// -1 after naming why not (the work file stays: the caller gives it up).
int backup_admitted(folder& f, const placement& p);

// The work file takes the list's name; with a backup the old text becomes
// the backup, replacing an older one. The run holds the directory, in which
// no work name but the work file's is taken. Returns 0, or -1 after a failure was
// named: the list and the backup then hold what they held, and the work
// file is gone.
int put_in_place(folder& f, const placement& p);

// A preview's stand-in for a backup made: the backup's name, which no later
// list of the run may then use, and which later passes find there.
void remember_previewed_backup(const folder& f, const placement& p);
// Whether an earlier pass of the preview would have made a backup of that
// name (in any case) in the folder.
bool previewed_backup_there(const folder& f, const std::string& name);
// What put_in_place would meet in the work names it gives the old text
// and the older backup on their way, foreseen: 0, or -1 after naming, as
// put_in_place names it, a name that something other than a plain file
// holds.
int backup_work_names_free(folder& f, const placement& p);

// Forgets which backups this run has made (a test's next run is a new one).
void forget_backups_made();

}  // namespace tamble
