#include "walk/dirtree.h"

#include "pathsvc/dirsearch.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/paths.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tamble {

namespace {

void free_list(dir_node* n)
{
    while (n != nullptr) {
        dir_node* next = n->next;
        free_list(n->sub);
        delete[] n->name;
        delete n;
        n = next;
    }
}

struct reader {
    const char* mask;
    unsigned options;
    bool lower;
};

// Reads one directory, whose search pattern without the mask is `base`,
// into `list`. Returns 0 or -1.
int read_dir(const reader& rd, const std::string& base, dir_node*& list)
{
    std::vector<found_entry> files, dirs;
    if (find_entries((base + rd.mask).c_str(), A_HIDDEN | A_SYSTEM, files) != 0)
        return -1;
    if (find_entries((base + "*.*").c_str(), 0x1000 | A_HIDDEN | A_SYSTEM | A_DIREC, dirs) != 0)
        return -1;
    dir_node** tail = &list;
    std::vector<bool> linked;
    for (auto* group : {&files, &dirs}) {
        for (auto& e : *group) {
            if (group == &files && (e.attr & A_DIREC) != 0)
                continue;
            dir_node* n = new (std::nothrow) dir_node;
            char* name = new (std::nothrow) char[e.name.size() + 1];
            if (n == nullptr || name == nullptr) {
                delete n;
                delete[] name;
                os_errno = E_NOMEM;
                return -1;
            }
            if (rd.lower)
                map_lower(e.name);
            std::memcpy(name, e.name.c_str(), e.name.size() + 1);
            n->name = name;
            n->attr = e.attr;
            *tail = n;
            tail = &n->next;
            if (group == &dirs)
                linked.push_back(e.link);
        }
    }
    if ((rd.options & DT_DESCEND) == 0)
        return 0;
    // Directories after both searches, in list order; never into a linked one.
    size_t i = 0;
    for (dir_node* n = list; n != nullptr; n = n->next) {
        if ((n->attr & A_DIREC) == 0)
            continue;
        if (!linked[i++] && read_dir(rd, base + n->name + "/", n->sub) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

dir_tree* _dt_read(const char* dir, const char* mask, unsigned options)
{
    size_t len = std::strlen(dir);
    if (len > 260) {
        os_errno = E_NAMETOOLONG;
        return nullptr;
    }
    std::string base = dir;
    if (len > 0 && dir[len - 1] != ':' && !is_separator(dir[len - 1]))
        base += "/";
    char letter = _fngetdrive(dir);
    std::string fs;
    reader rd{mask, options, false};
    if (file_system_name(letter != 0 ? letter : _getdrive(), fs) == 0)
        rd.lower = fs == "FAT" || fs == "CDFS";
    dir_tree* tree = new (std::nothrow) dir_tree;
    if (tree == nullptr) {
        os_errno = E_NOMEM;
        return nullptr;
    }
    search_session(true);
    int r = read_dir(rd, base, tree->root);
    int e = os_errno;
    search_session(false);
    if (r != 0) {
        _dt_free(tree);
        os_errno = e;
        return nullptr;
    }
    return tree;
}

void _dt_free(dir_tree* tree)
{
    if (tree == nullptr)
        return;
    free_list(tree->root);
    delete tree;
}

}  // namespace tamble
