/*
 * Wraps host calls in a common sequence: note the call for the log, let a planned fault take its
 * place, then make the real call and pass on its result and errno. Noting comes first, so a call
 * made to fail is still logged. Path forms hand AT_FDCWD to the directory-relative forms and so go
 * through the sequence once. Many calls repeat themselves on EINTR, but the wait does not, since a
 * stop signal has to cut it short. The signal handler and host_stop_signal share one flag.
 */
#include "pathsvc/door/host.h"

#include "pathsvc/door/planning.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/msdos_fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef SYS_getxattrat
constexpr long getxattrat_call = SYS_getxattrat;
#else
// A kernel without the call answers ENOSYS, which h_dos_attrib_at takes as its cue to fall back.
constexpr long getxattrat_call = 464;  // the number the system calls added since 2019 share on every architecture
#endif

namespace tamble {

namespace {

// Holds the number of the last stop signal, 0 for none; volatile sig_atomic_t is a type that a
// signal handler may write.
volatile std::sig_atomic_t stop_requested = 0;

// The path a descriptor was opened with, for the call log.
std::string path_of(int fd)
{
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0)
        return "fd " + std::to_string(fd);
    // readlink adds no NUL, so the returned length bounds the string.
    return std::string(target, static_cast<size_t>(n));
}

void note(host_op op, const std::string& about)
{
    if (door::logging_calls())
        door::log_call(op, about);
}

// Asks whether the log is on before path_of spends a readlink. It must run ahead of the real call:
// path_of can change errno, and a closed descriptor has no path left to show.
void note_fd(host_op op, int fd)
{
    if (door::logging_calls())
        note(op, path_of(fd));
}

// A name in an open directory, for the call log.
std::string name_in(int dirfd, const char* name)
{
    if (dirfd == AT_FDCWD)
        return name;
    std::string dir = path_of(dirfd);
    // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    return dir + (dir == "/" ? "" : "/") + name;
}

void note_at(host_op op, int dirfd, const char* name)
{
    if (door::logging_calls())
        note(op, name_in(dirfd, name));
}

// Repeats a call for as long as it fails with EINTR. A short count is a success and is returned as
// it is.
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

namespace door {

// Forgets a noted signal but leaves the installed handlers in place.
void clear_stop_request() { stop_requested = 0; }

}  // namespace door

// Returns -1 from the enclosing function, so it fits only functions whose result can be -1. Those
// that return a pointer or a bool, or must still close a descriptor, spell the test out. It stands
// before the real call, so a planned failure leaves the host untouched.
#define FAIL_IF_PLANNED(op)                        \
    if (int e = door::planned_fault(op); e != 0) { \
        errno = e;                   \
        return -1;                   \
    }

int h_open(const char* path, int flags, mode_t mode) { return h_openat(AT_FDCWD, path, flags, mode); }

int h_openat(int dirfd, const char* name, int flags, mode_t mode)
{
    note_at(host_op::open, dirfd, name);
    FAIL_IF_PLANNED(host_op::open);
    return retry_interrupted([&] { return ::openat(dirfd, name, flags | O_CLOEXEC, mode); });
}

int h_open_dir(const char* path) { return h_open_dir_at(AT_FDCWD, path); }

int h_open_dir_at(int dirfd, const char* name, bool follow)
{
    note_at(host_op::list, dirfd, name);
    FAIL_IF_PLANNED(host_op::list);
    // O_NOFOLLOW refuses a link only as the last component of `name`; links earlier in a path are
    // still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    return retry_interrupted([&] { return ::openat(dirfd, name, flags); });
}

int h_close_dir(int fd)
{
    note_fd(host_op::list, fd);
    if (int e = door::planned_fault(host_op::list); e != 0) {
        ::close(fd);
        // Set after the close, which could overwrite errno.
        errno = e;
        return -1;
    }
    return ::close(fd);
}

ssize_t h_read(int fd, void* buf, size_t n)
{
    note_fd(host_op::read, fd);
    FAIL_IF_PLANNED(host_op::read);
    return retry_interrupted([&] { return ::read(fd, buf, n); });
}

ssize_t h_pread(int fd, void* buf, size_t n, off_t off)
{
    note_fd(host_op::read, fd);
    FAIL_IF_PLANNED(host_op::read);
    return retry_interrupted([&] { return ::pread(fd, buf, n, off); });
}

ssize_t h_write(int fd, const void* buf, size_t n)
{
    note_fd(host_op::write, fd);
    FAIL_IF_PLANNED(host_op::write);
    // One write may take fewer than `n` bytes; going on with the rest is up to the caller.
    return retry_interrupted([&] { return ::write(fd, buf, n); });
}

int h_fdatasync(int fd)
{
    if (door::logging_calls())
        note(host_op::fsync, path_of(fd) + ", data only");
    FAIL_IF_PLANNED(host_op::fsync);
    return retry_interrupted([&] { return ::fdatasync(fd); });
}

int h_fsync(int fd)
{
    note_fd(host_op::fsync, fd);
    FAIL_IF_PLANNED(host_op::fsync);
    return retry_interrupted([&] { return ::fsync(fd); });
}

int h_start_writeback(int fd, off_t offset, off_t length)
{
    note_fd(host_op::writeback, fd);
    FAIL_IF_PLANNED(host_op::writeback);
    // This flag alone starts the writing and does not wait for it, nor does it cover the file's
    // metadata, so it cannot stand in for h_fdatasync. A `length` of 0 means up to the end of the
    // file.
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int h_close(int fd)
{
    note_fd(host_op::close, fd);
    if (int e = door::planned_fault(host_op::close); e != 0) {
        ::close(fd);  // the descriptor is gone either way, as with a real failure
        errno = e;
        return -1;
    }
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit another file that was given the same number.
    return ::close(fd);
}

int h_link(const char* from, const char* to) { return h_linkat(AT_FDCWD, from, to); }

int h_rename(const char* from, const char* to) { return h_renameat(AT_FDCWD, from, to); }


int h_unlink(const char* path) { return h_unlinkat(AT_FDCWD, path); }

int h_renameat(int dirfd, const char* from, const char* to)
{
    if (door::logging_calls())
        note(host_op::rename, name_in(dirfd, from) + " -> " + name_in(dirfd, to));
    FAIL_IF_PLANNED(host_op::rename);
    return ::renameat(dirfd, from, dirfd, to);
}

int h_linkat(int dirfd, const char* from, const char* to)
{
    // Tested ahead of the log and the planned faults, so a link refused here shows up in neither.
    if (door::no_links()) {
        errno = EPERM;
        return -1;
    }
    if (door::logging_calls())
        note(host_op::link, name_in(dirfd, from) + " -> " + name_in(dirfd, to));
    FAIL_IF_PLANNED(host_op::link);
    // With flags 0, a `from` that is a symbolic link gets the second name itself, not its target.
    return ::linkat(dirfd, from, dirfd, to, 0);
}

int h_unlinkat(int dirfd, const char* name)
{
    note_at(host_op::remove, dirfd, name);
    FAIL_IF_PLANNED(host_op::remove);
    // With flags 0 this removes files and links but refuses directories.
    return ::unlinkat(dirfd, name, 0);
}

int h_stat(const char* path, struct stat* st) { return h_fstatat(AT_FDCWD, path, st, true); }

int h_lstat(const char* path, struct stat* st) { return h_fstatat(AT_FDCWD, path, st, false); }

int h_fstat(int fd, struct stat* st)
{
    note_fd(host_op::stat, fd);
    FAIL_IF_PLANNED(host_op::stat);
    return ::fstat(fd, st);
}

int h_fstatat(int dirfd, const char* name, struct stat* st, bool follow)
{
    note_at(host_op::stat, dirfd, name);
    FAIL_IF_PLANNED(host_op::stat);
    return ::fstatat(dirfd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

int h_flock(int fd, int how)
{
    note_fd(host_op::lock, fd);
    FAIL_IF_PLANNED(host_op::lock);
    return retry_interrupted([&] { return ::flock(fd, how | LOCK_NB); });
}

namespace {

// F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
// Clearing O_NONBLOCK, for example, leaves an O_APPEND as it was.
int change_status_flags(int fd, int set, int clear)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, (flags | set) & ~clear);
}

}  // namespace

int h_set_blocking(int fd)
{
    note_fd(host_op::control, fd);
    FAIL_IF_PLANNED(host_op::control);
    return change_status_flags(fd, 0, O_NONBLOCK);
}

int h_set_append(int fd)
{
    note_fd(host_op::control, fd);
    FAIL_IF_PLANNED(host_op::control);
    return change_status_flags(fd, O_APPEND, 0);
}

int h_ftruncate(int fd, off_t length)
{
    note_fd(host_op::truncate, fd);
    FAIL_IF_PLANNED(host_op::truncate);
    return retry_interrupted([&] { return ::ftruncate(fd, length); });
}

off_t h_lseek(int fd, off_t offset)
{
    note_fd(host_op::seek, fd);
    FAIL_IF_PLANNED(host_op::seek);
    return ::lseek(fd, offset, SEEK_SET);
}

long h_getdents(int fd, void* buf, size_t n)
{
    note_fd(host_op::list, fd);
    FAIL_IF_PLANNED(host_op::list);
    // Gives the number of bytes filled with records, 0 at the end of the directory. Each call goes
    // on from where the last one stopped.
    return ::syscall(SYS_getdents64, fd, buf, n);
}

int h_fchmod(int fd, mode_t mode)
{
    note_fd(host_op::keep, fd);
    FAIL_IF_PLANNED(host_op::keep);
    return ::fchmod(fd, mode);
}

int h_futimens(int fd, const struct timespec times[2])
{
    note_fd(host_op::keep, fd);
    FAIL_IF_PLANNED(host_op::keep);
    return ::futimens(fd, times);
}

int h_fchown(int fd, uid_t uid, gid_t gid)
{
    note_fd(host_op::keep, fd);
    FAIL_IF_PLANNED(host_op::keep);
    // A change of owner can clear the set-user-id and set-group-id bits, so a mode that has them
    // must be set after this.
    return ::fchown(fd, uid, gid);
}

ssize_t h_flistxattr(int fd, char* names, size_t n)
{
    note_fd(host_op::query, fd);
    FAIL_IF_PLANNED(host_op::query);
    return ::flistxattr(fd, names, n);
}

ssize_t h_fgetxattr(int fd, const char* name, void* value, size_t n)
{
    if (door::logging_calls())
        note(host_op::query, path_of(fd) + " " + name);
    FAIL_IF_PLANNED(host_op::query);
    return ::fgetxattr(fd, name, value, n);
}

int h_fsetxattr(int fd, const char* name, const void* value, size_t n)
{
    if (door::logging_calls())
        note(host_op::keep, path_of(fd) + " " + name);
    FAIL_IF_PLANNED(host_op::keep);
    // Flags 0 creates the attribute or replaces its value, whichever applies.
    return ::fsetxattr(fd, name, value, n, 0);
}

int h_fremovexattr(int fd, const char* name)
{
    if (door::logging_calls())
        note(host_op::keep, path_of(fd) + " -" + name);
    FAIL_IF_PLANNED(host_op::keep);
    return ::fremovexattr(fd, name);
}

int h_statfs_type(const char* path, long* type)
{
    note(host_op::query, path);
    FAIL_IF_PLANNED(host_op::query);
    struct statfs fs;
    if (::statfs(path, &fs) != 0)
        return -1;
    *type = static_cast<long>(fs.f_type);
    return 0;
}

ssize_t h_dos_attrib(const char* path, bool follow, void* buf, size_t n)
{
    note(host_op::query, path);
    FAIL_IF_PLANNED(host_op::query);
    // A value longer than `n` fails with ERANGE; it is not cut to fit.
    return follow ? ::getxattr(path, "user.DOSATTRIB", buf, n) : ::lgetxattr(path, "user.DOSATTRIB", buf, n);
}

ssize_t h_dos_attrib_at(int dirfd, const char* name, void* buf, size_t n)
{
    note_at(host_op::query, dirfd, name);
    FAIL_IF_PLANNED(host_op::query);
    if (dirfd == AT_FDCWD)
        return ::lgetxattr(name, "user.DOSATTRIB", buf, n);
    // An attribute of a name in a directory handle: getxattrat where the
    // kernel has it (6.13 on), else through the system's own link to the
    // handle, which reaches the very directory.
    struct {
        // The layout is the kernel's: the buffer address as a 64-bit integer whatever the pointer
        // size, then the size and flags. The structure's size goes along with the call.
        uint64_t value;
        uint32_t size;
        uint32_t flags;
    } args = {reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(n), 0};
    long got = ::syscall(getxattrat_call, dirfd, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &args, sizeof args);
    // Only ENOSYS leads on to the second way. Any other error, such as ENODATA for a file without
    // the attribute, is already the answer.
    if (got >= 0 || errno != ENOSYS)
        return got;
    char at[64];
    std::snprintf(at, sizeof at, "/proc/self/fd/%d/", dirfd);
    // For descriptor 5 and "A.TXT" this is "/proc/self/fd/5/A.TXT". The descriptor's link is
    // followed as a middle component, while lgetxattr leaves a link in the last one unfollowed.
    std::string path = std::string(at) + name;
    return ::lgetxattr(path.c_str(), "user.DOSATTRIB", buf, n);
}

int h_fat_attributes(int dirfd, const char* name, uint32_t* attributes)
{
    note_at(host_op::query, dirfd, name);
    FAIL_IF_PLANNED(host_op::query);
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, attributes);
    // Kept across the close, so that the caller sees the ioctl's error, for instance that of a
    // file system without these attributes.
    int e = errno;
    ::close(fd);
    errno = e;
    return r;
}

int h_open_dir_beneath(int dirfd, const char* path, bool follow)
{
    note_at(host_op::locate, dirfd, path);
    FAIL_IF_PLANNED(host_op::locate);
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    if (follow)
        return retry_interrupted([&] { return ::openat(dirfd, path, flags); });
    // Zeroed because openat2 refuses a stray mode or unknown bits with EINVAL.
    open_how how{};
    how.flags = flags;
    // Refuses a link in any component, where O_NOFOLLOW would look at the last one only.
    how.resolve = RESOLVE_NO_SYMLINKS;
    return retry_interrupted([&] { return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how)); });
}

