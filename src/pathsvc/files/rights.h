// Who a file belongs to and who may use it: its owner, group and permission
// bits, its access list, and the extended attributes that a new text takes
// from the old one (Samba's DOS attributes among them); and whether a run as
// root may trust a file.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tamble {

struct folder;
struct tstream;

// Which extended attributes are read and given on.
enum : unsigned {
    keep_access_acl = 1,  // system.posix_acl_access: who may read and write the file
    keep_user = 2,        // user.*, Samba's user.DOSATTRIB among them
    keep_security = 4,    // security.* and trusted.*, in a run as root only
};

struct file_rights {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission, set-id and sticky bits
    std::string acl;  // system.posix_acl_access as the kernel stores it; empty: none
    std::vector<std::pair<std::string, std::string>> attributes;  // the others selected, by name
};

// Reads the rights of the stream's file, with the attributes `which`
// selects. Returns 0, or -1 with os_errno set.
int ts_rights(const tstream* s, unsigned which, file_rights& out);
bool same_rights(const file_rights& a, const file_rights& b);

// Gives the stream's file, a new file of the process's own, the rights `r`:
// the owner and group first (a change of owner clears set-id bits), then
// the attributes and the access list (a file without one loses one that its
// directory's default gave it), and the permission bits last, since bits
// that forbid writing would forbid the rest; bits the file has already are
// left as they are. Returns 0, or -1 with os_errno set and, when a part of
// the rights could not be given, the reason in `failed`: "owner and group
// cannot be kept: Permission denied", "attribute user.note cannot be kept:
// I/O error", or, where the file system sets no owner or bits at all,
// "cannot set owner or bits on this file system".
int ts_give_rights(tstream* s, const file_rights& r, std::string& failed);

// Whether a file that this process made now in the directory `dir` could be
// given the owner and group of `r`, as ts_give_rights gives them: 0 yes, or
// -1 with the reason in `failed`, in its words ("owner and group cannot be
// kept: Permission denied"). A process that may not make files there at all
// is answered yes: it could not write the file, and a preview shows such a
// list as its owner's run would change it.
int owner_and_group_givable(const folder& dir, const file_rights& r, std::string& failed);

// Gives the stream's file the times of last access and modification of the
// file that `from` reads: a copy that stands for the file keeps its dates,
// where the file system lets the run set them.
int ts_give_times(tstream* s, const tstream* from);

// The rights of a file made from `list` beside an `old` file it replaces
// (null: none there): the list's owner and group, and no one given more
// than both allow. Where the two access lists differ, none is kept and each
// class of user gets what both files give it. The attributes are the old
// file's own.
file_rights rights_within(const file_rights& list, const file_rights* old);

// For a file of the process's own, opened as `fd`, that only its bits may
// open to others: the access list its directory's default one gave it goes.
// 0, or -1 (host errno); a file without one, or a file system without them,
// is left alone.
int fd_drop_access_list(int fd);
// The permission bits that each class of user (owner, owning group, others)
// really has on the file or directory open as `fd`: with an access list, the
// owning group's entry within its mask. 0, or -1 (host errno).
int fd_effective_bits(int fd, mode_t& bits);
// Whether a host error says that the file system sets no owner, bits or
// attributes of its own (FAT through FUSE, for one).
bool set_by_the_file_system(int host_error);

// Whether the process runs as root and a user other than root may write the
// stream's file (owned by another user, or writable by its group or by
// others): such a file must not steer what a root run changes.
bool ts_untrusted_in_root_run(const tstream* s);

}  // namespace tamble
