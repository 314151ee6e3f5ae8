#include "walk/dirwalk.h"

#include "describe/pass.h"
#include "pathsvc/dirsearch.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/paths.h"
#include "run/settings.h"
#include "walk/dirtree.h"

#include <cstdio>
#include <cstring>

namespace tamble {

namespace {

char relative_path[path_buf];

}  // namespace

void visit_nodes(dir_node* list, int index)
{
    for (dir_node* n = list; n != nullptr; n = n->next) {
        size_t len = std::strlen(n->name);
        if (n->sub != nullptr) {
            // A deeper path than the buffer holds is passed over.
            if (index + len + 1 >= sizeof relative_path)
                continue;
            std::memcpy(relative_path + index, n->name, len);
            relative_path[index + len] = '/';
            visit_nodes(n->sub, static_cast<int>(index + len + 1));
            continue;
        }
        if (n->attr != A_ARCH || index + len >= sizeof relative_path)
            continue;
        std::memcpy(relative_path + index, n->name, len + 1);
        char prefix[path_buf];
        if (_dt_split(relative_path, prefix, nullptr) != 0)
            continue;
        size_t plen = std::strlen(prefix);
        bool slash = prefix[plen - 1] == '/';
        if (plen + (slash ? 0 : 1) + len >= path_buf)
            continue;  // the directory prefix or the full path would not fit
        if (!slash) {
            prefix[plen++] = '/';
            prefix[plen] = '\0';
        }
        char full[path_buf];
        std::memcpy(full, prefix, plen);
        std::memcpy(full + plen, n->name, len + 1);
        if (access(full, 0) == 0)
            process_description_file(prefix, full);
    }
}

void walk_directory(const char* dir, const char* mask)
{
    std::printf("Working from path: %s, File: %s\n\n", dir, mask);
    if (dir[0] == '\0')
        return;  // nothing to walk after a path that could not be split
    if (_chdir2(dir) != 0) {
        perror(dir);
        return;
    }
    dir_tree* tree = _dt_read(dir, mask, run_settings.recurse ? DT_NO_DOTS | DT_DESCEND : DT_NO_DOTS);
    if (tree == nullptr) {
        perror(dir);
        return;
    }
    visit_nodes(tree->root, 0);
    _dt_free(tree);
}

}  // namespace tamble
