// Streams that write to memory: a new text that is only shown.
#pragma once

#include "pathsvc/files/stream.h"

#include <string>
#include <string_view>

namespace tamble {

// A writing stream that keeps what is written in memory, in the text
// conventions of `mode` ("wt" or "wb").
tstream* ts_open_memory(const char* mode);
// What a memory stream holds; taken, it holds nothing.
std::string ts_memory_take(tstream* s);
// What it holds, seen in place until it is written to again or emptied.
std::string_view ts_memory_view(tstream* s);
void ts_memory_clear(tstream* s);

}  // namespace tamble