char* h_getcwd(char* buf, size_t n)
{
    note(host_op::locate, ".");
    if (int e = door::planned_fault(host_op::locate); e != 0) {
        errno = e;
        return nullptr;
    }
    return ::getcwd(buf, n);
}

bool h_realpath(const char* path, char* resolved)
{
    note(host_op::locate, path);
    if (int e = door::planned_fault(host_op::locate); e != 0) {
        errno = e;
        return false;
    }
    // `resolved` must have room for PATH_MAX bytes, as realpath is given no size.
    return ::realpath(path, resolved) != nullptr;
}

int h_effective_uid(uid_t* uid)
{
    note(host_op::identity, "");
    FAIL_IF_PLANNED(host_op::identity);
    *uid = ::geteuid();
    // geteuid cannot fail, so -1 comes only from a planned fault.
    return 0;
}

int h_effective_groups(gid_t* gid, std::vector<gid_t>* others)
{
    note(host_op::identity, "groups");
    FAIL_IF_PLANNED(host_op::identity);
    *gid = ::getegid();
    // The first call, with size 0, only counts the groups. If the list grows before the second
    // call, that one fails; if it shrinks, the last resize drops the surplus.
    int n = ::getgroups(0, nullptr);
    if (n < 0)
        return -1;
    others->resize(static_cast<size_t>(n));
    n = ::getgroups(n, others->data());
    if (n < 0)
        return -1;
    others->resize(static_cast<size_t>(n));
    return 0;
}

