#include "pathsvc/os2/dirlist.h"

#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

namespace tamble {

namespace {

// The layout of one record that the system hands back (struct
// linux_dirent64): the program reads directories in large blocks itself,
// which is much faster on directories of many thousand entries than one
// call per entry.
constexpr size_t record_length_at = 16;  // unsigned 16-bit length of the whole record
constexpr size_t record_type_at = 18;    // one byte, the d_type
constexpr size_t record_name_at = 19;    // the NUL-terminated name

bool dot_or_dot_dot(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

}  // namespace

int read_directory(const std::string& host, std::vector<dir_entry>& out)
{
    return read_directory_at(AT_FDCWD, host.c_str(), out);
}

int read_directory_at(int dirfd, const char* name, std::vector<dir_entry>& out, bool follow)
{
    out.clear();
    int fd = h_open_dir_at(dirfd, name, follow);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || (!follow && errno == ELOOP))
            return -2;
        os_errno = from_host_error(errno);
        return -1;
    }
    alignas(8) static char block[64 * 1024];
    for (;;) {
        long n = h_getdents(fd, block, sizeof block);
        if (n == 0)
            return fd;
        if (n < 0) {
            os_errno = from_host_error(errno);
            h_close_dir(fd);
            out.clear();
            return -1;
        }
        for (long at = 0; at < n;) {
            const char* record = block + at;
            unsigned short length;
            std::memcpy(&length, record + record_length_at, sizeof length);
            const char* name = record + record_name_at;
            if (!dot_or_dot_dot(name))
                out.push_back(dir_entry{name, static_cast<unsigned char>(record[record_type_at])});
            at += length;
        }
    }
}

}  // namespace tamble
