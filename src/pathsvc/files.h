// Removing, renaming and replacing files, and what kind of thing a name holds.
#pragma once

namespace tamble {

// Deletes one file; a read-only file is refused (13). Never follows a link.
int remove(const char* path);
// Gives a file a new path on the same drive; fails when a file of the new
// path exists in any letter case (17), across drives (18).
int rename(const char* from, const char* to);

// Replaces file `to` by file `from` in one atomic step, keeping the name that
// `to` has on disk; a read-only `to` is refused (13).
int replace_file(const char* from, const char* to);
// Swaps the contents of two names in one atomic step. Fails with 22 where the
// file system cannot do it.
int exchange_files(const char* a, const char* b);
// Makes `to` a second name of file `from`; fails when `to` exists, and with
// 22 where the file system keeps no second names.
int link_file(const char* from, const char* to);

enum class file_kind { missing, regular, directory, link, other };
// What the last component of a path is, without following a link there.
file_kind kind_of(const char* path);

// Makes the directory entries of the directory that holds `path` durable.
int sync_directory_of(const char* path);

}  // namespace tamble
