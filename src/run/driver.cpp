#include "run/driver.h"

#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"
#include "pathsvc/stream.h"
#include "run/getopt.h"
#include "run/settings.h"
#include "run/source.h"
#include "run/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamble {

namespace {

int32_t limit_at_least_20(int32_t value)
{
    if (value > 19)
        return value;
    std::printf("Warning: Description length of %d too small.  Now set to 20.", value);
    return 20;
}

}  // namespace

int32_t option_number(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

int32_t largest_indent(int32_t continuation_limit)
{
    constexpr int32_t widest_piece = static_cast<int32_t>(longest_line) - 1;  // without its line feed
    return widest_piece - std::min(continuation_limit, widest_piece);
}

namespace {

void print_banner()
{
    std::printf("\x1b[1;31mTAMBLE \x1b[0;31mv0.99\xe1" "4 \x1b[0;32m- FILES.BBS reformatter.\n");
    std::printf("                 Linux edition by the Tamble developers.\x1b[0m\n\n");
}

// Fills the run settings from the options; an invalid one ends the run with
// the usage text.
void scan_options(int argc, char** argv, int16_t& area_mode, char (&area_path)[path_buf])
{
    opterr = 0;
    optswchar = "/-";
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "bs4::i:f:d:k:m:")) != -1) {
        switch (c) {
        case '4':
            run_settings.create_4dos = 1;
            if (optarg != nullptr)
                run_settings.only_4dos = 1;
            break;
        case 'b': run_settings.make_backups = 1; break;
        case 's': run_settings.recurse = 1; break;
        case 'i': run_settings.indent = option_number(optarg); break;
        case 'f': run_settings.first_line_limit = limit_at_least_20(option_number(optarg)); break;
        case 'd': run_settings.continuation_limit = limit_at_least_20(option_number(optarg)); break;
        case 'k': run_settings.keep_count = option_number(optarg); break;
        case 'm':
            // A path longer than the buffer holds is refused, never cut short.
            if (std::strlen(optarg) >= sizeof area_path) {
                report(optarg, E_NAMETOOLONG);
                print_usage();
            }
            area_mode = 1;
            std::strcpy(area_path, optarg);
            break;
        default: print_usage();
        }
    }
}

// Continuation lines longer than the program reads back would be broken up
// anew by the next run; a huge indent would only fill the disk.
void bound_indent()
{
    if (int32_t most = largest_indent(run_settings.continuation_limit); run_settings.indent > most) {
        std::printf("Warning: Indent of %d too large.  Now set to %d.\n", run_settings.indent, most);
        run_settings.indent = most;
    }
}

void announce(int16_t area_mode)
{
    if (area_mode) {
        std::printf("Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n");
        run_settings.recurse = 0;
    } else if (run_settings.recurse) {
        std::printf("Processing subdirectories.\n");
    }
    if (run_settings.create_4dos)
        std::printf("Creating 4DOS(tm) descriptions.\n");
    if (run_settings.only_4dos)
        std::printf("NOT tambling description file.\n");
    if (run_settings.make_backups)
        std::printf("Making backups of description files.\n");
    std::printf("%d character max description length for the first line.\n"
                "%d character max description length.\n"
                "Indent %d spaces.\n"
                "Keep first %d lines untouched.\n",
                run_settings.first_line_limit, run_settings.continuation_limit, run_settings.indent,
                run_settings.keep_count);
}

}  // namespace

int run_main(int argc, char** argv)
{
    host_fail_from_environment();
    if (drives_init_from_environment() != 0)
        return 1;
    print_banner();
    int16_t area_mode = 0;
    char area_path[path_buf] = "";
    scan_options(argc, argv, area_mode, area_path);
    bound_indent();
    announce(area_mode);
    select_source(area_mode, area_path, argc, argv, optind);
    std::fflush(stdout);
    return 0;
}

}  // namespace tamble
