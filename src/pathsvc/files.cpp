/*
 * Removes, renames, replaces, links and inspects files named by program paths. Paths become host
 * paths through resolve(), then come the checks on drive, existence and kind, and last the host
 * call; the int functions report failure as -1 with os_errno set. Removals and renames go through
 * unlink_name() and rename_name(), which tell the name indexes about the change.
 */
#include "pathsvc/files.h"

#include "pathsvc/attributes.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"
#include "pathsvc/nameindex.h"
#include "pathsvc/process.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/sysmacros.h>

namespace tamble {

namespace {

int host_failure()
{
    // Reads errno, so it has to come before any call that could overwrite it.
    os_errno = from_host_error(errno);
    return -1;
}

// Resolves both paths of a two-name operation, which must lie on one drive.
int resolve_pair(const char* from, const char* to, resolved_path& a, resolved_path& b)
{
    if (resolve(from, a) != 0 || resolve(to, b) != 0)
        return -1;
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

// Whether a process holds a lock on the file `st` describes, by the
// system's table of locks (/proc/locks: "1: FLOCK  ADVISORY  WRITE 4711
// 08:01:1234 0 EOF", the device as major:minor in hexadecimal): 1 yes, 0 no,
// -1 when the table cannot be read.
int lock_held(const struct stat& st)
{
    int fd = h_open("/proc/locks", O_RDONLY);
    if (fd < 0) {
        os_errno = E_ACCES;  // cannot tell: taken for held
        return -1;
    }
    std::string table;
    char buf[16384];
    for (;;) {
        ssize_t n = h_read(fd, buf, sizeof buf);
        if (n < 0) {
            h_close(fd);
            os_errno = E_ACCES;
            return -1;
        }
        if (n == 0)
            break;
        table.append(buf, static_cast<size_t>(n));
    }
    h_close(fd);
    char wanted[64];
    // The blanks on both sides make whole fields match: inode 1234 on device 8:1 is sought as "
    // 08:01:1234 ", which an entry for inode 12345 does not contain.
    std::snprintf(wanted, sizeof wanted, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    return table.find(wanted) != std::string::npos ? 1 : 0;
}


// The host calls that change names, keeping the name indexes true.
int unlink_name(const std::string& host)
{
    // The index hears that a change begins before the host call, but of the removal only once it
    // has worked, so a failed unlink is not recorded as one.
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
    // After an ordinary rename the first h_lstat() fails, as the old name is gone, and the unlink
    // is skipped.
    if (h_lstat(from.c_str(), &a) == 0 && h_lstat(to.c_str(), &b) == 0 && same_file(a, b) &&
        h_unlink(from.c_str()) != 0)
        return host_failure();
    index_name_removed(from);
    index_name_added(to);
    return 0;
}

// A read-only file or a directory is never replaced (13).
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
    if (S_ISDIR(st.st_mode) || read_only(r.host, st, r.drive)) {
        os_errno = E_ACCES;
        return -1;
    }
    return unlink_name(r.host);
}

// Unlike remove(), this does not check for read-only files or directories; whatever the host
// unlink refuses comes back as its error.
int discard(const char* path)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    if (!r.exists)
        return fail_noent();
    return unlink_name(r.host);
}

namespace {

// Removes the file at host path `host`, which `named` describes, unless a
// run holds it.
int remove_unheld_host(const std::string& host, struct stat& named)
{
    if (!S_ISREG(named.st_mode)) {
        os_errno = E_ACCES;
        return -1;
    }
    // Another run holds its work file locked for as long as it uses it.
    int fd = h_open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) {
        // Another user's, which this run may not open (a work file of a run
        // as root is its owner's alone): the system's table of locks tells
        // whether a run holds it.
        int held = lock_held(named);
        // Both "held" and "cannot tell" leave the file in place; for the latter lock_held() has
        // already set os_errno.
        if (held != 0)
            return held < 0 ? -1 : (os_errno = E_ACCES, -1);
        return unlink_name(host);
    }
    if (fd < 0)
        return host_failure();
    struct stat held;
    int rc = -1;
    // Lock first, then compare: the name may have passed to a new file since the open, and a lock
    // on the old file says nothing about that one. The unlink comes before h_close(), so the lock
    // is still held while the name goes.
    if (h_flock(fd, LOCK_EX) != 0)
        os_errno = errno == EWOULDBLOCK ? E_ACCES : from_host_error(errno);
    else if (h_fstat(fd, &held) != 0 || h_lstat(host.c_str(), &named) != 0 || !same_file(held, named))
        os_errno = E_ACCES;  // swapped meanwhile: someone else is busy with it
    else
        rc = unlink_name(host);
    int e = os_errno;
    // A failed close turns success into -1 although the name is already gone; an earlier error
    // takes precedence over it.
    if (h_close(fd) != 0 && rc == 0) {
        rc = -1;
        e = from_host_error(errno);
    }
    os_errno = e;
    return rc;
}

}  // namespace

int remove_unheld(const char* path)
{
    resolved_path r;
    struct stat named;
    if (existing(path, r, named) != 0)
        return -1;
    return remove_unheld_host(r.host, named);
}

// Returns 1 when removed, 0 when there was nothing to remove, and -1 on failure; a directory that
// does not resolve counts as nothing. `name` is appended as it stands, without a lookup that
// ignores case.
int remove_stale(const char* dir, const char* name)
{
    resolved_path r;
    if (resolve(dir, r) != 0 || !r.exists)
        return 0;
    std::string host = r.host + (r.host.back() == '/' ? "" : "/") + name;
    struct stat named;
    if (h_lstat(host.c_str(), &named) != 0)
        return errno == ENOENT ? 0 : host_failure();
    return remove_unheld_host(host, named) == 0 ? 1 : -1;
}

int rename(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists) {
        os_errno = E_EXIST;
        return -1;
    }
    return rename_name(a.host, b.host);
}

