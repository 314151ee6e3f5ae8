// Leases on a stream's file: the kernel tells the holder when another
// program opens the file for writing.
#pragma once

#include "pathsvc/files/stream.h"

namespace tamble {

// Leases on a stream's file (see h_set_lease). A reading stream's lease can
// be had only while no one has the file open for writing; a writing
// stream's only while no one else has the file open at all. 1 taken; 0
// someone has it open so; -1 when the file system gives no leases, or not
// to this run (os_errno).
int ts_take_lease(tstream* s);
// Whether the lease still holds: 1 yes, 0 someone waits to open the file
// (or the lease could not be asked about).
int ts_lease_holds(tstream* s);
void ts_give_up_lease(tstream* s);

}  // namespace tamble
