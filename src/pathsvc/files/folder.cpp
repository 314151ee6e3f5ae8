#include "pathsvc/files/folder.h"
#include "pathsvc/files/rights.h"

#include "pathsvc/os2/attributes.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/limits.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/door/process.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace tamble {

namespace {

int host_failure()
{
    os_errno = from_host_error(errno);
    return -1;
}

int close_keeping_errno(int fd)
{
    int e = errno;
    h_close_dir(fd);
    errno = e;
    return -1;
}

// Opens the directory `name` in the open directory `parent`. A link there is
// followed, in a run as root only when it is root's own or leads to a
// directory of its own owner: no user can send a run as root elsewhere by
// swapping a directory of theirs for a link. -1 (host errno), -2 refused.
int open_step(int parent, const std::string& name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;
    int fd = h_openat(parent, name.c_str(), flags | O_NOFOLLOW);
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    struct stat link;
    if (h_fstatat(parent, name.c_str(), &link, false) != 0)
        return -1;
    if (!S_ISLNK(link.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    fd = h_openat(parent, name.c_str(), flags);
    if (fd < 0 || link.st_uid == 0 || !running_as_root())
        return fd;
    // Asked of the directory that was opened, not of the name again.
    struct stat target;
    if (h_fstat(fd, &target) != 0)
        return close_keeping_errno(fd);
    if (target.st_uid != link.st_uid) {
        h_close_dir(fd);
        return -2;
    }
    return fd;
}

// Runs a change of the directory's names, keeping its name index true.
template <typename Change>
int changing(folder& f, std::initializer_list<const std::string*> names, Change change)
{
    for (const std::string* n : names)
        index_change_begins(folder_entry_host(f, *n));
    return change();
}

// A file system that sets no owner or bits of its own (FAT through FUSE)
// gives every file the same ones, or refuses to change them even to their
// maker: the lock file is then as open as everything else there. 0 then;
// -1 (host errno) for any other failure.
int opened_as_the_file_system_allows(int e)
{
    if (e == EPERM || set_by_the_file_system(e))
        return 0;
    errno = e;
    return -1;
}

// A lock file made by the run is opened to those who may make files in
// the directory as well: a run as root gives it to the directory's owner,
// and where the directory's group may write there, its group may open it.
// Whoever may only read the directory may not: no reader can hold the lock.
// Without it, their runs would wait for the maker's next. 0, or -1 (host
// errno).
int open_to_the_directorys_writers(const folder& f, int fd)
{
    struct stat dir, lock;
    mode_t dir_bits = 0;
    if (h_fstat(f.fd, &dir) != 0 || h_fstat(fd, &lock) != 0 || fd_effective_bits(f.fd, dir_bits) != 0)
        return -1;
    // An access list that the directory's default one gave the lock file
    // would let its named users, readers among them, open and hold it.
    if (fd_drop_access_list(fd) != 0)
        return opened_as_the_file_system_allows(errno);
    const bool group = (dir_bits & S_IWGRP) != 0;
    const uid_t owner = running_as_root() ? dir.st_uid : lock.st_uid;
    const gid_t gid = running_as_root() || group ? dir.st_gid : lock.st_gid;
    if ((owner != lock.st_uid || gid != lock.st_gid) && h_fchown(fd, owner, gid) != 0 && !group)
        return opened_as_the_file_system_allows(errno);  // (a group the run is no member of stays its own)
    if (group && (lock.st_mode & 0777) != 0660 && h_fchmod(fd, 0660) != 0)
        return opened_as_the_file_system_allows(errno);
    return 0;
}

}  // namespace

std::string folder_spelled(const folder& f, const std::string& name)
{
    return f.spelled + (!f.spelled.empty() && f.spelled.back() == '/' ? "" : "/") + name;
}

void folder_spell_without_links(folder& f)
{
    const std::string* root = drive_root(f.drive);
    char real_root[PATH_MAX], real_dir[PATH_MAX];
    if (root == nullptr || !h_realpath(root->c_str(), real_root) || !h_realpath(f.host.c_str(), real_dir))
        return;
    const std::string base = real_root, dir = real_dir;
    if (dir == base) {
        f.spelled = std::string(1, f.drive) + ":/";
    } else if (base == "/" && dir.size() > 1) {
        f.spelled = std::string(1, f.drive) + ":" + dir;
    } else if (dir.compare(0, base.size(), base) == 0 && dir.size() > base.size() && dir[base.size()] == '/') {
        f.spelled = std::string(1, f.drive) + ":" + dir.substr(base.size());
    }
}

bool folder_writable(const folder& f) { return h_may_make_files_in(f.fd) == 1; }

std::string folder_entry_host(const folder& f, const std::string& name)
{
    return f.host + (f.host == "/" ? "" : "/") + name;
}

parent_open folder_open_parent(const char* path, folder& f, std::string& name)
{
    folder_close(f);
    resolved_path r;
    if (resolve(path, r) != 0)
        return parent_open::failed;
    const std::string* root = drive_root(r.drive);
    if (root == nullptr) {
        os_errno = E_NOENT;
        return parent_open::failed;
    }
    // The drive's own directory is the operator's choice, links and all.
    int fd = h_open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0)
        return host_failure(), parent_open::failed;
    std::string host = *root;
    const size_t steps = r.parts.empty() ? 0 : r.parts.size() - 1;
    // Usually the whole way is opened in one step: a run of a user follows
    // every link on it, and a run as root takes this step only where no
    // component is a link. Otherwise, or on any failure, one component at a
    // time, which decides on each link and names what fails.
    bool one_step = false;
    if (steps > 0) {
        std::string rest = r.parts[0];
        for (size_t i = 1; i < steps; ++i)
            rest += "/" + r.parts[i];
        int dir = h_open_dir_beneath(fd, rest.c_str(), !running_as_root());
        if (dir >= 0) {
            h_close_dir(fd);
            fd = dir;
            host += (host == "/" ? "" : "/") + rest;
            one_step = true;
        }
    }
    for (size_t i = 0; i < steps && !one_step; ++i) {
        int next = open_step(fd, r.parts[i]);
        int e = errno;
        h_close_dir(fd);
        if (next == -2)
            return parent_open::link_not_followed;
        if (next < 0) {
            os_errno = from_host_error(e);
            return parent_open::failed;
        }
        fd = next;
        host += (host == "/" ? "" : "/") + r.parts[i];
    }
    f.fd = fd;
    f.drive = r.drive;
    f.host = host;
    f.spelled = std::string(1, r.drive) + ":/";
    for (size_t i = 0; i < steps; ++i)
        f.spelled += (i > 0 ? "/" : "") + r.parts[i];
    // A drive's root itself stands for its own entry ".".
    name = r.parts.empty() ? "." : r.parts.back();
    return parent_open::opened;
}

void folder_close(folder& f)
{
    if (f.fd >= 0) {
        folder_unlock(f);
        h_close_dir(f.fd);
    }
    f = folder{};
}

int folder_stat(const folder& f, const std::string& name, struct stat& st)
{
    return h_fstatat(f.fd, name.c_str(), &st, false);
}

file_kind folder_kind(const folder& f, const std::string& name)
{
    struct stat st;
    if (folder_stat(f, name, st) == 0)
        return kind_of_stat(st);
    if (errno == ENOENT)
        return file_kind::missing;
    os_errno = from_host_error(errno);
    return file_kind::unknown;
}

int folder_find(folder& f, const std::string& name, std::string& stored, struct stat& st, bool many)
{
    if (!many && folder_stat(f, name, st) == 0) {
        stored = name;
        return 1;
    }
    if (!many && errno != ENOENT)
        return host_failure();
    struct stat dir;
    if (h_fstat(f.fd, &dir) != 0)
        return host_failure();
    int found = find_name_without_case(f.host, dir, name, stored, f.fd);
    if (found != 1)
        return found;
    if (folder_stat(f, stored, st) == 0)
        return 1;
    return errno == ENOENT ? 0 : host_failure();  // gone meanwhile
}

int folder_find_all(folder& f, const std::string& name, std::vector<std::string>& stored)
{
    struct stat dir;
    if (h_fstat(f.fd, &dir) != 0)
        return host_failure();
    return find_names_without_case(f.host, dir, name, stored, f.fd);
}

int folder_find_all_afresh(folder& f, const std::string& name, std::vector<std::string>& stored)
{
    forget_name_indexes();
    return folder_find_all(f, name, stored);
}

bool folder_read_only(const folder& f, const std::string& name, const struct stat& st)
{
    return read_only_at(f.fd, name.c_str(), st, f.drive);
}

namespace {

// Opens the lock file `name`, made afresh when it is not there (`made`).
// -1 with the answer in `result` when it cannot be opened; -2 when it went
// between the two opens, to be tried again.
int open_lock_file(folder& f, const char* name, bool& made, lock_try& result, file_kind& kind)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
    const std::string host = folder_entry_host(f, name);
    index_change_begins(host);
    int fd = h_openat(f.fd, name, flags | O_CREAT | O_EXCL, 0600);
    made = fd >= 0;
    if (made)
        index_name_added(host);
    if (fd < 0 && errno == EEXIST)
        fd = h_openat(f.fd, name, flags);
    if (fd >= 0)
        return fd;
    int e = errno;
    const file_kind there = folder_kind(f, name);
    const bool exists = there != file_kind::missing && there != file_kind::unknown;
    if (!exists && e == ENOENT)
        return -2;
    if (exists && there != file_kind::regular)
        result = (kind = there, lock_try::in_the_way);
    else if (e == EACCES || e == EPERM || e == EROFS)
        result = exists && e != EROFS ? lock_try::foreign : lock_try::unwritable;
    else
        result = (os_errno = from_host_error(e), lock_try::failed);
    return -1;
}

// The note a lock file holds: a name, at most as long as the program's
// paths; anything else counts as none.
std::string note_in(int fd)
{
    char buf[path_buf];
    const ssize_t n = h_pread(fd, buf, sizeof buf, 0);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf) || std::memchr(buf, '\0', static_cast<size_t>(n)) != nullptr)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Gives up a lock file just opened; one this run made goes again.
