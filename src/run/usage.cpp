#include "run/usage.h"

#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>

namespace tamble {

namespace {

const char* const option_lines[] = {
    "Usage: Tamble [/?/4{!}/b/s/i#/f#/d#/k#/m<path>] <Path/filename/mask to tamble>\n",
    "       /?  = Help! (your lookin' at it! <G>)\n",
    "       /4  = 4DOS(tm) mode\n",
    "             If an '!' follows, then only create 4DOS(tm) descriptions\n",
    "       /b  = Make backups of description file\n",
    "       /s  = Process all subdirectories\n",
    "       /i# = Indent subsequent lines # spaces\n",
    "       /f# = Max length of first line of description\n",
    "       /d# = Max length of subsequent descriptions\n",
    "       /k# = Keep first # lines of file untouched\n",
    "       /mP = Path to Maximus-CBCS(tm) AREA.DAT\n",
    "       /n  = No changes: show what would change, write nothing\n",
    "\nDefaults: Use current subdirectory\n",
};

}  // namespace

void print_usage()
{
    std::fflush(stdout);
    for (const char* line : option_lines)
        std::fputs(line, stderr);
    std::fprintf(stderr,
                 "          Indent %d spaces\n"
                 "          Description length of first line %d characters\n"
                 "          Subsequent description length %d characters\n"
                 "          Keep first %d lines untouched\n"
                 "          Filename = FILES.BBS\n",
                 default_indent, default_first_line_limit, default_continuation_limit, default_keep_count);
    std::exit(1);
}

}  // namespace tamble
