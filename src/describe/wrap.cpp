#include "describe/wrap.h"

#include "pathsvc/stream.h"
#include "settings/settings.h"

#include <cstring>

namespace tamble {

namespace {

// The last space among the first `width` characters of `text`, or null.
const char* last_space(const char* text, size_t width)
{
    return static_cast<const char*>(memrchr(text, ' ', width));
}

}  // namespace

int wrap_long_line(const char* line, size_t length, tstream* out)
{
    const size_t first = static_cast<size_t>(run_settings.first_line_limit);
    const size_t cont = static_cast<size_t>(run_settings.continuation_limit);
    const long long indent = run_settings.indent > 0 ? run_settings.indent : 0;

    // The first line: the last space at or before index F - 2 ends it. A
    // window without a space breaks hard after exactly its width, consuming
    // nothing.
    const char* b = last_space(line, first - 1);
    size_t piece = b != nullptr ? static_cast<size_t>(b - line) : first - 2;
    if (ts_write_line(out, 0, line, piece) != 0)
        return -1;
    const char* rest = line + piece + (b != nullptr ? 1 : 0);
    size_t n = length - static_cast<size_t>(rest - line);

    // Continuations: while the rest, its line feed counted, is longer than D,
    // the last space at or before index D ends a piece.
    while (n > cont) {
        b = last_space(rest, cont + 1);
        piece = b != nullptr ? static_cast<size_t>(b - rest) : cont;
        if (ts_write_line(out, indent, rest, piece) != 0)
            return -1;
        size_t used = piece + (b != nullptr ? 1 : 0);
        rest += used;
        n -= used;
    }
    // The last piece: the rest without its line feed.
    return ts_write_line(out, indent, rest, n > 0 && rest[n - 1] == '\n' ? n - 1 : n);
}

}  // namespace tamble
