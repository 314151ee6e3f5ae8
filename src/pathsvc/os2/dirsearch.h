// The directory search: entries of one directory matched by a mask and an
// attribute selection, with their names and attribute bytes, in the order of
// their names compared without regard to case.
#pragma once

#include "pathsvc/os2/attributes.h"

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

// Inside a session each directory is read from the system once, however
// often it is searched; a session ends before anything is changed on disk.
void search_session(bool on);

// Whether `name` matches `mask` without regard to case; "*.*" matches all.
bool mask_matches(const char* mask, const std::string& name);

}  // namespace tamble
