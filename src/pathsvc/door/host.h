// The narrow door to the host system. Every system call of the program goes
// through here, so that tests can make any chosen call fail on purpose (or
// run a hook just before it), read the calls back in order, and drive the
// clock. Results follow the host's conventions (-1 and the host errno);
// callers translate.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tamble {

// The kinds of call, each counted on its own and each able to fail. The
// list makes both the kinds and their names, so that neither can be
// added without the other.
#define TAMBLE_HOST_OPS(X)                                                                \
    X(open)      /* opening a file or a directory */                                      \
    X(read)      /* reading a file */                                                     \
    X(write)     /* writing a file */                                                     \
    X(fsync)     /* making a file's data or a directory's entries durable */              \
    X(close)     /* closing a descriptor */                                               \
    X(link)      /* making a second name */                                               \
    X(rename)    /* renaming a file, replacing another */                                 \
    X(remove)    /* removing a name */                                                    \
    X(stat)      /* asking what a name or descriptor holds */                             \
    X(lock)      /* taking an advisory lock */                                            \
    X(truncate)  /* cutting a file short */                                               \
    X(seek)      /* positioning a descriptor */                                           \
    X(list)      /* opening, reading and closing a directory to read its entries */       \
    X(keep)      /* giving a file an owner, permission bits and extended attributes */    \
    X(query)     /* asking a file system: its kind, attributes kept for a file */         \
    X(control)   /* changing how a descriptor waits or writes */                          \
    X(writeback) /* starting written data on its way to the medium */                     \
    X(locate)    /* the working directory, a directory with its links resolved or reached  \
                    in one step */                                                          \
    X(identity)  /* the user the process runs as */                                       \
    X(clock)     /* the time of day */                                                    \
    X(wait)      /* waiting a while */                                                    \
    X(signal)    /* arranging to hear of a request to stop */                             \
    X(terminal)  /* whether an output is a terminal */                                    \
    X(locale)    /* the character set of the user's locale */                              \
    X(lease)     /* taking, asking about and giving up a lease on a file */

enum class host_op {
#define TAMBLE_HOST_OP_ENUM(name) name,
    TAMBLE_HOST_OPS(TAMBLE_HOST_OP_ENUM)
#undef TAMBLE_HOST_OP_ENUM
    count
};

constexpr int host_op_count = static_cast<int>(host_op::count);

// The name of a kind of call as TAMBLE_FAULT and the call log spell it.
const char* host_op_name(host_op op);

// Makes calls of one kind fail with the host error `host_error`: the `nth`
// call from now on (1 for the next one), and with `sticky` every call after it
// too. host_fail_clear() ends all planned failures, hooks, the call log, a
// stand-in clock and a request to stop.
void host_fail(host_op op, int nth, int host_error, bool sticky = false);
void host_fail_clear();
// Number of calls of one kind made since the last host_fail_clear().
long host_calls(host_op op);
// Runs `hook` just before the `nth` call of a kind from now on, once.
void host_hook(host_op op, int nth, void (*hook)());
// Makes the host behave as a file system that keeps no second names of a
// file (links fail with EPERM), as FAT does; or as one that gives no leases
// (EINVAL), as network file systems do.
void host_no_links(bool on);
void host_no_leases(bool on);

// The call log: while it is on, every call that is counted is written down
// as its kind and what it was about ("fsync /srv/FILES/Tamble.$$$", "rename
// /a -> /b"), descriptors shown by the path they were opened with, names in
// an open directory by the directory's path and the name; a sync of a
// file's data alone (fdatasync) is marked ", data only".
void host_log_on(bool on);
std::vector<std::string> host_log_take();

// A stand-in clock for tests: the time of day is `start` and moves only
// when the program waits, by as long as it waits; waiting then takes no
// time. A null `start` gives the real clock back.
void host_clock_stand_in(const struct timespec* start);

// Reads planned failures from the environment variable TAMBLE_FAULT
// ("op:nth:errno[:sticky]"), a kill just before a call from TAMBLE_KILL
// ("op:nth"), TAMBLE_NO_LINKS and TAMBLE_NO_LEASES, for the fault campaigns
// run against the built program. Only builds with TAMBLE_FAULT_HOOKS honour
// them.
void host_fail_from_environment();

// A file-system name that stands for every drive's, for tests of what the
// program does on FAT and CDFS drives (TAMBLE_FS_NAME, test builds only); null.
const char* host_file_system_override();

