/*
 * Deletes, renames and replaces files named by program paths, and tells what kind of thing a path
 * holds. A path first goes through resolve, the checks then look at the result without following a
 * link at its end, and only after them does a host call change anything. Changes of names run
 * between calls that keep the name index in step, so later lookups without regard to case need not
 * read the directory again. Operations that fail return -1 with the reason in os_errno.
 */
#include "pathsvc/os2/files.h"

#include "pathsvc/os2/attributes.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"
#include "pathsvc/door/process.h"

#include <cerrno>
#include <fcntl.h>
#include <string>

namespace tamble {

namespace {

// Must directly follow the failed host call, since another call could change errno before it is
// read.
int host_failure()
{
    os_errno = from_host_error(errno);
    return -1;
}

// Resolves both paths of a two-name operation, which must lie on one drive.
int resolve_pair(const char* from, const char* to, resolved_path& a, resolved_path& b)
{
    if (resolve(from, a) != 0 || resolve(to, b) != 0)
        return -1;
    // The drives are compared before the source is looked at, so a missing source on another drive
    // gives E_XDEV, not E_NOENT. Whether the target exists is left to the callers, which treat it
    // differently.
    if (a.drive != b.drive) {
        os_errno = E_XDEV;
        return -1;
    }
    if (!a.exists) {
        os_errno = E_NOENT;
        return -1;
    }
    return 0;
}

int fail_noent()
{
    os_errno = E_NOENT;
    return -1;
}

// The host calls that change names, keeping the name indexes true.
int unlink_name(const std::string& host)
{
    // Has to come before the unlink: it notes whether the index still matches the directory's time
    // stamps, which the unlink itself changes.
    index_change_begins(host);
    if (h_unlink(host.c_str()) != 0)
        return host_failure();
    index_name_removed(host);
    return 0;
}

int rename_name(const std::string& from, const std::string& to)
{
    index_change_begins(from);
    index_change_begins(to);
    if (h_rename(from.c_str(), to.c_str()) != 0)
        return host_failure();
    // Two names of one file: the system renames nothing and keeps both. The
    // old name must go all the same.
    struct stat a, b;
    // After an ordinary rename the old name is gone, so the first h_lstat fails and nothing is
    // unlinked.
    if (h_lstat(from.c_str(), &a) == 0 && h_lstat(to.c_str(), &b) == 0 && same_file(a, b) &&
        h_unlink(from.c_str()) != 0)
        return host_failure();
    // When both names lie in one directory, this call already takes over the new time stamps, and
    // the next one only inserts the name.
    index_name_removed(from);
    index_name_added(to);
    return 0;
}

// A read-only file or a directory is never replaced (E_ACCES).
bool cannot_be_replaced(const resolved_path& r)
{
    struct stat st;
    if (lstat_resolved(r, &st) == 0 && (read_only(r.host, st, r.drive) || S_ISDIR(st.st_mode))) {
        os_errno = E_ACCES;
        return true;
    }
    return false;
}

// Resolves a path that must name something, and says what it names.
int existing(const char* path, resolved_path& r, struct stat& st)
{
    if (resolve(path, r) != 0)
        return -1;
    // A name that vanished after it was resolved counts as missing too; any other lstat failure is
    // also reported as E_NOENT.
    if (!r.exists || lstat_resolved(r, &st) != 0)
        return fail_noent();
    return 0;
}

}  // namespace

int remove(const char* path)
{
    resolved_path r;
    struct stat st;
    if (existing(path, r, st) != 0)
        return -1;
    // The stat describes a link itself, not its target, so a link to a directory is not refused as
    // a directory.
    if (S_ISDIR(st.st_mode) || read_only(r.host, st, r.drive)) {
        os_errno = E_ACCES;
        return -1;
    }
    return unlink_name(r.host);
}

int rename(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    // The lookup disregards case, so renaming a.txt to A.TXT finds the old file as the target and
    // fails with E_EXIST.
    if (b.exists) {
        os_errno = E_EXIST;
        return -1;
    }
    return rename_name(a.host, b.host);
}

int replace_file(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists && cannot_be_replaced(b))
        return -1;
    // b.host carries the spelling found on disk: replacing LIST.TXT where list.txt is stored
    // leaves the name list.txt.
    return rename_name(a.host, b.host);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

file_kind kind_of(const char* path)
{
    resolved_path r;
    struct stat st;
    // A missing drive or directory, or a name too long to exist, means there is nothing there; for
    // other failures os_errno keeps what resolve set.
    if (resolve(path, r) != 0)
        return os_errno == E_NOENT || os_errno == E_NAMETOOLONG ? file_kind::missing : file_kind::unknown;
    if (!r.exists)
        return file_kind::missing;
    if (lstat_resolved(r, &st) != 0) {
        // The name can disappear between the resolution and this stat.
        if (errno == ENOENT)
            return file_kind::missing;
        os_errno = from_host_error(errno);
        return file_kind::unknown;
    }
    return kind_of_stat(st);
}

// Answers link only for a stat taken without following; one that followed the link describes the
// target.
file_kind kind_of_stat(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return file_kind::link;
    if (S_ISREG(st.st_mode))
        return file_kind::regular;
    if (S_ISDIR(st.st_mode))
        return file_kind::directory;
    if (S_ISFIFO(st.st_mode))
        return file_kind::pipe;
    return file_kind::other;
}

const char* kind_text(file_kind kind)
{
    switch (kind) {
    case file_kind::missing: return "No such file or directory";
    case file_kind::regular: return "is a plain file";
    case file_kind::directory: return "is a directory";
    case file_kind::link: return "is a symbolic link";
    case file_kind::pipe: return "is a named pipe";
    case file_kind::other: return "is a device or socket";
    // Reads os_errno now, not when the kind was determined, so ask for the text before another
    // call can fail.
    case file_kind::unknown: return error_text(os_errno);
    }
    return "";
}

// For a run as root, a link of user 1000 to a file of user 1000 is followed, but one to a file of
// root is not. A dangling link of another user fails h_stat and is not followed either.
bool link_followed(const std::string& host, const struct stat& link)
{
    if (!running_as_root() || link.st_uid == 0)
        return true;
    struct stat target;
    return h_stat(host.c_str(), &target) == 0 && target.st_uid == link.st_uid;
}

// False also covers a path that does not resolve, names nothing or is no link, so it does not show
// that the path exists.
bool link_not_followed(const char* path)
{
    resolved_path r;
    struct stat st;
    return resolve(path, r) == 0 && r.exists && lstat_resolved(r, &st) == 0 && S_ISLNK(st.st_mode) &&
           !link_followed(r.host, st);
}

}  // namespace tamble
