#include "describe/wrap.h"

#include "pathsvc/stream.h"
#include "run/settings.h"

namespace tamble {

namespace {

// The nearest space at or before index `from`, or -1 when there is none.
long last_space(const char* text, long from)
{
    while (from >= 0 && text[from] != ' ')
        --from;
    return from;
}

}  // namespace

int wrap_long_line(const char* line, size_t length, tstream* out)
{
    const long first = run_settings.first_line_limit;
    const long cont = run_settings.continuation_limit;
    const long long indent = run_settings.indent > 0 ? run_settings.indent : 0;

    // A window without a space breaks hard after exactly its width, consuming nothing.
    long b = last_space(line, first - 2);
    size_t piece = b < 0 ? static_cast<size_t>(first - 2) : static_cast<size_t>(b);
    size_t skip = b < 0 ? piece : piece + 1;
    if (ts_write(out, line, piece) != 0 || ts_write(out, "\n", 1) != 0)
        return -1;

    const char* rest = line + skip;
    size_t n = length - skip;
    for (;;) {
        bool last = n <= static_cast<size_t>(cont);
        if (last) {
            piece = n > 0 && rest[n - 1] == '\n' ? n - 1 : n;
        } else {
            b = last_space(rest, cont);
            piece = b < 0 ? static_cast<size_t>(cont) : static_cast<size_t>(b);
            skip = b < 0 ? piece : piece + 1;
        }
        if (ts_write_spaces(out, indent) != 0 || ts_write(out, rest, piece) != 0 || ts_write(out, "\n", 1) != 0)
            return -1;
        if (last)
            return 0;
        rest += skip;
        n -= skip;
    }
}

}  // namespace tamble