void drop_lock_file(folder& f, const char* name, int fd, bool made)
{
    int e = errno;
    h_close(fd);
    if (made && h_unlinkat(f.fd, name) == 0)
        index_name_removed(folder_entry_host(f, name));
    errno = e;
}

}  // namespace

lock_try folder_try_lock(folder& f, const char* name, file_kind& kind)
{
    kind = file_kind::regular;
    if (f.lock_fd >= 0)
        return lock_try::taken;
    // A holder removes its lock file when it is done: a name that no longer
    // holds the file locked is tried again.
    for (int tries = 0; tries < 8; ++tries) {
        bool made = false;
        lock_try result = lock_try::failed;
        int fd = open_lock_file(f, name, made, result, kind);
        if (fd == -2)
            continue;
        if (fd < 0)
            return result;
        struct stat held, named;
        if (h_fstat(fd, &held) != 0) {
            drop_lock_file(f, name, fd, made);
            host_failure();
            return lock_try::failed;
        }
        // Removed by its holder between the open and now: tried again.
        if (S_ISREG(held.st_mode) && held.st_nlink == 0) {
            h_close(fd);
            continue;
        }
        // Only a file of its own: never a second name of another file.
        if (!S_ISREG(held.st_mode) || held.st_nlink != 1) {
            h_close(fd);
            kind = kind_of_stat(held);  // a plain file here: one with another name
            return lock_try::in_the_way;
        }
        if (h_flock(fd, LOCK_EX) != 0) {
            const bool taken_meanwhile = errno == EWOULDBLOCK;
            drop_lock_file(f, name, fd, made && !taken_meanwhile);
            if (taken_meanwhile)
                return lock_try::held;
            host_failure();
            return lock_try::failed;
        }
        if (h_fstatat(f.fd, name, &named, false) != 0 || !same_file(held, named)) {
            h_close(fd);
            continue;
        }
        f.lock_fault = 0;
        if (made && open_to_the_directorys_writers(f, fd) != 0)
            f.lock_fault = from_host_error(errno);
        f.lock_note_found = made ? std::string() : note_in(fd);
        f.lock_fd = fd;
        f.lock_name = name;
        return lock_try::taken;
    }
    os_errno = E_ACCES;
    return lock_try::held;
}

