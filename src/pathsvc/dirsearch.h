// The directory search: entries of one directory matched by a mask and an
// attribute selection, with their names and attribute bytes, in the order of
// their names compared without regard to case.
#pragma once

#include <string>
#include <vector>

namespace tamble {

enum : unsigned char {
    A_RDONLY = 0x01,
    A_HIDDEN = 0x02,
    A_SYSTEM = 0x04,
    A_DIREC = 0x10,
    A_ARCH = 0x20,
};

struct found_entry {
    std::string name;
    unsigned char attr = 0;
    bool link = false;  // reached through a symbolic link
};

// Searches `pattern` (a directory, a separator and a mask with "*" and "?").
// `selection` admits hidden (0x02), system (0x04) and directory (0x10)
// entries besides normal ones; its high byte lists attributes an entry must
// have (0x1000: directories only). A missing directory, drive or invalid name
// gives no entries and 0; any other failure -1 with os_errno.
int find_entries(const char* pattern, unsigned selection, std::vector<found_entry>& out);

// Inside a session each directory is read from the system once, however
// often it is searched; a session ends before anything is changed on disk.
void search_session(bool on);

// Whether `name` matches `mask` without regard to case; "*.*" matches all.
bool mask_matches(const char* mask, const std::string& name);

// Name of the file system on a drive ("FAT", "CDFS", ...), or -1.
int file_system_name(char letter, std::string& out);

// The lower-case mapping of names: A-Z to a-z.
void map_lower(std::string& name);

}  // namespace tamble
