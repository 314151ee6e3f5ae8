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

int read_dir(const reader& rd, dir_listing& here, size_t relative, dir_node*& list);

// A subdirectory as the reading found it: its name on disk (the node's may
// be lower-cased) and whether a link took that name.
struct subdirectory {
    std::string host_name;
    bool link;
};

// Reads each subdirectory of a list, in list order, through the handle of
// the directory that holds it; never a linked one.
int descend(const reader& rd, const dir_listing& here, size_t relative, dir_node* list,
            const std::vector<subdirectory>& subs)
{
    size_t i = 0;
    for (dir_node* n = list; n != nullptr; n = n->next) {
        if ((n->attr & A_DIREC) == 0)
            continue;
        const subdirectory& found = subs[i++];
        if (found.link || n->error != 0)
            continue;
        size_t below = relative + std::strlen(n->name) + 1;
        if (!fits(rd, below)) {
            n->error = E_NAMETOOLONG;
            continue;
        }
        dir_listing sub;
        int got = listing_open_below(here, found.host_name, sub);
        if (got > 0)
            got = read_dir(rd, sub, below, n->sub) == 0 ? 1 : -1;
        listing_close(sub);
        if (got < 0) {
            if (os_errno == E_NOMEM)
                return -1;
            n->error = os_errno;
        }
    }
    return 0;
}

// Reads one open directory, whose relative path has `relative` characters,
// into `list`: its matching files, then its subdirectories. Returns 0 or -1;
// a subdirectory that fails is marked and passed over.
int read_dir(const reader& rd, dir_listing& here, size_t relative, dir_node*& list)
{
    std::vector<found_entry> files, dirs;
    if (listing_search(here, rd.mask, A_HIDDEN | A_SYSTEM, files) != 0)
        return -1;
    if (listing_search(here, "*.*", only_directories | A_HIDDEN | A_SYSTEM, dirs) != 0)
        return -1;
    std::vector<dir_entry>().swap(here.entries);  // the handle is all the subdirectories need
    dir_node** tail = &list;
    std::vector<subdirectory> subs;
    for (auto* group : {&files, &dirs}) {
        for (auto& e : *group) {
            if (group == &files && (e.attr & A_DIREC) != 0)
                continue;
            if (group == &dirs)
                subs.push_back(subdirectory{e.name, e.link});
            dir_node* n = new_node(rd, e);
            if (n == nullptr)
                return -1;
            // Never joined into a path, where it would read as structure.
            if (!holds_as_component(n->name) && (group == &files || (rd.options & READ_DESCEND) != 0))
                n->error = name_not_a_component;
            *tail = n;
            tail = &n->next;
        }
    }
    if ((rd.options & READ_DESCEND) == 0)
        return 0;
    return descend(rd, here, relative, list, subs);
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
    dir_listing start;
    int r = listing_open(base.empty() || base.back() == ':' ? (base + ".").c_str() : base.c_str(), start);
    if (r > 0)
        r = read_dir(rd, start, 0, tree->root);
    int e = os_errno;
    listing_close(start);
    if (r < 0) {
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