int folder_unlock(folder& f)
{
    if (f.lock_fd < 0)
        return 0;
    // The name goes while the lock is held: whoever opens it meanwhile finds
    // it no longer named, and tries again. A failure is told even when a
    // second try removes it.
    int failure = 0;
    const std::string host = folder_entry_host(f, f.lock_name);
    for (int tries = 0; tries < 2; ++tries) {
        struct stat held, named;
        if (h_fstat(f.lock_fd, &held) != 0 || h_fstatat(f.fd, f.lock_name.c_str(), &named, false) != 0) {
            if (errno == ENOENT)
                break;
            failure = failure != 0 ? failure : errno;
            continue;
        }
        if (!same_file(held, named))
            break;  // another's now: not this run's to remove
        index_change_begins(host);
        if (h_unlinkat(f.fd, f.lock_name.c_str()) == 0) {
            index_name_removed(host);
            break;
        }
        failure = failure != 0 ? failure : errno;
    }
    if (h_close(f.lock_fd) != 0 && failure == 0)
        failure = errno;
    f.lock_fd = -1;
    f.lock_name.clear();
    if (failure == 0)
        return 0;
    os_errno = from_host_error(failure);
    return -1;
}

bool folder_locked(const folder& f) { return f.lock_fd >= 0; }

int folder_lock_note(folder& f, const std::string& note)
{
    if (h_ftruncate(f.lock_fd, 0) != 0 || h_lseek(f.lock_fd, 0) != 0 ||
        h_write(f.lock_fd, note.data(), note.size()) != static_cast<ssize_t>(note.size()))
        return host_failure();
    return 0;
}

