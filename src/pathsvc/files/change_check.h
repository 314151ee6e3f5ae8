// Whether a file that a stream has read is still what was read: by its
// times, and where they may hide a change by a digest of the bytes read.
#pragma once

#include "pathsvc/files/stream.h"

#include <string>

namespace tamble {

struct folder;

// Whether the entry `name` of the open directory `f` still holds the
// stream's file, and the file still holds, unchanged, every byte the stream
// has read from it (it may have grown). The bytes are read again only when the file's time stamps
// moved, or may have moved unseen; a change made while they are read again
// is seen too.
answer ts_unchanged_in(tstream* s, const folder& f, const std::string& name);

// Whether the stream's file still holds, unchanged, every byte the stream
// has read from it, read again.
answer ts_still_holds_what_was_read(tstream* s);
// Whether the entry `name` of the open directory `f` holds the stream's
// file, a link there not followed.
answer ts_named_in(const tstream* s, const folder& f, const std::string& name);

}  // namespace tamble