int h_open(const char* path, int flags, mode_t mode = 0);
// The same for `name` in the open directory `dirfd` (AT_FDCWD: the working
// directory, and `name` a path): the calls that work inside a directory
// handle, so that nothing they do can land outside it.
int h_openat(int dirfd, const char* name, int flags, mode_t mode = 0);
// Opens a directory for reading its entries (or as a handle to work in),
// and closes it again: nothing written is lost when that close fails.
int h_open_dir(const char* path);
int h_open_dir_at(int dirfd, const char* name, bool follow = true);
// Opens the directory at the relative path `path` below `dirfd` as a handle
// to work in, in one step; with `follow` false, refused (ELOOP) when any
// component of `path` is a link, or when the kernel cannot tell (ENOSYS).
// A quicker first try at what a walk one component at a time opens: any
// failure means only that the walk must be made.
int h_open_dir_beneath(int dirfd, const char* path, bool follow);
int h_close_dir(int fd);
ssize_t h_read(int fd, void* buf, size_t n);
ssize_t h_pread(int fd, void* buf, size_t n, off_t off);
ssize_t h_write(int fd, const void* buf, size_t n);
// Makes a file's data durable (fdatasync: its length with it, not its times).
int h_fdatasync(int fd);
// Makes a file's data and everything the system keeps for it durable (fsync).
int h_fsync(int fd);
// Starts writing a range of a file to its medium without waiting; a hint only.
int h_start_writeback(int fd, off_t offset, off_t length);
int h_close(int fd);
int h_link(const char* from, const char* to);
int h_rename(const char* from, const char* to);
int h_unlink(const char* path);
// Renames `from` to `to` in the directory `dirfd`, replacing a file `to`.
int h_renameat(int dirfd, const char* from, const char* to);
// Makes `to` a second name of the file `from`, both in the directory `dirfd`.
int h_linkat(int dirfd, const char* from, const char* to);
int h_unlinkat(int dirfd, const char* name);

int h_stat(const char* path, struct stat* st);
int h_lstat(const char* path, struct stat* st);
int h_fstat(int fd, struct stat* st);
// What `name` in the open directory `dirfd` holds, following a link there or not.
int h_fstatat(int dirfd, const char* name, struct stat* st, bool follow);

// Takes an advisory lock without waiting (LOCK_SH or LOCK_EX); fails with
// EWOULDBLOCK when another open of the file holds a conflicting one.
int h_flock(int fd, int how);
// Lets reads and writes of a descriptor opened without blocking wait again.
int h_set_blocking(int fd);
// Makes every later write of a descriptor go to the end of its file.
int h_set_append(int fd);
int h_ftruncate(int fd, off_t length);
off_t h_lseek(int fd, off_t offset);
// Reads raw directory records (struct linux_dirent64) into `buf`.
long h_getdents(int fd, void* buf, size_t n);

int h_fchmod(int fd, mode_t mode);
// Sets a file's times of last access and modification.
int h_futimens(int fd, const struct timespec times[2]);
int h_fchown(int fd, uid_t uid, gid_t gid);
// A file's extended attributes: the names (NUL-separated), one value, and
// setting one value.
ssize_t h_flistxattr(int fd, char* names, size_t n);
ssize_t h_fgetxattr(int fd, const char* name, void* value, size_t n);
int h_fsetxattr(int fd, const char* name, const void* value, size_t n);
int h_fremovexattr(int fd, const char* name);

// The file-system type number of the file system that holds `path`.
int h_statfs_type(const char* path, long* type);
// Samba's user.DOSATTRIB of a file; the length of the value, or -1.
ssize_t h_dos_attrib(const char* path, bool follow, void* buf, size_t n);
// The same for `name` in the open directory `dirfd`, never following a link.
ssize_t h_dos_attrib_at(int dirfd, const char* name, void* buf, size_t n);
// The attribute bits that a FAT file system keeps for `name` in `dirfd`.
int h_fat_attributes(int dirfd, const char* name, uint32_t* attributes);

// The process's working directory, or null.
char* h_getcwd(char* buf, size_t n);
// The same directory with every link resolved, or false.
bool h_realpath(const char* path, char* resolved);
// The user id the process runs as; -1 when it cannot be told.
int h_effective_uid(uid_t* uid);
// The group the process runs as and the groups it is a member of besides.
int h_effective_groups(gid_t* gid, std::vector<gid_t>* others);
// Whether the process may make files in the open directory `dirfd`: write
// and search access as its effective ids give it. 1 yes, 0 no, -1 when it
// cannot be told.
int h_may_make_files_in(int dirfd);

// The time of day (or the stand-in clock's).
int h_now(struct timespec* now);
// Waits `ms` milliseconds (or moves the stand-in clock on by as much).
int h_wait(long ms);

// Arranges that SIGTERM, SIGINT and SIGHUP only note that a stop was asked
// for, which host_stop_signal() then tells (0: none).
int h_catch_stop_signals();
int host_stop_signal();

// Leases (fcntl F_SETLEASE): F_RDLCK can be had only while no one has the
// file open for writing, and is broken when someone opens it so; F_WRLCK
// only while no one else has it open at all, and is broken by any open; an
// opener waits until the holder gives the lease up (F_UNLCK). The signal
// that tells of a break does not end the run.
int h_set_lease(int fd, int type);
// The lease held on a descriptor: F_RDLCK, F_WRLCK, or F_UNLCK (none, or
// being broken); -1 on failure.
int h_lease_held(int fd);

// Whether a descriptor is a terminal: 1 yes, 0 no, -1 when it cannot be told.
int h_isatty(int fd);
// Whether the character set of the user's locale (from the environment) is
// UTF-8: 1 yes, 0 no, -1 when it cannot be told. Changes no locale setting
// of the process.
int h_locale_is_utf8();

}  // namespace tamble
