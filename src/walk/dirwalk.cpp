#include "walk/dirwalk.h"

#include "describe/pass.h"
#include "pathsvc/os2/dirsearch.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/paths.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "walk/dirtree.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

char relative_path[path_buf];
// The start directory as an absolute directory prefix, for messages.
std::string start_prefix;

// The path of an entry of the list visited at `index`, for a message.
std::string entry_path(int index, const char* name) { return start_prefix + std::string(relative_path, index) + name; }

void passed_over(int index, const char* name, int error)
{
    if (error == name_not_a_component)
        report(entry_path(index, name), "name holds a \"\\\" or a \":\", passed over");
    else
        report(entry_path(index, name), error);
}

// Resolves a description file's directory and hands the file to the pass.
void visit_file(const dir_node* n, int index, size_t len)
{
    std::memcpy(relative_path + index, n->name, len + 1);
    char prefix[path_buf];
    if (_dt_split(relative_path, prefix, nullptr) != 0) {
        if (os_errno == E_NAMETOOLONG)
            passed_over(index, n->name, E_NAMETOOLONG);
        return;  // otherwise gone meanwhile
    }
    size_t plen = 0;
    if (make_directory_prefix(prefix) != 0 || !path_fits((plen = std::strlen(prefix)) + len)) {
        passed_over(index, n->name, E_NAMETOOLONG);  // the directory prefix or the full path would not fit
        return;
    }
    char full[path_buf];
    std::memcpy(full, prefix, plen);
    std::memcpy(full + plen, n->name, len + 1);
    if (access(full, access_exists) == 0)
        process_description_file(prefix, full);
}

}  // namespace

void visit_nodes(dir_node* list, int index)
{
    for (dir_node* n = list; n != nullptr; n = n->next) {
        size_t len = std::strlen(n->name);
        if (n->error != 0) {
            passed_over(index, n->name, n->error);
            continue;
        }
        if (n->sub != nullptr) {
            if (!path_fits(index + len + 1)) {
                passed_over(index, n->name, E_NAMETOOLONG);
                continue;
            }
            std::memcpy(relative_path + index, n->name, len);
            relative_path[index + len] = '/';
            visit_nodes(n->sub, static_cast<int>(index + len + 1));
            continue;
        }
        if (n->attr != A_ARCH)
            continue;
        if (!path_fits(index + len)) {
            passed_over(index, n->name, E_NAMETOOLONG);
            continue;
        }
        visit_file(n, index, len);
    }
}

void walk_directory(const char* dir, const char* mask)
{
    std::printf("Working from path: %s, File: %s\n\n", shown(dir).c_str(), shown(mask).c_str());
    if (dir[0] == '\0')
        return;  // nothing to walk after a path that could not be split
    if (_chdir2(dir) != 0) {
        report_os_error(dir);
        return;
    }
    start_prefix = _fngetdrive(dir) != 0 ? dir : std::string(1, _getdrive()) + ":" + dir;
    if (start_prefix.back() != '/')
        start_prefix += '/';
    dir_tree* tree = _dt_read(dir, mask, run_settings.recurse ? unsigned{READ_DESCEND} : 0u);
    if (tree == nullptr) {
        report_os_error(dir);
        return;
    }
    visit_nodes(tree->root, 0);
    _dt_free(tree);
}

}  // namespace tamble
