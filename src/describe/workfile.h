// The files that a pass writes beside a list before they take their final
// names: always created afresh, never written through a name that another
// file already has, and only by a run that holds the lock on the
// directory's work files.
#pragma once

#include "pathsvc/os2/files.h"

#include <string>

namespace tamble {

struct folder;
struct tstream;

// The names of the program's own files in a list's directory.
extern const char work_name[];         // the new text of a list: "Tamble.$$$"
extern const char second_name[];       // the old text's second name, for a moment: "Tamble.$$B"
extern const char aside_name[];        // an older backup, for a moment: "Tamble.$$C"
extern const char export_work_name[];  // the new DESCRIPT.ION: "Tamble.$$D"

// Whether a file name is one of the program's own work names, in any case.
bool is_work_name(const char* name);

// Creates the work file `name` afresh in the folder, whose work files the
// run holds locked: a plain file of that name is what a killed run left,
// and goes first, whoever owns it. Returns the stream, or null with
// os_errno set; when something other than a plain file holds the name,
// `in_the_way` tells what (and is file_kind::regular otherwise).
tstream* create_work_file(folder& f, const char* name, file_kind& in_the_way);

// Removes what killed runs left under the work names of a folder whose
// work files the run holds locked; names a failure with `prefix`.
void clear_stale_work_files(folder& f, const char* prefix);

}  // namespace tamble
