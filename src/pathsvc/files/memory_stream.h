// Streams over memory: a new text that is only shown, and what a preview
// reads where an earlier pass of it would have changed a file.
#pragma once

#include "pathsvc/files/stream.h"

#include <string>
#include <string_view>

namespace tamble {

// A writing stream that keeps what is written in memory, in the text
// conventions of `mode` ("wt" or "wb").
tstream* ts_open_memory(const char* mode);
// A reading stream over `bytes`, in the translation of `mode` ("rt" or
// "rb"), as if they were a file's: what a preview reads where an earlier
// pass of it would have changed the file. It never grows.
tstream* ts_open_text(std::string bytes, const char* mode);
// What a memory stream holds; taken, it holds nothing.
std::string ts_memory_take(tstream* s);
// What it holds, seen in place until it is written to again or emptied.
std::string_view ts_memory_view(tstream* s);
// Forgets all that a memory stream holds, what waits in its buffer too.
void ts_memory_clear(tstream* s);

}  // namespace tamble