int folder_may_remove(const folder& f, const std::string& name)
{
    struct stat st;
    if (folder_stat(f, name, st) != 0)
        return host_failure();
    if (S_ISDIR(st.st_mode) || folder_read_only(f, name, st)) {
        os_errno = E_ACCES;
        return -1;
    }
    return 0;
}

int folder_remove(folder& f, const std::string& name)
{
    if (folder_may_remove(f, name) != 0)
        return -1;
    return folder_discard(f, name);
}

int folder_discard(folder& f, const std::string& name)
{
    return changing(f, {&name}, [&] {
        if (h_unlinkat(f.fd, name.c_str()) != 0)
            return host_failure();
        index_name_removed(folder_entry_host(f, name));
        return 0;
    });
}

int folder_replace(folder& f, const std::string& from, const std::string& to, bool kept_elsewhere)
{
    struct stat target;
    if (folder_stat(f, to, target) == 0 &&
        (S_ISDIR(target.st_mode) || (!kept_elsewhere && folder_read_only(f, to, target)))) {
        os_errno = E_ACCES;
        return -1;
    }
    return changing(f, {&from, &to}, [&] {
        struct stat before;
        // (Names that differ only in case on a file system that folds case
        // are one name: the rename changes its case.)
        bool one_file = !same_name(from.c_str(), to.c_str()) && folder_stat(f, from, before) == 0 &&
                        folder_stat(f, to, target) == 0 && before.st_dev == target.st_dev &&
                        before.st_ino == target.st_ino;
        if (h_renameat(f.fd, from.c_str(), to.c_str()) != 0)
            return host_failure();
        // Two names of one file: the system renames nothing and keeps both.
        // The old name must go all the same.
        if (one_file && h_unlinkat(f.fd, from.c_str()) != 0 && errno != ENOENT)
            return host_failure();
        index_name_removed(folder_entry_host(f, from));
        index_name_added(folder_entry_host(f, to));
        return 0;
    });
}

int folder_link(folder& f, const std::string& from, const std::string& to)
{
    return changing(f, {&to}, [&] {
        if (h_linkat(f.fd, from.c_str(), to.c_str()) == 0) {
            index_name_added(folder_entry_host(f, to));
            return 0;
        }
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
            os_errno = E_INVAL;
            return -1;
        }
        return host_failure();
    });
}

int folder_id(const folder& f, file_id& out)
{
    struct stat st;
    if (h_fstat(f.fd, &st) != 0)
        return host_failure();
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return 0;
}

int folder_sync(folder& f)
{
    if (h_fdatasync(f.fd) != 0)
        return host_failure();
    return 0;
}

}  // namespace tamble