// b.host carries the spelling on disk, so replacing "README" by way of "readme" leaves the name
// "README".
int replace_file(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists && cannot_be_replaced(b))
        return -1;
    return rename_name(a.host, b.host);
}

int replace_file_as_written(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    const char* written = last_component(to);
    if (!b.exists || b.parts.empty() || b.parts.back() == written)
        return replace_file(from, to);
    if (cannot_be_replaced(b))
        return -1;
    // With "README" on disk and "Readme" written, /srv/README loses its last 6 characters and
    // becomes /srv/Readme. The new name is in place before the old one goes, so a failed rename
    // leaves the old file, and a failed unlink leaves both.
    std::string as_written = b.host.substr(0, b.host.size() - b.parts.back().size()) + written;
    if (rename_name(a.host, as_written) != 0)
        return -1;
    return unlink_name(b.host);
}

int exchange_files(const char* a_path, const char* b_path)
{
    resolved_path a, b;
    if (resolve_pair(a_path, b_path, a, b) != 0)
        return -1;
    if (!b.exists) {
        os_errno = E_NOENT;
        return -1;
    }
    // Both names exist before and after an exchange, so the name indexes are not told.
    if (h_exchange(a.host.c_str(), b.host.c_str()) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        os_errno = E_INVAL;
        return -1;
    }
    return host_failure();
}

int link_file(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists) {
        os_errno = E_EXIST;
        return -1;
    }
    index_change_begins(b.host);
    if (h_link(a.host.c_str(), b.host.c_str()) == 0) {
        index_name_added(b.host);
        return 0;
    }
    // Linux gives EPERM where the file system has no hard links, and EMLINK when the file can take
    // no more names; either way the caller sees E_INVAL.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
        os_errno = E_INVAL;
        return -1;
    }
    return host_failure();
}

// An inode number is unique only within its device, so both are compared.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int file_id_of(const char* path, file_id& out)
{
    resolved_path r;
    struct stat st;
    if (existing(path, r, st) != 0)
        return -1;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return 0;
}

file_kind kind_of(const char* path)
{
    resolved_path r;
    struct stat st;
    // A name too long to exist counts as missing. For `unknown`, os_errno holds the cause, and
    // kind_text() reads it later, so nothing may change it in between.
    if (resolve(path, r) != 0)
        return os_errno == E_NOENT || os_errno == E_NAMETOOLONG ? file_kind::missing : file_kind::unknown;
    if (!r.exists)
        return file_kind::missing;
    if (lstat_resolved(r, &st) != 0) {
        if (errno == ENOENT)
            return file_kind::missing;
        os_errno = from_host_error(errno);
        return file_kind::unknown;
    }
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
    case file_kind::unknown: return error_text(os_errno);
    }
    return "";
}

// Root follows a link only when link and target have the same owner: a link of user 1000 to a file
// of user 0 is refused, and so is a dangling one, as h_stat() fails. For other users the answer is
// yes without a look at the target.
bool link_followed(const std::string& host, const struct stat& link)
{
    if (!running_as_root())
        return true;
    struct stat target;
    return h_stat(host.c_str(), &target) == 0 && target.st_uid == link.st_uid;
}

bool link_not_followed(const char* path)
{
    resolved_path r;
    struct stat st;
    return resolve(path, r) == 0 && r.exists && lstat_resolved(r, &st) == 0 && S_ISLNK(st.st_mode) &&
           !link_followed(r.host, st);
}

int sync_directory_of(const char* path)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    // The slash is kept, so /srv/a gives /srv/, and /a gives / rather than an empty path.
    std::string dir = r.host.substr(0, r.host.find_last_of('/') + 1);
    int fd = h_open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return host_failure();
    int rc = h_fdatasync(fd);
    // host_failure() reads errno at the end, so the sync's error is saved before h_close() can
    // overwrite it; a close error counts only when the sync worked.
    int e = errno;
    if (h_close(fd) != 0 && rc == 0) {
        rc = -1;
        e = errno;
    }
    errno = e;
    return rc == 0 ? 0 : host_failure();
}

}  // namespace tamble
