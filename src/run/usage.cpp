/*
 * Writes the usage text to standard error: a heading, the option rows in table order, then the
 * defaults. These come from the constants, not from run_settings, so options already scanned do
 * not alter them.
 */
#include "run/usage.h"

#include "run/options.h"
#include "settings/settings.h"

#include <cstdio>

namespace tamble {

void print_usage()
{
    // Standard output may still be buffered; without the flush, earlier output could appear after
    // the usage text.
    std::fflush(stdout);
    std::fputs("Usage: Tamble [/?/4{!}/b/s/i#/f#/d#/k#/m<path>] <Path/filename/mask to tamble>\n", stderr);
    for (const option_row& row : option_rows())
        std::fputs(row.usage, stderr);
    std::fputs("\nDefaults: Use current subdirectory\n", stderr);
    std::fprintf(stderr,
                 "          Indent %d spaces\n"
                 "          Description length of first line %d characters\n"
                 "          Subsequent description length %d characters\n"
                 "          Keep first %d lines untouched\n"
                 "          Filename = FILES.BBS\n",
                 default_indent, default_first_line_limit, default_continuation_limit, default_keep_count);
}

}  // namespace tamble
