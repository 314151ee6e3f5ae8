// Removing, renaming and replacing files, and what kind of thing a name holds.
#pragma once

#include <string>
#include <sys/stat.h>

namespace tamble {

// Deletes one file; a read-only file is refused (13). Never follows a link.
int remove(const char* path);
// Deletes a work file of the program's own, read-only or not (a work file
// carries the bits of the list it is for).
int discard(const char* path);
// The same for a work file left behind by an earlier run, unless another run
// holds it open (13): removing a name never touches the data of another name.
int remove_unheld(const char* path);
// The same for a file of the program's own named exactly `name` (as the
// program always writes it) in the directory `dir`, found without a search
// of the directory: 1 removed, 0 none there, -1 held by a run or a failure.
int remove_stale(const char* dir, const char* name);
// Gives a file a new path on the same drive; fails when a file of the new
// path exists in any letter case (17), across drives (18).
int rename(const char* from, const char* to);

// Replaces file `to` by file `from` in one atomic step, keeping the name that
// `to` has on disk; a read-only `to` is refused (13).
int replace_file(const char* from, const char* to);
// The same for a file that takes the name exactly as `to` writes it: an
// existing file whose stored name differs from it in case goes once the new
// one is in place (as if it had been removed and the new one created).
int replace_file_as_written(const char* from, const char* to);
// Swaps the contents of two names in one atomic step. Fails with 22 where the
// file system cannot do it.
int exchange_files(const char* a, const char* b);
// Makes `to` a second name of file `from`; fails when `to` exists, and with
// 22 where the file system keeps no second names.
int link_file(const char* from, const char* to);

// Which file a name holds: its device and inode.
struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const file_id& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};
// The identity of the file that a path names (a link itself, never what it
// names); -1 with os_errno when there is none.
int file_id_of(const char* path, file_id& out);
// Whether two stats describe one file.
bool same_file(const struct stat& a, const struct stat& b);

enum class file_kind { missing, regular, directory, link, pipe, other, unknown };
// What the last component of a path is, without following a link there;
// unknown, with os_errno set, when the system could not tell.
file_kind kind_of(const char* path);
// "is a symbolic link", "is a directory", ... for a message about a name
// that holds something other than a plain file.
const char* kind_text(file_kind kind);

// Whether a run may follow the link at host path `host`, which `link`
// describes: a run as root only to a file of the link's own owner, as the
// kernel's protected_symlinks rule has it.
bool link_followed(const std::string& host, const struct stat& link);
// Whether `path` names a link that this run does not follow.
bool link_not_followed(const char* path);

// Makes the directory entries of the directory that holds `path` durable.
int sync_directory_of(const char* path);

}  // namespace tamble
