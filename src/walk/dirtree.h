// The tree of a directory's matching files and subdirectories, read in full
// before it is visited.
#pragma once

namespace tamble {

struct dir_node {
    dir_node* next = nullptr;  // the following node of the same list
    dir_node* sub = nullptr;   // list of this directory's entries, when something was found there
    char* name = nullptr;      // owned by the node
    unsigned char attr = 0;
    // Why an entry that the walk would use is passed over: a directory that
    // could not be read, a path that does not fit (error numbers), or a
    // name that the program's paths cannot hold.
    int error = 0;
};

enum : int { name_not_a_component = -1 };

struct dir_tree {
    dir_node* root = nullptr;
};

// Options of a tree reading.
enum : unsigned { READ_DESCEND = 0x4000 };

// Reads the files of `dir` that match `mask`, then its subdirectories, and
// with READ_DESCEND the same below every subdirectory. A subdirectory that
// cannot be read, or whose path would not fit the program's paths, keeps no
// list and holds the reason in `error`, as does a matching file or (with
// READ_DESCEND) a subdirectory whose name the program's paths cannot hold;
// the rest of the tree is read. Null with os_errno set when the start
// directory cannot be read (38 for one over the 259 characters of the
// program's paths), and when memory runs out (E_NOMEM). The entries "." and ".."
// are never read.
dir_tree* _dt_read(const char* dir, const char* mask, unsigned options);
void _dt_free(dir_tree* tree);

}  // namespace tamble
