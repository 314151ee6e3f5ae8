/*
 * Passes file system calls on to the kernel through thin wrappers that leave the reason for a
 * failure in errno, which callers such as flush_out translate themselves. Wrappers that name a
 * host_op go through fault() first, which counts the call under that operation and may run a hook
 * or return a planned error in place of the real call. Plans and counts lie in arrays shared by
 * the whole program and indexed by host_op; host_fail and host_hook set plans relative to the
 * counts so far, and host_fail_clear resets both. With TAMBLE_FAULT_HOOKS defined, a plan can also
 * come from the environment.
 */
#include "pathsvc/host.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
// For C library headers that lack the flag; the value is the kernel's own.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace tamble {

namespace {

// Both call numbers are absolute, compared with the running count in calls, and a hook and an
// error may be planned for the same operation side by side.
struct planned_fault {
    long at = 0;  // call number that fails; 0: none
    int error = 0;
    bool sticky = false;
    long hook_at = 0;  // call number before which the hook runs; 0: none
    void (*hook)() = nullptr;
};

constexpr int op_count = static_cast<int>(host_op::count);
planned_fault faults[op_count];
long calls[op_count];
bool exchange_unsupported = false;  // as on a file system without an atomic exchange

// The position of a name must equal the value of its host_op. TAMBLE_FAULT is matched against
// these names too, so a new one must be lowercase letters, at most 15 of them.
const char* const op_names[op_count] = {"open", "read",     "write", "fsync", "close", "link", "rename", "remove",
                                        "stat", "lock", "truncate", "seek",  "list",  "keep", "query"};

// Counts the call, runs a hook planned for it, and answers with the planned
// host error, or 0.
int fault(host_op op)
{
    int i = static_cast<int>(op);
    // n stays this call's number even when the hook below makes calls of the same kind and moves
    // the count on.
    long n = ++calls[i];
    planned_fault& f = faults[i];
    if (f.hook != nullptr && n == f.hook_at) {
        void (*hook)() = f.hook;
        // Cleared before the hook runs, so that it fires once and may itself plan another hook.
        f.hook = nullptr;
        hook();
    }
    if (f.at != 0 && (n == f.at || (f.sticky && n > f.at)))
        return f.error;
    return 0;
}

// Repeats a call that a signal interrupted before it did anything. A planned EINTR is not
// repeated: fault() is asked outside this loop, so the caller sees it.
template <typename Call>
auto retry_interrupted(Call call)
{
    decltype(call()) r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

const char* host_op_name(host_op op) { return op_names[static_cast<int>(op)]; }

void host_fail(host_op op, int nth, int host_error, bool sticky)
{
    planned_fault& f = faults[static_cast<int>(op)];
    // With 7 calls made and nth 2, call 9 fails; if sticky, so do 10, 11 and on.
    f.at = calls[static_cast<int>(op)] + nth;
    f.error = host_error;
    f.sticky = sticky;
}

void host_hook(host_op op, int nth, void (*hook)())
{
    planned_fault& f = faults[static_cast<int>(op)];
    f.hook_at = calls[static_cast<int>(op)] + nth;
    f.hook = hook;
}

void host_fail_clear()
{
    for (int i = 0; i < op_count; ++i) {
        faults[i] = planned_fault{};
        calls[i] = 0;
    }
    exchange_unsupported = false;
}

long host_calls(host_op op) { return calls[static_cast<int>(op)]; }

void host_no_exchange(bool on) { exchange_unsupported = on; }

#ifdef TAMBLE_FAULT_HOOKS
namespace {

// Tells the campaign how many calls of each kind the run made.
void write_call_counts()
{
    const char* log = std::getenv("TAMBLE_FAULT_LOG");
    if (log == nullptr)
        return;
    if (std::FILE* f = std::fopen(log, "w")) {
        for (int i = 0; i < op_count; ++i)
            std::fprintf(f, "%s %ld\n", op_names[i], calls[i]);
        std::fclose(f);
    }
}

}  // namespace
#endif

void host_fail_from_environment()
{
#ifdef TAMBLE_FAULT_HOOKS
    // Runs on a normal exit only; a run ended by a signal or _exit leaves no log.
    std::atexit(write_call_counts);
    exchange_unsupported = std::getenv("TAMBLE_NO_EXCHANGE") != nullptr;
    const char* v = std::getenv("TAMBLE_FAULT");
    if (v == nullptr || *v == '\0')
        return;
    char name[16] = {};
    int nth = 0, err = 0, sticky = 0;
    // "write:3:28:1" makes the third write from here, and each one after it, fail with errno 28.
    // The last field may be left out and then counts as 0, one failure only; an unknown name plans
    // nothing.
    if (std::sscanf(v, "%15[a-z]:%d:%d:%d", name, &nth, &err, &sticky) < 3)
        return;
    for (int i = 0; i < op_count; ++i)
        if (std::strcmp(op_names[i], name) == 0)
            host_fail(static_cast<host_op>(i), nth, err, sticky != 0);
#endif
}

const char* host_file_system_override()
{
#ifdef TAMBLE_FAULT_HOOKS
    return std::getenv("TAMBLE_FS_NAME");
#else
    return nullptr;
#endif
}

// Returns from the wrapper itself, before the real call is made, so it fits only functions that
// report failure as -1 and hold nothing that must be released first.
#define FAIL_IF_PLANNED(op)          \
    if (int e = fault(op); e != 0) { \
        errno = e;                   \
        return -1;                   \
    }

int h_open(const char* path, int flags, mode_t mode)
{
    FAIL_IF_PLANNED(host_op::open);
    return retry_interrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

// Opening, reading and closing a directory share the list count: with two h_getdents calls
// between, the close is call 4.
int h_open_dir(const char* path)
{
    FAIL_IF_PLANNED(host_op::list);
    return retry_interrupted([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

int h_close_dir(int fd)
{
    if (int e = fault(host_op::list); e != 0) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = e;
        return -1;
    }
    return ::close(fd);
}

ssize_t h_read(int fd, void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::read);
    return retry_interrupted([&] { return ::read(fd, buf, n); });
}

ssize_t h_pread(int fd, void* buf, size_t n, off_t off)
{
    FAIL_IF_PLANNED(host_op::read);
    return retry_interrupted([&] { return ::pread(fd, buf, n, off); });
}

// May write fewer than n bytes, so callers loop as flush_out does. An interruption after some
// bytes returns their count, not -1, so the retry writes nothing twice.
ssize_t h_write(int fd, const void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::write);
    return retry_interrupted([&] { return ::write(fd, buf, n); });
}

int h_fdatasync(int fd)
{
    FAIL_IF_PLANNED(host_op::fsync);
    return ::fdatasync(fd);
}

// Starts the writing without waiting for it and drops the result. It makes nothing durable; that
// still takes a sync.
void h_start_writeback(int fd, off_t offset, off_t length)
{
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int h_close(int fd)
{
    if (int e = fault(host_op::close); e != 0) {
        ::close(fd);  // the descriptor is gone either way, as with a real failure
        errno = e;
        return -1;
    }
    // Not retried on EINTR: Linux has released the descriptor by then, and a second close could
    // hit a file opened since under the same number.
    return ::close(fd);
}

int h_link(const char* from, const char* to)
{
    FAIL_IF_PLANNED(host_op::link);
    return ::link(from, to);
}

int h_rename(const char* from, const char* to)
{
    FAIL_IF_PLANNED(host_op::rename);
    return ::rename(from, to);
}

int h_exchange(const char* a, const char* b)
{
    // Checked ahead of the fault plan, so a refused exchange does not count as a rename. EINVAL is
    // what the kernel gives where the file system cannot exchange.
    if (exchange_unsupported) {
        errno = EINVAL;
        return -1;
    }
    FAIL_IF_PLANNED(host_op::rename);
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE));
}

int h_unlink(const char* path)
{
    FAIL_IF_PLANNED(host_op::remove);
    return ::unlink(path);
}

int h_stat(const char* path, struct stat* st)
{
    FAIL_IF_PLANNED(host_op::stat);
    return ::stat(path, st);
}

int h_lstat(const char* path, struct stat* st)
{
    FAIL_IF_PLANNED(host_op::stat);
    return ::lstat(path, st);
}

int h_fstat(int fd, struct stat* st)
{
    FAIL_IF_PLANNED(host_op::stat);
    return ::fstat(fd, st);
}

int h_fstatat(int dirfd, const char* name, struct stat* st, bool follow)
{
    FAIL_IF_PLANNED(host_op::stat);
    return ::fstatat(dirfd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

// LOCK_NB is added to every request, so a lock held elsewhere fails at once with EWOULDBLOCK
// instead of waiting.
int h_flock(int fd, int how)
{
    FAIL_IF_PLANNED(host_op::lock);
    return retry_interrupted([&] { return ::flock(fd, how | LOCK_NB); });
}

// Reads the flags first so that the others, such as O_APPEND, survive. It is neither counted nor
// open to planned faults.
int h_set_blocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int h_ftruncate(int fd, off_t length)
{
    FAIL_IF_PLANNED(host_op::truncate);
    return retry_interrupted([&] { return ::ftruncate(fd, length); });
}

off_t h_lseek(int fd, off_t offset)
{
    FAIL_IF_PLANNED(host_op::seek);
    return ::lseek(fd, offset, SEEK_SET);
}

long h_getdents(int fd, void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::list);
    return ::syscall(SYS_getdents64, fd, buf, n);
}

int h_fchmod(int fd, mode_t mode)
{
    FAIL_IF_PLANNED(host_op::keep);
    return ::fchmod(fd, mode);
}

int h_fchown(int fd, uid_t uid, gid_t gid)
{
    FAIL_IF_PLANNED(host_op::keep);
    return ::fchown(fd, uid, gid);
}

// On failure type is left untouched.
int h_statfs_type(const char* path, long* type)
{
    FAIL_IF_PLANNED(host_op::query);
    struct statfs fs;
    if (::statfs(path, &fs) != 0)
        return -1;
    *type = static_cast<long>(fs.f_type);
    return 0;
}

ssize_t h_dos_attrib(const char* path, bool follow, void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::query);
    return follow ? ::getxattr(path, "user.DOSATTRIB", buf, n) : ::lgetxattr(path, "user.DOSATTRIB", buf, n);
}

int h_fat_attributes(int dirfd, const char* name, uint32_t* attributes)
{
    FAIL_IF_PLANNED(host_op::query);
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; O_NOFOLLOW makes a
    // symbolic link fail instead of answering for its target.
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attributes);
    // Kept across the close, so the caller sees why the ioctl failed.
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

char* h_getcwd(char* buf, size_t n) { return ::getcwd(buf, n); }

bool h_realpath(const char* path, char* resolved) { return ::realpath(path, resolved) != nullptr; }

bool h_running_as_root() { return ::geteuid() == 0; }

uid_t h_effective_uid() { return ::geteuid(); }

}  // namespace tamble
