// The narrow door to the host system. Every system call of the program that
// can change or read a file goes through here, so that tests can make a chosen
// call fail on purpose. Results follow the host's conventions (-1 and the
// host errno); callers translate.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace tamble {

enum class host_op { open, read, write, fsync, close, link, rename, remove, count };

// Makes calls of one kind fail with the host error `host_error`: the `nth`
// call from now on (1 for the next one), and with `sticky` every call after it
// too. host_fail_clear() ends all planned failures.
void host_fail(host_op op, int nth, int host_error, bool sticky = false);
void host_fail_clear();
// Number of calls of one kind made since the last host_fail_clear().
long host_calls(host_op op);

// Reads planned failures from the environment variable TAMBLE_FAULT
// ("op:nth:errno[:sticky]"), for the fault campaigns run against the built
// program. Only builds with TAMBLE_FAULT_HOOKS honour it.
void host_fail_from_environment();

// A file-system name that stands for every drive's, for tests of what the
// program does on FAT and CDFS drives (TAMBLE_FS_NAME, test builds only); null.
const char* host_file_system_override();

int h_open(const char* path, int flags, mode_t mode = 0);
ssize_t h_read(int fd, void* buf, size_t n);
ssize_t h_pread(int fd, void* buf, size_t n, off_t off);
ssize_t h_write(int fd, const void* buf, size_t n);
int h_fsync(int fd);
// Starts writing a range of a file to its medium without waiting; a hint only.
void h_start_writeback(int fd, off_t offset, off_t length);
int h_close(int fd);
int h_link(const char* from, const char* to);
int h_rename(const char* from, const char* to);
int h_exchange(const char* a, const char* b);
int h_unlink(const char* path);

}  // namespace tamble