int h_may_make_files_in(int dirfd)
{
    note_at(host_op::stat, dirfd, ".");
    FAIL_IF_PLANNED(host_op::stat);
    // Making a file takes both write and search permission on the directory. AT_EACCESS judges by
    // the effective ids, where the default would use the real ones.
    if (::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0)
        return 1;
    // These three errors are a plain no; another, such as EIO, leaves the question open and gives
    // -1.
    return errno == EACCES || errno == EROFS || errno == EPERM ? 0 : -1;
}

int h_now(struct timespec* now)
{
    note(host_op::clock, "");
    FAIL_IF_PLANNED(host_op::clock);
    if (door::clock_stood_in(*now))
        return 0;
    return ::clock_gettime(CLOCK_REALTIME, now);
}

int h_wait(long ms)
{
    note(host_op::wait, std::to_string(ms) + " ms");
    FAIL_IF_PLANNED(host_op::wait);
    if (door::clock_moved_on(ms))
        return 0;
    // 1500 ms becomes 1 s and 500,000,000 ns; the remainder keeps the nanoseconds below one
    // second, as nanosleep demands.
    struct timespec d = {ms / 1000, (ms % 1000) * 1000000L};
    // A request to stop ends the wait early; the caller looks for it.
    return ::nanosleep(&d, nullptr);
}

