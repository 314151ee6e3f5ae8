// The tree of a directory's matching files and subdirectories, read in full
// before it is visited.
#pragma once

namespace tamble {

struct dir_node {
    dir_node* next = nullptr;  // the following node of the same list
    dir_node* sub = nullptr;   // list of this directory's entries, when something was found there
    char* name = nullptr;      // owned by the node
    unsigned char attr = 0;
};

struct dir_tree {
    dir_node* root = nullptr;
};

enum : unsigned { DT_NO_DOTS = 0x8000, DT_DESCEND = 0x4000 };

// Reads the files of `dir` that match `mask`, then its subdirectories, and
// with DT_DESCEND the same below every subdirectory. All or nothing: null
// with os_errno set (38 for a directory over 260 characters, 12 without
// memory, or the error of a failing search).
dir_tree* _dt_read(const char* dir, const char* mask, unsigned options);
void _dt_free(dir_tree* tree);

}  // namespace tamble
