// Finding a name in a host directory without regard to case, through an
// index of the directory's names built once and reused while the directory
// is unchanged: an area moved from DOS or OS/2 to Linux holds upper-case
// lists over lower-case files, and a scan per lookup would cost the square
// of the area's size.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamble {

// Finds the entry of host directory `dir` whose name equals `name` without
// regard to case; among several, `name` itself, or else the first in byte
// order. Returns 1 with the name as stored in `found`, 0 when there is none,
// -1 on failure (os_errno).
int find_name_without_case(const std::string& dir, const std::string& name, std::string& found);
// The same, given what the directory's stat says now; an index that must be
// built is read through the open directory `dirfd` when one is given.
int find_name_without_case(const std::string& dir, const struct stat& now, const std::string& name, std::string& found,
                           int dirfd = -1);

// Every entry of `dir` whose name equals `name` without regard to case, in
// byte order (none: empty). 0, or -1 on failure (os_errno).
int find_names_without_case(const std::string& dir, const struct stat& now, const std::string& name,
                            std::vector<std::string>& found, int dirfd = -1);

// The program's own changes keep the indexes true, also within one tick of
// the file system's clock: a name it created, or one it removed (host paths).
// Told by index_change_begins() that a change of the directory holding
// `host_path` is about to be made, an index that is true then takes the
// directory's time stamps after the change as its own: lists that share a
// directory do not have it read again for each other's renames; a change
// that something else made reads it afresh.
void index_change_begins(const std::string& host_path);
void index_name_added(const std::string& host_path);
void index_name_removed(const std::string& host_path);

// Drops every index (tests, and a drive table set up anew).
void forget_name_indexes();

}  // namespace tamble
