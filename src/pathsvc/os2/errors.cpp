/*
 * Keeps one process-wide error number and gives it a text, with host errno values translated into
 * the same numbering. A failing operation stores the translated number in os_errno, and perror
 * prints whatever is stored when it is called, so it must run before a later failure overwrites
 * the number.
 */
#include "pathsvc/os2/errors.h"

#include <cerrno>
#include <cstdio>

namespace tamble {

int os_errno = 0;

const char* error_text(int number)
{
    switch (number) {
    case E_NOENT: return "No such file or directory";
    case E_IO: return "I/O error";
    case E_NOMEM: return "Not enough memory";
    case E_ACCES: return "Permission denied";
    case E_EXIST: return "File exists";
    case E_XDEV: return "Cross-device link";
    case E_NOTDIR: return "Not a directory";
    case E_INVAL: return "Invalid argument";
    case E_MFILE: return "Too many open files";
    case E_NOSPC: return "Disk full";
    case E_ROFS: return "Read-only file system";
    case E_NAMETOOLONG: return "File name too long";
    default: return "Unknown error";
    }
}

void perror(const char* prefix)
{
    // Output still buffered for stdout goes out first, so the message does not overtake it where
    // both streams share a terminal.
    std::fflush(stdout);
    if (prefix != nullptr && prefix[0] != '\0')
        std::fprintf(stderr, "%s: %s\n", prefix, error_text(os_errno));
    else
        std::fprintf(stderr, "%s\n", error_text(os_errno));
}

// Many host errors fold into one number, so the result cannot be turned back: ENOTDIR gives
// E_NOENT (2), not E_NOTDIR (20), and EISDIR gives E_ACCES (13).
int from_host_error(int e)
{
    switch (e) {
    case ENOENT: case ENOTDIR: case ELOOP: case ENXIO: case ENODEV: return E_NOENT;
    case EIO: return E_IO;
    case ENOMEM: return E_NOMEM;
    case EACCES: case EPERM: case EWOULDBLOCK: case EBUSY: case ETXTBSY: case EISDIR: return E_ACCES;
    case EEXIST: case ENOTEMPTY: return E_EXIST;
    case EXDEV: return E_XDEV;
    case EMFILE: case ENFILE: return E_MFILE;
    case ENOSPC: case EDQUOT: case EFBIG: return E_NOSPC;
    case EROFS: return E_ROFS;
    case ENAMETOOLONG: return E_NAMETOOLONG;
    default: return E_INVAL;
    }
}

}  // namespace tamble
