#include "pathsvc/files.h"

#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble {

namespace {

int host_failure()
{
    os_errno = from_host_error(errno);
    return -1;
}

bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0; }

// Resolves both paths of a two-name operation, which must lie on one drive.
int resolve_pair(const char* from, const char* to, resolved_path& a, resolved_path& b)
{
    if (resolve(from, a) != 0 || resolve(to, b) != 0)
        return -1;
    if (a.drive != b.drive) {
        os_errno = E_XDEV;
        return -1;
    }
    if (!a.exists) {
        os_errno = E_NOENT;
        return -1;
    }
    return 0;
}

}  // namespace

int remove(const char* path)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    struct stat st;
    if (!r.exists || ::lstat(r.host.c_str(), &st) != 0) {
        os_errno = E_NOENT;
        return -1;
    }
    if (S_ISDIR(st.st_mode) || read_only(st)) {
        os_errno = E_ACCES;
        return -1;
    }
    return h_unlink(r.host.c_str()) == 0 ? 0 : host_failure();
}

int rename(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists) {
        os_errno = E_EXIST;
        return -1;
    }
    return h_rename(a.host.c_str(), b.host.c_str()) == 0 ? 0 : host_failure();
}

int replace_file(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    struct stat st;
    if (b.exists && ::lstat(b.host.c_str(), &st) == 0 && (read_only(st) || S_ISDIR(st.st_mode))) {
        os_errno = E_ACCES;
        return -1;
    }
    return h_rename(a.host.c_str(), b.host.c_str()) == 0 ? 0 : host_failure();
}

int exchange_files(const char* a_path, const char* b_path)
{
    resolved_path a, b;
    if (resolve_pair(a_path, b_path, a, b) != 0)
        return -1;
    if (!b.exists) {
        os_errno = E_NOENT;
        return -1;
    }
    if (h_exchange(a.host.c_str(), b.host.c_str()) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        os_errno = E_INVAL;
        return -1;
    }
    return host_failure();
}

int link_file(const char* from, const char* to)
{
    resolved_path a, b;
    if (resolve_pair(from, to, a, b) != 0)
        return -1;
    if (b.exists) {
        os_errno = E_EXIST;
        return -1;
    }
    if (h_link(a.host.c_str(), b.host.c_str()) == 0)
        return 0;
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
        os_errno = E_INVAL;
        return -1;
    }
    return host_failure();
}

file_kind kind_of(const char* path)
{
    resolved_path r;
    struct stat st;
    if (resolve(path, r) != 0 || !r.exists || ::lstat(r.host.c_str(), &st) != 0)
        return file_kind::missing;
    if (S_ISLNK(st.st_mode))
        return file_kind::link;
    if (S_ISREG(st.st_mode))
        return file_kind::regular;
    if (S_ISDIR(st.st_mode))
        return file_kind::directory;
    return file_kind::other;
}

int sync_directory_of(const char* path)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    std::string dir = r.host.substr(0, r.host.find_last_of('/') + 1);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return host_failure();
    int rc = h_fsync(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return rc == 0 ? 0 : host_failure();
}

}  // namespace tamble