int h_set_lease(int fd, int type)
{
    if (door::no_leases()) {
        errno = EINVAL;
        return -1;
    }
    if (door::logging_calls())
        note(host_op::lease, path_of(fd) + (type == F_RDLCK ? " read" : type == F_WRLCK ? " write" : " none"));
    FAIL_IF_PLANNED(host_op::lease);
    // A break is told by SIGIO, whose default would end the process; the
    // run asks instead whether its lease still holds.
    static bool break_signal_ignored = false;
    // Done before the lease is taken, so that no break can meet the signal's default action.
    // Giving a lease up needs no such guard.
    if (!break_signal_ignored && type != F_UNLCK) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        if (::sigaction(SIGIO, &sa, nullptr) != 0)
            return -1;
        // Set only on success, so a failed attempt is made again with the next lease.
        break_signal_ignored = true;
    }
    return retry_interrupted([&] { return ::fcntl(fd, F_SETLEASE, type); });
}

int h_lease_held(int fd)
{
    if (door::no_leases())
        return F_UNLCK;
    note_fd(host_op::lease, fd);
    FAIL_IF_PLANNED(host_op::lease);
    // Compare the result with the F_ constants, not with zero: F_RDLCK may itself be 0.
    return ::fcntl(fd, F_GETLEASE);
}

