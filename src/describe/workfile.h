// The files that a pass writes beside a list before they take their final
// names: always created afresh, never written through a name that another
// file already has.
#pragma once

#include "pathsvc/files.h"

#include <string>

namespace tamble {

struct tstream;

// The names of the program's own files in a list's directory.
extern const char work_name[];        // the new text of a list: "Tamble.$$$"
extern const char second_name[];      // the old text, for a moment: "Tamble.$$B"
extern const char export_work_name[];  // the new DESCRIPT.ION: "Tamble.$$D"

// Whether a file name is one of the program's own work names, in any case.
bool is_work_name(const char* name);

// Creates the work file `path` afresh, locked against every other open. A
// file of that name left by an earlier run is removed first; one that
// another run holds is waited for a while, as that run lets go when its list
// is done. Returns the stream, or null with os_errno set; when something
// other than a plain file holds the name, `in_the_way` tells what (and is
// file_kind::regular otherwise).
tstream* create_work_file(const std::string& path, file_kind& in_the_way);

// Removes the work files that a killed run left in the directory of
// `prefix` and that no run holds: the list's (with `list`) and the
// export's (with `export_work`). A pass that makes none of its own there (a
// tidy list) would otherwise never clear them.
void clear_stale_work_files(const char* prefix, bool list, bool export_work);

}  // namespace tamble
