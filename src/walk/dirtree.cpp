#include "walk/dirtree.h"

#include "pathsvc/os2/dirsearch.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/paths.h"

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
    size_t start_prefix;  // length of the start directory as an absolute directory prefix
};

// Whether the lists of a directory whose path relative to the start
// directory (each name followed by "/") has `relative` characters can be
// named in the program's paths: its prefix and at least a name of one
// character, within 259.
bool fits(const reader& rd, size_t relative) { return path_fits(rd.start_prefix + relative + 1); }

// A node for an entry found by a search; null without memory.
dir_node* new_node(const reader& rd, found_entry& e)
{
    dir_node* n = new (std::nothrow) dir_node;
    char* name = new (std::nothrow) char[e.name.size() + 1];
    if (n == nullptr || name == nullptr) {
        delete n;
        delete[] name;
        os_errno = E_NOMEM;
        return nullptr;
    }
    if (rd.lower)
        map_lower(e.name);
    std::memcpy(name, e.name.c_str(), e.name.size() + 1);
    n->name = name;
    n->attr = e.attr;
    return n;
}

int read_dir(const reader& rd, const std::string& base, size_t relative, dir_node*& list);

// Reads each subdirectory of a list, in list order; never a linked one.
int descend(const reader& rd, const std::string& base, size_t relative, dir_node* list, const std::vector<bool>& linked)
{
    size_t i = 0;
    for (dir_node* n = list; n != nullptr; n = n->next) {
        if ((n->attr & A_DIREC) == 0 || linked[i++] || n->error != 0)
            continue;
        size_t below = relative + std::strlen(n->name) + 1;
        if (!fits(rd, below)) {
            n->error = E_NAMETOOLONG;
            continue;
        }
        if (read_dir(rd, base + n->name + "/", below, n->sub) != 0) {
            if (os_errno == E_NOMEM)
                return -1;
            n->error = os_errno;
        }
    }
    return 0;
}

// Reads one directory, whose search pattern without the mask is `base` and
// whose relative path has `relative` characters, into `list`: its matching
// files, then its subdirectories. Returns 0 or -1; a subdirectory that fails
// is marked and passed over.
int read_dir(const reader& rd, const std::string& base, size_t relative, dir_node*& list)
{
    std::vector<found_entry> files, dirs;
    if (find_entries((base + rd.mask).c_str(), A_HIDDEN | A_SYSTEM, files) != 0)
        return -1;
    if (find_entries((base + "*.*").c_str(), only_directories | A_HIDDEN | A_SYSTEM, dirs) != 0)
        return -1;
    dir_node** tail = &list;
    std::vector<bool> linked;
    for (auto* group : {&files, &dirs}) {
        for (auto& e : *group) {
            if (group == &files && (e.attr & A_DIREC) != 0)
                continue;
            dir_node* n = new_node(rd, e);
            if (n == nullptr)
                return -1;
            // Never joined into a path, where it would read as structure.
            if (!holds_as_component(n->name) && (group == &files || (rd.options & READ_DESCEND) != 0))
                n->error = name_not_a_component;
            *tail = n;
            tail = &n->next;
            if (group == &dirs)
                linked.push_back(e.link);
        }
    }
    if ((rd.options & READ_DESCEND) == 0)
        return 0;
    return descend(rd, base, relative, list, linked);
}

}  // namespace

dir_tree* _dt_read(const char* dir, const char* mask, unsigned options)
{
    size_t len = std::strlen(dir);
    if (!path_fits(len)) {
        os_errno = E_NAMETOOLONG;
        return nullptr;
    }
    std::string base = dir;
    if (len > 0 && dir[len - 1] != ':' && !is_separator(dir[len - 1]))
        base += "/";
    char letter = _fngetdrive(dir);
    std::string fs;
    // The start directory as an absolute prefix: with its drive, ending in "/".
    size_t start_prefix = len + (letter != 0 ? 0 : 2) + (base.size() > len ? 1 : 0);
    reader rd{mask, options, false, start_prefix};
    if (file_system_name(letter != 0 ? letter : _getdrive(), fs) == 0)
        rd.lower = fs == "FAT" || fs == "CDFS";
    dir_tree* tree = new (std::nothrow) dir_tree;
    if (tree == nullptr) {
        os_errno = E_NOMEM;
        return nullptr;
    }
    search_session(true);
    int r = read_dir(rd, base, 0, tree->root);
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
