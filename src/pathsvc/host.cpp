#include "pathsvc/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace tamble {

namespace {

struct planned_fault {
    long at = 0;  // call number that fails; 0: none
    int error = 0;
    bool sticky = false;
};

constexpr int op_count = static_cast<int>(host_op::count);
planned_fault faults[op_count];
long calls[op_count];
bool exchange_unsupported = false;  // as on a file system without an atomic exchange

// Counts the call and answers with the planned host error, or 0.
int fault(host_op op)
{
    int i = static_cast<int>(op);
    long n = ++calls[i];
    const planned_fault& f = faults[i];
    if (f.at != 0 && (n == f.at || (f.sticky && n > f.at)))
        return f.error;
    return 0;
}

}  // namespace

void host_fail(host_op op, int nth, int host_error, bool sticky)
{
    int i = static_cast<int>(op);
    faults[i].at = calls[i] + nth;
    faults[i].error = host_error;
    faults[i].sticky = sticky;
}

void host_fail_clear()
{
    for (int i = 0; i < op_count; ++i) {
        faults[i] = planned_fault{};
        calls[i] = 0;
    }
}

long host_calls(host_op op) { return calls[static_cast<int>(op)]; }

#ifdef TAMBLE_FAULT_HOOKS
namespace {

const char* const names[op_count] = {"open", "read", "write", "fsync", "close", "link", "rename", "remove"};

// Tells the campaign how many calls of each kind the run made.
void write_call_counts()
{
    const char* log = std::getenv("TAMBLE_FAULT_LOG");
    if (log == nullptr)
        return;
    if (std::FILE* f = std::fopen(log, "w")) {
        for (int i = 0; i < op_count; ++i)
            std::fprintf(f, "%s %ld\n", names[i], calls[i]);
        std::fclose(f);
    }
}

}  // namespace
#endif

void host_fail_from_environment()
{
#ifdef TAMBLE_FAULT_HOOKS
    std::atexit(write_call_counts);
    exchange_unsupported = std::getenv("TAMBLE_NO_EXCHANGE") != nullptr;
    const char* v = std::getenv("TAMBLE_FAULT");
    if (v == nullptr || *v == '\0')
        return;
    char name[16] = {};
    int nth = 0, err = 0, sticky = 0;
    if (std::sscanf(v, "%15[a-z]:%d:%d:%d", name, &nth, &err, &sticky) < 3)
        return;
    for (int i = 0; i < op_count; ++i)
        if (std::strcmp(names[i], name) == 0)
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

#define FAIL_IF_PLANNED(op)        \
    if (int e = fault(op); e != 0) { \
        errno = e;                 \
        return -1;                 \
    }

int h_open(const char* path, int flags, mode_t mode)
{
    FAIL_IF_PLANNED(host_op::open);
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t h_read(int fd, void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::read);
    ssize_t r;
    do
        r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t h_pread(int fd, void* buf, size_t n, off_t off)
{
    FAIL_IF_PLANNED(host_op::read);
    ssize_t r;
    do
        r = ::pread(fd, buf, n, off);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t h_write(int fd, const void* buf, size_t n)
{
    FAIL_IF_PLANNED(host_op::write);
    ssize_t r;
    do
        r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

int h_fsync(int fd)
{
    FAIL_IF_PLANNED(host_op::fsync);
    return ::fdatasync(fd);
}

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

}  // namespace tamble
