// Opening a file as a stream under a sharing value, as the OS/2 runtime
// opens files: the lock that keeps other opens out, and the checks that what
// is opened is what the name held.
#pragma once

#include "pathsvc/files/stream.h"

#include <string>

namespace tamble {

struct folder;

// Sharing values of an open: while the stream is open, 0x10 keeps every
// other open of the file out, 0x20 lets others open it for reading only.
enum : int {
    deny_read_write = 0x10,
    deny_write = 0x20,
    sharing_bits = 0x70,
};

// Opens `path` with a mode text ("rt", "wt", "at", "rb", ...) and a sharing
// value, as the OS/2 runtime's _fsopen does (see os2/paths.h), but returning
// the program's own stream, not a C library FILE. No open follows a
// symbolic link at the last component (E_ACCES), but a reading open with an "f"
// in its mode, and that in a run as root only to a link of root's or to a
// file of the link's own owner. An "x" in the mode creates the file afresh
// and fails with E_EXIST when the name exists: nothing is ever written through a
// name that another file already has. A "q" in a reading mode keeps the
// file's time of last access as it was, where the run may (its owner's and
// root's runs).
tstream* _fsopen(const char* path, const char* mode, int shflag);
// The same for the entry `name` of an open directory, never following a
// link there.
tstream* ts_open_in(const folder& f, const std::string& name, const char* mode, int shflag);

}  // namespace tamble