namespace {

// Does nothing but store the number, which is allowed at any point a signal may strike. A later
// signal replaces an earlier one.
void note_stop_signal(int signal) { stop_requested = signal; }

}  // namespace

int h_catch_stop_signals()
{
    note(host_op::signal, "");
    FAIL_IF_PLANNED(host_op::signal);
    struct sigaction sa {};
    sa.sa_handler = note_stop_signal;
    sigemptyset(&sa.sa_mask);
    // Lets the kernel resume interrupted reads and writes; nanosleep is not resumed, so h_wait
    // still returns early.
    sa.sa_flags = SA_RESTART;
    // When one of them fails, handlers already installed stay.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(s, &sa, nullptr) != 0)
            return -1;
    return 0;
}

// Reading does not reset the flag, so the answer stays until the request is cleared.
int host_stop_signal() { return stop_requested; }

int h_isatty(int fd)
{
    note(host_op::terminal, std::to_string(fd));
    FAIL_IF_PLANNED(host_op::terminal);
    if (::isatty(fd) == 1)
        return 1;
    // isatty gives 0 both for "no" and for failure, and errno tells them apart: a bad descriptor
    // yields -1, a plain file 0.
    return errno == ENOTTY || errno == EINVAL ? 0 : -1;
}

int h_locale_is_utf8()
{
    note(host_op::locale, "");
    FAIL_IF_PLANNED(host_op::locale);
    // Asked of a locale object of its own, so that the process's locale, and
    // with it every other output, stays as it is.
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0))
        return 0;  // the environment names no locale this system has: the C locale's
    const char* codeset = ::nl_langinfo_l(CODESET, loc);
    // Compared before freelocale, since the string may belong to the locale object. Only these two
    // spellings count.
    int utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0) ? 1 : 0;
    ::freelocale(loc);
    return utf8;
}

}  // namespace tamble
