#include "run/driver.h"

#include "describe/preview.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/door/process.h"
#include "pathsvc/files/stream.h"
#include "run/getopt.h"
#include "run/source.h"
#include "run/usage.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamble {

namespace {

// The warning has no line end, as the original's had none: two of them,
// or one and the next announcement, share a line (the tests hold the bytes).
int32_t limit_at_least_20(int32_t value)
{
    if (value >= shortest_limit)
        return value;
    std::printf("Warning: Description length of %d too small.  Now set to %d.", value, shortest_limit);
    return shortest_limit;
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

// Colour where standard output is a terminal, as ls and grep do: NO_COLOR
// turns it off everywhere, CLICOLOR_FORCE on for pipes and files.
bool colour_wanted()
{
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && no_colour[0] != '\0')
        return false;
    if (standard_output_is_terminal())
        return true;
    const char* force = std::getenv("CLICOLOR_FORCE");
    return force != nullptr && force[0] != '\0' && std::strcmp(force, "0") != 0;
}

void choose_console()
{
    console.colour = colour_wanted();
    console.utf8 = locale_is_utf8();
}

void print_banner()
{
    // The beta sign: code page 437's sharp s, or the same character in UTF-8.
    const char* beta = console.utf8 ? "\xc3\x9f" : "\xe1";
    std::printf("%sTAMBLE %sv0.99%s4 %s- FILES.BBS reformatter.\n", colour(bright_red), colour(red), beta, colour(green));
    std::printf("                 Linux edition by the Tamble developers.%s\n\n", colour(colour_reset));
}

// Fills the run settings from the options; an invalid one ends the run with
// the usage text.
void scan_options(int argc, char** argv, int16_t& area_mode, char (&area_path)[path_buf])
{
    optswchar = "/-";
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, option_table)) != -1) {
        switch (c) {
        case '4':
            run_settings.create_4dos = 1;
            if (optarg != nullptr)
                run_settings.only_4dos = 1;
            break;
        case 'b': run_settings.make_backups = 1; break;
        case 'n': run_settings.preview = 1; break;
        case 's': run_settings.recurse = 1; break;
        case 'i': run_settings.indent = option_number(optarg); break;
        case 'f': run_settings.first_line_limit = limit_at_least_20(option_number(optarg)); break;
        case 'd': run_settings.continuation_limit = limit_at_least_20(option_number(optarg)); break;
        case 'k': run_settings.keep_count = option_number(optarg); break;
        case 'm':
            // A path longer than the buffer holds is refused, never cut short.
            if (!path_fits(std::strlen(optarg))) {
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
// anew by the next run; a huge indent would only fill the disk. When the
// indent would fit beside continuations of the default limit, it is a large
// continuation limit that lowers it, and the warning says so.
void bound_indent()
{
    int32_t most = largest_indent(run_settings.continuation_limit);
    if (run_settings.indent <= most)
        return;
    if (run_settings.indent <= largest_indent(default_continuation_limit))
        std::printf("Warning: Indent of %d too large for description length %d.  Now set to %d.\n", run_settings.indent,
                    run_settings.continuation_limit, most);
    else
        std::printf("Warning: Indent of %d too large.  Now set to %d.\n", run_settings.indent, most);
    run_settings.indent = most;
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
    if (run_settings.preview)
        std::printf("Showing what would change; nothing will be written.\n");
    std::printf("%d character max description length for the first line.\n"
                "%d character max description length.\n"
                "Indent %d spaces.\n"
                "Keep first %d lines untouched.\n",
                run_settings.first_line_limit, run_settings.continuation_limit, run_settings.indent,
                run_settings.keep_count);
}

}  // namespace

namespace {

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace

int run_main(int argc, char** argv)
{
    host_fail_from_environment();
    if (drives_init_from_environment() != 0)
        return 1;
    listen_for_stop();
    choose_console();
    print_banner();
    int16_t area_mode = 0;
    char area_path[path_buf] = "";
    scan_options(argc, argv, area_mode, area_path);
    bound_indent();
    announce(area_mode);
    if (!select_source(area_mode, area_path, argc, argv, optind))
        print_usage();
    if (run_settings.preview && stop_requested() == 0) {
        preview_show_held();
        print_preview_summary(run_settings.create_4dos != 0);
    }
    standard_output_written();
    if (int signal = stop_requested(); signal != 0) {
        std::fprintf(stderr, "Stopped by %s: every list done is whole, the rest left as it was\n", signal_name(signal));
        return 128 + signal;
    }
    // A run that named a failure did not do all it was asked to: its
    // reporting counted every one.
    return failures_named() > 0 ? 2 : 0;
}

}  // namespace tamble
