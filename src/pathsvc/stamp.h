// What a file is besides its bytes: its owner, group and permission bits,
// its extended attributes (an access list, Samba's DOS attributes), and
// whether a run as root may trust it. A new text takes them from the old.
#pragma once

#include <string>
#include <sys/types.h>

namespace tamble {

struct tstream;

// The owner, group and permission bits of a file.
struct file_stamp {
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};
int ts_stamp(const tstream* s, file_stamp& out);
// Gives the stream's file the owner and group of `stamp` where the process
// may (root may; others may keep their own and a group of theirs), and its
// permission bits. Returns 0, or -1 when the bits could not be set.
int ts_take_stamp(tstream* s, const file_stamp& stamp);
// Whether the process runs as root and a user other than root may write the
// stream's file (owned by another user, or writable by its group or by
// others): such a file must not steer what a root run changes.
bool ts_untrusted_in_root_run(const tstream* s);

// Which extended attributes ts_keep_attributes() gives on.
enum : unsigned {
    keep_access_acl = 1,  // system.posix_acl_access: who may read and write the file
    keep_user = 2,        // user.*, Samba's user.DOSATTRIB among them
    keep_security = 4,    // security.* and trusted.*, where the run may set them
};
// Gives the file of `to` the extended attributes of the file of `from` that
// `which` selects; with keep_access_acl, a file `from` without an access
// list makes `to` one without (none taken from a directory's default).
// Returns 0, or -1 with os_errno set and `failed` naming the attribute that
// could not be given on or taken away; security.* and trusted.* are given
// where the run may, and passed over where it may not.
int ts_keep_attributes(const tstream* from, tstream* to, unsigned which, std::string& failed);

}  // namespace tamble
