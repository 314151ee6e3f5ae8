// Reading the names of one host directory: the one place that reads
// directory entries, for the directory search and for finding names without
// regard to case.
#pragma once

#include <string>
#include <vector>

namespace tamble {

struct dir_entry {
    std::string name;
    unsigned char type;  // the kind the directory record gives (d_type), DT_UNKNOWN when it gives none
};

// Reads every entry of host directory `host` but "." and "..", in the order
// the file system keeps them. Returns an open descriptor of the directory,
// for asking about its entries, which the caller closes; -2 when the
// directory does not exist (or is no directory); -1 on any other failure,
// with os_errno set.
int read_directory(const std::string& host, std::vector<dir_entry>& out);
// The same for `name` in the open directory `dirfd` ("." for that
// directory); without `follow`, a symbolic link there counts as no directory.
int read_directory_at(int dirfd, const char* name, std::vector<dir_entry>& out, bool follow = true);

}  // namespace tamble
