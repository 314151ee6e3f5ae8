/*
 * Turns scanned options into stored settings and then into announcements. One table ties an
 * option's letter to its usage lines, a function that stores its value and one that prints it;
 * option_letters builds the scanner's string from the same rows, so the two cannot drift apart.
 * Values go to run_settings, except the area file, which goes to the caller's scanned record. The
 * storing functions must run before the announcing ones, which read back what was stored.
 */
#include "run/options.h"

#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tamble {

// Reading stops at the first character that is not a digit, and text without digits gives 0: "
// -12x" gives -12, "abc" gives 0.
int32_t option_number(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Unsigned, because signed overflow would be undefined; here it wraps, so "4294967297" gives
    // 1.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

// With a longest line of 8191 and a limit of 48 this gives 8190 - 48 = 8142. The min keeps a limit
// above the widest piece from making the result negative; it gives 0 instead.
int32_t largest_indent(int32_t continuation_limit)
{
    constexpr int32_t widest_piece = static_cast<int32_t>(longest_line) - 1;  // without its line feed
    return widest_piece - std::min(continuation_limit, widest_piece);
}

namespace {

// The warning has no line end, as the program has always printed it: two of
// them, or one and the next announcement, share a line (the tests hold the
// bytes).
int32_t limit_at_least_20(int32_t value)
{
    // Negative numbers and arguments without digits, which read as 0, are raised to the shortest
    // limit as well.
    if (value >= shortest_limit)
        return value;
    std::printf("Warning: Description length of %d too small.  Now set to %d.", value, shortest_limit);
    return shortest_limit;
}

bool set_4dos(const char* argument, scanned&)
{
    run_settings.create_4dos = 1;
    // Not null means that text stood directly after the letter, as in "/4!"; getopt does not take
    // the next element for an optional argument.
    if (argument != nullptr)
        run_settings.only_4dos = 1;
    return true;
}

void announce_4dos(const scanned&)
{
    if (run_settings.create_4dos)
        std::printf("Creating 4DOS(tm) descriptions.\n");
    if (run_settings.only_4dos)
        std::printf("NOT tambling description file.\n");
}

// The comma operator stores first and then yields true, so this option is never refused.
bool set_backups(const char*, scanned&) { return run_settings.make_backups = 1, true; }

void announce_backups(const scanned&)
{
    if (run_settings.make_backups)
        std::printf("Making backups of description files.\n");
}

bool set_recurse(const char*, scanned&) { return run_settings.recurse = 1, true; }

void announce_recurse(const scanned&)
{
    if (run_settings.recurse)
        std::printf("Processing subdirectories.\n");
}

// Stored as read, with no bound applied: the largest indent depends on the continuation limit,
// which a later /d can still change.
bool set_indent(const char* argument, scanned&) { return run_settings.indent = option_number(argument), true; }
// Prints without a test, unlike the on/off options, so the default of 31 is announced too.
void announce_indent(const scanned&) { std::printf("Indent %d spaces.\n", run_settings.indent); }

bool set_first_line(const char* argument, scanned&)
{
    run_settings.first_line_limit = limit_at_least_20(option_number(argument));
    return true;
}

void announce_first_line(const scanned&)
{
    std::printf("%d character max description length for the first line.\n", run_settings.first_line_limit);
}

bool set_continuation(const char* argument, scanned&)
{
    run_settings.continuation_limit = limit_at_least_20(option_number(argument));
    return true;
}

void announce_continuation(const scanned&)
{
    std::printf("%d character max description length.\n", run_settings.continuation_limit);
}

bool set_keep(const char* argument, scanned&) { return run_settings.keep_count = option_number(argument), true; }
void announce_keep(const scanned&) { std::printf("Keep first %d lines untouched.\n", run_settings.keep_count); }

// A path longer than the buffer holds is refused, never cut short.
bool set_area_file(const char* argument, scanned& s)
{
    // strlen needs an argument that is not null. The row's takes::text puts ':' after the letter,
    // and getopt then answers '?' when no argument is there.
    if (!path_fits(std::strlen(argument))) {
        report(argument, E_NAMETOOLONG);
        return false;
    }
    // Set only once the path is accepted, so area_mode goes with a filled area_path; a second /m
    // replaces the first path.
    s.area_mode = true;
    std::strcpy(s.area_path, argument);
    return true;
}

void announce_area_file(const scanned& s)
{
    if (s.area_mode)
        std::printf("Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n");
}

bool set_preview(const char*, scanned&) { return run_settings.preview = 1, true; }

void announce_preview(const scanned&)
{
    if (run_settings.preview)
        std::printf("Showing what would change; nothing will be written.\n");
}

// The last number in a row is its place among the announcements: m, s, 4, b, n, f, d, i, k. The
// '?' row announces nothing, so its 0 is not used.
const option_row rows[] = {
    {'?', takes::nothing, "       /?  = Help! (your lookin' at it! <G>)\n", nullptr, nullptr, 0},
    {'4', takes::text_if_any,
     "       /4  = 4DOS(tm) mode\n"
     "             If an '!' follows, then only create 4DOS(tm) descriptions\n",
     set_4dos, announce_4dos, 3},
    {'b', takes::nothing, "       /b  = Make backups of description file\n", set_backups, announce_backups, 4},
    {'s', takes::nothing, "       /s  = Process all subdirectories\n", set_recurse, announce_recurse, 2},
    {'i', takes::number, "       /i# = Indent subsequent lines # spaces\n", set_indent, announce_indent, 8},
    {'f', takes::number, "       /f# = Max length of first line of description\n", set_first_line,
     announce_first_line, 6},
    {'d', takes::number, "       /d# = Max length of subsequent descriptions\n", set_continuation,
     announce_continuation, 7},
    {'k', takes::number, "       /k# = Keep first # lines of file untouched\n", set_keep, announce_keep, 9},
    {'m', takes::text, "       /mP = Path to Maximus-CBCS(tm) AREA.DAT\n", set_area_file, announce_area_file, 1},
    {'n', takes::nothing, "       /n  = No changes: show what would change, write nothing\n", set_preview,
     announce_preview, 5},
};

}  // namespace

std::span<const option_row> option_rows() { return rows; }

const char* option_letters()
{
    // Built on the first call and kept for the whole run, so the returned pointer stays valid. The
    // rows give "4::bsi:f:d:k:m:n".
    static const std::string letters = [] {
        std::string out;
        for (const option_row& row : rows) {
            // Leaving out '?' makes getopt fail to find it and return '?', the same answer as for
            // an unknown letter.
            if (row.set == nullptr)
                continue;
            out += row.letter;
            if (row.argument == takes::number || row.argument == takes::text)
                out += ':';
            else if (row.argument == takes::text_if_any)
                out += "::";
        }
        return out;
    }();
    return letters.c_str();
}

}  // namespace tamble
