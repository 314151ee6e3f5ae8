// The directory search: entries of one directory matched by a mask and an
// attribute selection, with their names and attribute bytes, in the order of
// their names compared without regard to case.
#pragma once

#include "pathsvc/os2/attributes.h"
#include "pathsvc/os2/dirlist.h"

#include <string>
#include <vector>

namespace tamble {

// Selections of a search: the low byte admits hidden, system and directory
// entries besides normal ones; the high byte lists attributes that an entry
// must have.
constexpr unsigned must_have(unsigned char attributes) { return static_cast<unsigned>(attributes) << 8; }
constexpr unsigned only_directories = must_have(A_DIREC) | A_DIREC;

struct found_entry {
    std::string name;
    unsigned char attr = 0;
    bool link = false;  // reached through a symbolic link
};

// Searches `pattern` (a directory, a separator and a mask with "*" and "?").
// A missing directory, drive or invalid name gives no entries and 0; any
// other failure -1 with os_errno.
int find_entries(const char* pattern, unsigned selection, std::vector<found_entry>& out);

// One directory read once and held open by its handle, to be searched
// several times (a tree reading searches each for files and for
// subdirectories) and to open its subdirectories through: a subdirectory is
// never looked up by its path again, and never reached through a link that
// took its name after the reading.
struct dir_listing {
    std::string host;  // its host path, for naming and for what only a path can ask
    int fd = -1;
    bool fat = false;  // on a drive whose file system keeps DOS attributes
    std::vector<dir_entry> entries;
};

// Reads directory `dir` (a program path): 1, 0 when it does not exist (or
// its drive or name is invalid), -1 with os_errno on any other failure.
int listing_open(const char* dir, dir_listing& l);
// The same for subdirectory `name` of an open listing; 0 as well when the
// name is no directory now, or a symbolic link.
int listing_open_below(const dir_listing& parent, const std::string& name, dir_listing& l);
void listing_close(dir_listing& l);
// The entries of an open listing that match `mask` and `selection`, as
// find_entries() gives them.
int listing_search(const dir_listing& l, const char* mask, unsigned selection, std::vector<found_entry>& out);

// Whether `name` matches `mask` without regard to case; "*.*" matches all.
bool mask_matches(const char* mask, const std::string& name);

}  // namespace tamble
