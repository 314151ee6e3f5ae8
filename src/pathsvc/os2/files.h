// Removing, renaming and replacing files by their program paths, and what
// kind of thing a name holds. remove and rename stand in for the OS/2
// runtime's and shadow the C library's (see os2/paths.h for how they
// differ); a pass works through a directory handle instead (files/folder.h).
#pragma once

#include <string>
#include <sys/stat.h>

namespace tamble {

// Deletes one file; a read-only file is refused (E_ACCES). Never follows a link.
int remove(const char* path);
// Gives a file a new path on the same drive; fails when a file of the new
// path exists in any letter case (E_EXIST), across drives (E_XDEV).
int rename(const char* from, const char* to);

// Replaces file `to` by file `from` in one atomic step, keeping the name that
// `to` has on disk; a read-only `to` is refused (E_ACCES).
int replace_file(const char* from, const char* to);
// Which file a name holds: its device and inode.
struct file_id {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const file_id& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};
// Whether two stats describe one file.
bool same_file(const struct stat& a, const struct stat& b);

enum class file_kind { missing, regular, directory, link, pipe, other, unknown };
// What the last component of a path is, without following a link there;
// unknown, with os_errno set, when the system could not tell.
file_kind kind_of(const char* path);
// What a stat says a name holds.
file_kind kind_of_stat(const struct stat& st);
// "is a symbolic link", "is a directory", ... for a message about a name
// that holds something other than a plain file.
const char* kind_text(file_kind kind);

// Whether a run may follow the link at host path `host`, which `link`
// describes: a run as root only a link of root's own or one to a file of
// the link's own owner, as the kernel's protected_symlinks rule has it.
bool link_followed(const std::string& host, const struct stat& link);
// Whether `path` names a link that this run does not follow.
bool link_not_followed(const char* path);

}  // namespace tamble
