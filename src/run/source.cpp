#include "run/source.h"

#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/paths.h"
#include "settings/report.h"
#include "walk/areawalk.h"
#include "walk/dirwalk.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

char start_dir[path_buf];
char name_mask[path_buf];

// The operands a run does not use, named on one line with where it works
// instead: a job that meant one of them must not pass for a good run.
void name_unused(char** operands, int count, const char* reason)
{
    std::string named;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            named += ' ';
        named += operands[i];
    }
    report(named, reason);
}

}  // namespace

bool select_source(int16_t area_mode, char* area_path, int argc, char** argv, int first_operand)
{
    start_dir[0] = '\0';
    name_mask[0] = '\0';
    const int operands = argc - first_operand;
    if (area_mode) {
        if (operands > 0)
            name_unused(argv + first_operand, operands, "not used with /m; working from the area file");
        if (_dt_split(area_path, area_path, name_mask) != 0)
            report_os_error(area_path);
        if (name_mask[0] == '*')
            std::strcpy(name_mask, default_area_name);
        // Directory and name are joined by exactly one "/"; a joined path
        // longer than the buffer names no area file that can be opened.
        std::string joined = area_path;
        if (joined.empty() || joined.back() != '/')
            joined += '/';
        joined += name_mask;
        if (!path_fits(joined.size())) {
            report(joined, E_NAMETOOLONG);
            return false;
        }
        std::strcpy(area_path, joined.c_str());
        return walk_area_file(area_path);
    }
    if (operands == 1) {
        const char* operand = argv[first_operand];
        if (_dt_split(operand, start_dir, name_mask) != 0)
            report_os_error(operand);
        // A name of "*.*" means that the operand named a directory: its
        // lists are the ones of the default name. A mask typed with a
        // leading "*" is taken alike, as the program always has: it would match
        // every file of a tree, archives and backups among them.
        if (name_mask[0] == '*')
            std::strcpy(name_mask, default_list_name);
        walk_directory(start_dir, name_mask);
        return true;
    }
    // No operand, or more than the one path the command line takes (options
    // after the path among them): as the program always has, the current directory
    // and the default name, none of the operands used, since which one was
    // meant cannot be told; they are named.
    if (operands > 1)
        name_unused(argv + first_operand, operands,
                    "more than one path given; none is used, working from the current directory");
    // Without a current directory (removed, or too deep for the program's
    // paths) there is nothing to walk: the run ends here.
    if (getwd(start_dir) == nullptr) {
        report("Current directory", os_errno);
        return true;
    }
    std::strcpy(name_mask, default_list_name);
    walk_directory(start_dir, name_mask);
    return true;
}

}  // namespace tamble
