// The narrow door to the host system. Every system call of the program goes
// through here, so that tests can make any chosen call fail on purpose (or
// run a hook just before it). Results follow the host's conventions (-1 and
// the host errno); callers translate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace tamble {

// The kinds of call that can be made to fail, each counted on its own.
enum class host_op {
    open,      // opening a file or a directory
    read,      // reading a file
    write,     // writing a file
    fsync,     // making a file's data or a directory's entries durable
    close,     // closing a descriptor
    link,      // making a second name
    rename,    // renaming, replacing, exchanging two names
    remove,    // removing a name
    stat,      // asking what a name or descriptor holds
    lock,      // taking an advisory lock
    truncate,  // cutting a file short
    seek,      // positioning a descriptor
    list,      // opening, reading and closing a directory to read its entries
    keep,      // giving a file an owner and permission bits
    query,     // asking a file system: its kind, DOS attributes kept for a file
    count
};

// The name of a kind of call as TAMBLE_FAULT and the call log spell it.
const char* host_op_name(host_op op);

// Makes calls of one kind fail with the host error `host_error`: the `nth`
// call from now on (1 for the next one), and with `sticky` every call after it
// too. host_fail_clear() ends all planned failures and hooks.
void host_fail(host_op op, int nth, int host_error, bool sticky = false);
void host_fail_clear();
// Number of calls of one kind made since the last host_fail_clear().
long host_calls(host_op op);
// Runs `hook` just before the `nth` call of a kind from now on, once.
void host_hook(host_op op, int nth, void (*hook)());
// Makes the host behave as a file system that cannot exchange two names.
void host_no_exchange(bool on);

// Reads planned failures from the environment variable TAMBLE_FAULT
// ("op:nth:errno[:sticky]") and TAMBLE_NO_EXCHANGE, for the fault campaigns
// run against the built program. Only builds with TAMBLE_FAULT_HOOKS honour
// them.
void host_fail_from_environment();

// A file-system name that stands for every drive's, for tests of what the
// program does on FAT and CDFS drives (TAMBLE_FS_NAME, test builds only); null.
const char* host_file_system_override();

int h_open(const char* path, int flags, mode_t mode = 0);
// Opens a directory for reading its entries, and closes it again.
int h_open_dir(const char* path);
int h_close_dir(int fd);
ssize_t h_read(int fd, void* buf, size_t n);
ssize_t h_pread(int fd, void* buf, size_t n, off_t off);
ssize_t h_write(int fd, const void* buf, size_t n);
// Makes a file's data durable (fdatasync: its length with it, not its times).
int h_fdatasync(int fd);
// Starts writing a range of a file to its medium without waiting; a hint only.
void h_start_writeback(int fd, off_t offset, off_t length);
int h_close(int fd);
int h_link(const char* from, const char* to);
int h_rename(const char* from, const char* to);
int h_exchange(const char* a, const char* b);
int h_unlink(const char* path);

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
int h_ftruncate(int fd, off_t length);
off_t h_lseek(int fd, off_t offset);
// Reads raw directory records (struct linux_dirent64) into `buf`.
long h_getdents(int fd, void* buf, size_t n);

int h_fchmod(int fd, mode_t mode);
int h_fchown(int fd, uid_t uid, gid_t gid);

// The file-system type number of the file system that holds `path`.
int h_statfs_type(const char* path, long* type);
// Samba's user.DOSATTRIB of a file; the length of the value, or -1.
ssize_t h_dos_attrib(const char* path, bool follow, void* buf, size_t n);
// The attribute bits that a FAT file system keeps for `name` in `dirfd`.
int h_fat_attributes(int dirfd, const char* name, uint32_t* attributes);

// The process's working directory, or null.
char* h_getcwd(char* buf, size_t n);
// The same directory with every link resolved, or false.
bool h_realpath(const char* path, char* resolved);
// The process runs with the user id of root.
bool h_running_as_root();
uid_t h_effective_uid();

}  // namespace tamble
