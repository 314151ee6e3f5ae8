// The files that a pass writes beside a list before they take their final
// names: always created afresh, never written through a name that another
// file already has, and only by a run that holds the lock on the
// directory's work files; and what a run interrupted by a kill left of
// them, cleared without ever removing the only copy of a text.
#pragma once

#include "pathsvc/os2/files.h"

#include <string>
#include <vector>

namespace tamble {

struct folder;
struct tstream;
struct wait_budget;

// The names of the program's own files in a list's directory.
extern const char work_name[];         // the new text of a list: "Tamble.$$$"
extern const char second_name[];       // the old text on its way to the backup's name: "Tamble.$$B"
extern const char aside_name[];        // an older backup, for a moment: "Tamble.$$C"
extern const char export_work_name[];  // the new DESCRIPT.ION: "Tamble.$$D"
extern const char lock_name[];         // the lock that owns the others: "Tamble.$$L"

// The name of a list's backup in its directory: the list's name with the
// extension "Bak" in place of its own.
std::string backup_name_of(const std::string& list);

// Whether a file name is one of the program's own work names, in any case.
bool is_work_name(const char* name);

// What a pass knows of its directory's work files: the directory, and the
// list (and its backup) that what a killed run left may belong to.
struct work_claim {
    folder* dir = nullptr;
    const char* prefix = nullptr;  // the directory prefix, for messages
    const char* path = nullptr;    // the list's path, for messages
    std::string list;              // the list's name as stored
    std::string backup;            // its backup's name as the program writes it
    wait_budget* budget = nullptr;
    // A preview takes nothing, since it writes nothing: it only names what
    // would keep the run from taking the work files, and from then on
    // counts them as the run's.
    bool preview = false;
    bool previewed_taken = false;
    bool waited_for_a_run = false;  // another run held the directory when this pass asked for it
    bool kept_debris = false;       // what a killed run left stays: its text is nowhere else
    // What has been named already, so that the list's pass and its export,
    // and the clearing at the pass's start and end, name each thing once.
    bool refusal_named = false;
    // The list that a run killed in this directory was rewriting, as its
    // lock file told when this pass took it; empty: not told.
    std::string killed_runs_list;
    std::vector<std::string> kept_named;
};

enum class claimed {
    yes,      // the pass holds the directory's work files (or no run can write there)
    refused,  // named: another run kept them, or a killed run's files stay in the way
    stopped,  // the run was asked to stop while it waited
};

// Takes the directory's work files for the pass: the lock, waiting for
// another run within the list's budget, and then clears what killed runs
// left there (see clear_killed_runs_files). Without `wait`, a first look
// that neither waits for another run nor names what is in the lock's way
// (`refused`); a failure of the system is named all the same.
claimed claim_work_names(work_claim& c, bool wait);

// Whether any of the program's work names is taken in the directory.
bool work_names_taken(const folder& f);
// Whether a work file of a list's text (the new text, the old on its way
// to the backup, an older backup set aside) is there and holds any.
bool work_files_hold_text(const folder& f);

// Under the lock: clears what killed runs left. A file goes only where its
// text is somewhere else too: a second name of another file; the list's new
// text or a copy of its old one while the list still holds the old; an
// older backup, once the backup's name holds it again or the change it was
// kept for is done. An older backup whose list never changed gets the
// backup's name back. Whatever else holds text is kept, and named.
void clear_killed_runs_files(work_claim& c);

// Creates the work file `name` afresh in the folder, whose work files the
// run holds. Returns the stream, or null with os_errno set; when something
// other than a plain file holds the name, `in_the_way` tells what (and is
// file_kind::regular otherwise).
tstream* create_work_file(folder& f, const char* name, file_kind& in_the_way);
// What holds the work name `name` when it is something other than a plain
// file, which keeps every run from using it (a directory, a link, ...);
// file_kind::regular otherwise: the name is free, or a plain file that a
// killed run left and that the run deals with once it holds the directory.
file_kind work_name_in_the_way(const folder& f, const char* name);

// "work file Tamble.$$B: is a directory": the reason a work name cannot be
// used, told by what holds it (or by `error`, when it holds a plain file).
std::string work_name_reason(const char* name, file_kind kind, int error);

}  // namespace tamble
