#include "pathsvc/files/shared_open.h"

#include "pathsvc/door/host.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/stream_state.h"
#include "pathsvc/os2/attributes.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/os2/nameindex.h"

#include <fcntl.h>
#include <sys/file.h>

namespace tamble {

using namespace streams;

namespace {

// How often an open is tried again when another program swaps the file
// between the open and the lock.
constexpr int swap_retries = 5;

// What an open is about: a name in an open directory, or a host path.
struct open_target {
    int dirfd = AT_FDCWD;
    std::string name;  // in `dirfd`; with AT_FDCWD the host path
    std::string host;  // the host path, for the name index
    char drive = 0;
    bool exists = false;
    struct stat st {};  // when it exists: what the name holds, a link not followed
};

int target_of_path(const char* path, open_target& t)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    t.name = r.host;
    t.host = r.host;
    t.drive = r.drive;
    t.exists = r.exists && lstat_resolved(r, &t.st) == 0;
    return 0;
}

int target_in(const folder& f, const std::string& name, open_target& t)
{
    t.dirfd = f.fd;
    t.name = name;
    t.host = folder_entry_host(f, name);
    t.drive = f.drive;
    t.exists = folder_stat(f, name, t.st) == 0;
    if (!t.exists && errno != ENOENT)
        return fail_with(from_host_error(errno));
    return 0;
}

// Whether the name still holds the open file, following a link at the name
// where the open did.
bool name_holds(int fd, const open_target& t, bool follow)
{
    struct stat a, b;
    int named = h_fstatat(t.dirfd, t.name.c_str(), &b, follow);
    return h_fstat(fd, &a) == 0 && named == 0 && same_file(a, b);
}

// The lock that a sharing value asks for: 0x10 keeps everyone out, 0x20 lets
// readers share with readers.
int lock_for(int shflag, char access)
{
    int share = shflag & sharing_bits;
    if (share == deny_read_write || (share == deny_write && access != 'r'))
        return LOCK_EX;
    return share == deny_write ? LOCK_SH : 0;
}

int open_failure(int e) { return fail_with(e == ELOOP ? E_ACCES : e == EEXIST ? E_EXIST : from_host_error(e)); }

// Opens the host file for the request; -1 with os_errno set. `readable`
// tells whether an appending open may inspect the file's last byte.
int open_host(const open_target& t, const open_request& rq, bool& readable)
{
    readable = rq.access == 'r';
    const char* name = t.name.c_str();
    if (rq.access == 'r') {
        if (!t.exists)
            return fail_with(E_NOENT);
        if (rq.follow && S_ISLNK(t.st.st_mode) && !link_followed(t.host, t.st))
            return fail_with(E_ACCES);  // no user may point a run as root at a file of another
        // What was checked is what is read: never a file that a link put in its place.
        const int flags = O_RDONLY | O_NONBLOCK | (rq.follow ? 0 : O_NOFOLLOW);
        int fd = rq.quiet ? h_openat(t.dirfd, name, flags | O_NOATIME) : -1;
        if (fd < 0 && (!rq.quiet || errno == EPERM))  // only the file's owner may keep its access time
            fd = h_openat(t.dirfd, name, flags);
        return fd >= 0 ? fd : open_failure(errno);
    }
    if (t.exists && rq.fresh)
        return fail_with(E_EXIST);
    if (t.exists && read_only_at(t.dirfd, name, t.st, t.drive))
        return fail_with(E_ACCES);  // read-only, for the root user too
    int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | (rq.access == 'a' ? O_APPEND : 0) | (rq.fresh ? O_EXCL : 0);
    // A new file is the process's own, and no one else's to open, until it
    // is complete; the caller gives it its final owner and permission bits.
    mode_t mode = rq.fresh ? 0600 : 0666;
    if (!t.exists)
        index_change_begins(t.host);
    int fd = -1;
    if (rq.access == 'a' && rq.text) {
        fd = h_openat(t.dirfd, name, O_RDWR | flags, mode);
        readable = fd >= 0;
        if (fd < 0 && errno != EACCES)
            return open_failure(errno);
    }
    if (fd < 0)
        fd = h_openat(t.dirfd, name, O_WRONLY | flags, mode);
    if (fd < 0)
        return open_failure(errno);
    if (!t.exists)
        index_name_added(t.host);
    return fd;
}

// Empties a file opened for writing, or cuts a final Ctrl-Z off one opened
// for appending in text mode. -1 with os_errno set.
int prepare_contents(int fd, const struct stat& fs, const open_request& rq, bool readable)
{
    if (!S_ISREG(fs.st_mode) || fs.st_size == 0)
        return 0;
    if (rq.access == 'w' && h_ftruncate(fd, 0) != 0)
        return fail_with(from_host_error(errno));
    if (rq.access == 'a' && rq.text && readable) {
        char last = 0;
        ssize_t got = h_pread(fd, &last, 1, fs.st_size - 1);
        if (got < 0 || (got == 1 && last == ctrl_z && h_ftruncate(fd, fs.st_size - 1) != 0))
            return fail_with(from_host_error(errno));
    }
    return 0;
}

enum class attempt { opened, failed, swapped };

// A file made afresh by a failing open, and still held by it, goes again.
void forget_fresh(const open_target& t, const open_request& rq)
{
    if (!rq.fresh)
        return;
    index_change_begins(t.host);
    if (h_unlinkat(t.dirfd, t.name.c_str()) == 0)
        index_name_removed(t.host);
}

// One try: open, lock, check that the name still holds the locked file, and
// only then change the file. Nothing is changed in a file held elsewhere.
attempt open_locked(const open_target& t, const open_request& rq, int shflag, int& fd_out, struct stat& fs)
{
    bool readable = false;
    int fd = open_host(t, rq, readable);
    if (fd < 0)
        return attempt::failed;
    if (int lock = lock_for(shflag, rq.access); lock != 0 && h_flock(fd, lock) != 0) {
        int e = errno;
        forget_fresh(t, rq);
        h_close(fd);
        os_errno = e == EWOULDBLOCK ? E_ACCES : from_host_error(e);
        return attempt::failed;
    }
    // Another program may have put a different file under the name between
    // the open and the lock: the lock must be on the file the name holds.
    if (!name_holds(fd, t, rq.follow)) {
        h_close(fd);
        return attempt::swapped;
    }
    int error = 0;
    if (h_fstat(fd, &fs) != 0)
        error = from_host_error(errno);
    else if (S_ISDIR(fs.st_mode))
        error = E_ACCES;
    else if (h_set_blocking(fd) != 0)
        error = from_host_error(errno);
    else if (prepare_contents(fd, fs, rq, readable) != 0)
        error = os_errno;
    if (error != 0) {
        forget_fresh(t, rq);
        h_close(fd);
        os_errno = error;
        return attempt::failed;
    }
    fd_out = fd;
    return attempt::opened;
}

// Opens a stream on what `find` says the name holds, trying again while
// another program swaps the file between the open and the lock.
template <typename Find>
tstream* open_stream(const char* mode, int shflag, Find find)
{
    int slot = free_slot();
    if (slot < 0) {
        os_errno = E_MFILE;
        return nullptr;
    }
    open_request rq;
    if (parse_mode(mode, rq) != 0)
        return nullptr;
    for (int tries = 0; tries < swap_retries; ++tries) {
        open_target t;
        if (find(t) != 0)
            return nullptr;
        int fd = -1;
        struct stat fs;
        attempt a = open_locked(t, rq, shflag, fd, fs);
        if (a == attempt::failed)
            return nullptr;
        if (a == attempt::swapped)
            continue;
        tstream* s = new tstream;
        s->fd = fd;
        s->slot = slot;
        s->text = rq.text;
        s->reading = rq.access == 'r';
        s->regular = S_ISREG(fs.st_mode);
        s->opened = fs;
        if (s->reading) {
            // A change within the same tick of the file system's clock would
            // leave the time stamps as they are now.
            nanoseconds now = time_now();
            const nanoseconds until = last_change(fs) + clock_tick;
            s->racy_until = now < 0 ? -1 : now < until ? until : 0;
        }
        s->buf = take_buffer();
        take_slot(slot);
        return s;
    }
    os_errno = E_ACCES;
    return nullptr;
}

}  // namespace

tstream* _fsopen(const char* path, const char* mode, int shflag)
{
    return open_stream(mode, shflag, [path](open_target& t) { return target_of_path(path, t); });
}

tstream* ts_open_in(const folder& f, const std::string& name, const char* mode, int shflag)
{
    return open_stream(mode, shflag, [&](open_target& t) { return target_in(f, name, t); });
}

}  // namespace tamble
