#include "run/driver.h"

#include "describe/preview.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/door/host.h"
#include "pathsvc/door/process.h"
#include "run/getopt.h"
#include "run/options.h"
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
#include <vector>

namespace tamble {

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

// Fills the run settings from the options, and settles what they leave
// open: after this the settings are only read. False at a letter the table
// does not know, a missing argument, or an argument that cannot be taken.
bool scan_options(int argc, char** argv, scanned& seen)
{
    optswchar = "/-";
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, option_letters())) != -1) {
        auto rows = option_rows();
        auto row = std::find_if(rows.begin(), rows.end(), [c](const option_row& r) { return r.letter == c; });
        if (row == rows.end() || row->set == nullptr || !row->set(optarg, seen))
            return false;
    }
    // An area file names the lists: a run from one visits no
    // subdirectories, with or without /s.
    if (seen.area_mode)
        run_settings.recurse = 0;
    bound_indent();
    return true;
}

// What the run will do, in the announcements' own order.
void announce(const scanned& seen)
{
    std::vector<const option_row*> announced;
    for (const option_row& row : option_rows())
        if (row.announce != nullptr)
            announced.push_back(&row);
    std::sort(announced.begin(), announced.end(),
              [](const option_row* a, const option_row* b) { return a->announced_at < b->announced_at; });
    for (const option_row* row : announced)
        row->announce(seen);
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

// How a run ended, for its exit status.
enum class ending {
    unusable,  // it could not start: the drives are not set up, or it asked for the usage text
    walked,    // it went through its lists, or was asked to stop on the way
};

// The exit status, decided here alone: 1 for a run that could not start;
// 128 + the signal's number for one asked to stop; 2 when a failure was
// named on the way (the reporting counted every one); otherwise 0.
int exit_status(ending how)
{
    if (how == ending::unusable)
        return 1;
    if (int signal = stop_requested(); signal != 0) {
        std::fprintf(stderr, "Stopped by %s: every list done is whole, the rest left as it was\n", signal_name(signal));
        return 128 + signal;
    }
    return failures_named() > 0 ? 2 : 0;
}

}  // namespace

int run_main(int argc, char** argv)
{
    host_fail_from_environment();
    if (drives_init_from_environment() != 0)
        return exit_status(ending::unusable);
    listen_for_stop();
    choose_console();
    print_banner();
    scanned seen;
    if (!scan_options(argc, argv, seen)) {
        print_usage();
        return exit_status(ending::unusable);
    }
    announce(seen);
    if (!select_source(seen.area_mode, seen.area_path, argc, argv, optind)) {
        print_usage();
        return exit_status(ending::unusable);
    }
    if (run_settings.preview && stop_requested() == 0) {
        preview_show_held();
        print_preview_summary(run_settings.create_4dos != 0);
    }
    standard_output_written();
    return exit_status(ending::walked);
}

}  // namespace tamble
