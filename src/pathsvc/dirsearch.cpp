#include "pathsvc/dirsearch.h"

#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble {

namespace {

constexpr long msdos_magic = 0x4d44;
constexpr long iso9660_magic = 0x9660;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool match_from(const char* m, const char* n, const char* n_end)
{
    while (*m != '\0') {
        if (*m == '*') {
            while (*m == '*')
                ++m;
            if (*m == '\0')
                return true;
            for (const char* t = n; t <= n_end; ++t)
                if (match_from(m, t, n_end))
                    return true;
            return false;
        }
        if (n == n_end)
            return false;
        if (*m != '?' && fold(*m) != fold(*n))
            return false;
        ++m;
        ++n;
    }
    return n == n_end;
}

// DOS attribute bits kept by Samba and other DOS hosts in user.DOSATTRIB.
int samba_attributes(const std::string& dir, const char* name, bool follow)
{
    unsigned char v[256];
    ssize_t n;
    std::string path = dir + "/" + name;
    n = follow ? ::getxattr(path.c_str(), "user.DOSATTRIB", v, sizeof v)
               : ::lgetxattr(path.c_str(), "user.DOSATTRIB", v, sizeof v);
    if (n <= 0)
        return -1;
    size_t len = static_cast<size_t>(n);
    if (len >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        unsigned value = 0;
        size_t i = 2;
        for (; i < len && std::isxdigit(v[i]); ++i)
            value = value * 16 + static_cast<unsigned>(std::isdigit(v[i]) ? v[i] - '0' : (v[i] | 0x20) - 'a' + 10);
        if (i == 2)
            return -1;
        return static_cast<int>(value & 0x27);
    }
    if (v[0] != '\0')
        return -1;
    auto u16 = [&](size_t at) { return static_cast<unsigned>(v[at] | (v[at + 1] << 8)); };
    auto u32 = [&](size_t at) {
        return static_cast<unsigned>(v[at] | (v[at + 1] << 8) | (v[at + 2] << 16)) | (static_cast<unsigned>(v[at + 3]) << 24);
    };
    size_t at = 2;  // after the NUL, padded to an even offset
    if (at + 4 > len)
        return -1;
    unsigned version = u16(at);
    if (u16(at + 2) != version)
        return -1;
    at = (at + 4 + 3) & ~static_cast<size_t>(3);
    if (at + 8 > len)
        return -1;
    unsigned first = u32(at), second = u32(at + 4);
    if (version == 1)
        return static_cast<int>(first & 0x27);
    if (version == 2 || version == 3)
        return static_cast<int>(second & 0x27);
    if (version == 4 || version == 5)
        return (first & 0x1) != 0 ? static_cast<int>(second & 0x27) : -1;
    return -1;
}

int fat_attributes(int dirfd, const char* name)
{
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint32_t a = 0;
    int r = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &a);
    ::close(fd);
    return r == 0 ? static_cast<int>(a & 0x27) : -1;
}

// The attribute byte of a directory (0x10), or of a regular file from its
// mode and name, unless the file system or Samba keeps DOS attributes for it.
unsigned char attributes_of(int dirfd, const std::string& dir, const char* name, const struct stat& st, bool fat, bool follow)
{
    if (S_ISDIR(st.st_mode))
        return A_DIREC;
    unsigned char a = A_ARCH;
    if ((st.st_mode & S_IWUSR) == 0)
        a |= A_RDONLY;
    if (name[0] == '.')
        a |= A_HIDDEN;
    int dos = fat ? fat_attributes(dirfd, name) : -1;
    if (dos < 0)
        dos = samba_attributes(dir, name, follow);
    if (dos >= 0)
        a = static_cast<unsigned char>(dos & (A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH));
    return a;
}

}  // namespace

bool mask_matches(const char* mask, const std::string& name)
{
    if (std::strcmp(mask, "*.*") == 0)
        return true;
    return match_from(mask, name.data(), name.data() + name.size());
}

void map_lower(std::string& name)
{
    for (char& c : name)
        c = fold(c);
}

int file_system_name(char letter, std::string& out)
{
    const std::string* root = drive_root(letter);
    if (const char* name = host_file_system_override(); name != nullptr && root != nullptr) {
        out = name;
        return 0;
    }
    struct statfs fs;
    if (root == nullptr || ::statfs(root->c_str(), &fs) != 0) {
        os_errno = E_NOENT;
        return -1;
    }
    if (fs.f_type == msdos_magic)
        out = "FAT";
    else if (fs.f_type == iso9660_magic)
        out = "CDFS";
    else
        out = "HPFS";
    return 0;
}

namespace {

struct raw_entry {
    std::string name;
    unsigned char type;  // d_type
};

// The names of one directory, read once. Inside a search session the last
// listing serves the next search of the same directory (a tree reading
// searches every directory twice, for files and for subdirectories).
struct listing {
    std::string host;
    int fd = -1;
    char drive = 0;
    std::vector<raw_entry> entries;
};

listing last;
bool session = false;
std::string fs_names[26];  // per drive, asked once

void drop_listing()
{
    if (last.fd >= 0)
        ::close(last.fd);
    last = listing{};
}

// Reads the names of host directory `host`; 1 read, 0 missing, -1 failure.
int read_listing(const resolved_path& r)
{
    if (session && last.fd >= 0 && last.host == r.host)
        return 1;
    drop_listing();
    int fd = h_open(r.host.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        os_errno = from_host_error(errno);
        return -1;
    }
    last.host = r.host;
    last.fd = fd;
    last.drive = r.drive;
    alignas(8) static char buf[64 * 1024];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            os_errno = from_host_error(errno);
            drop_listing();
            return -1;
        }
        for (long at = 0; at < n;) {
            const char* name = buf + at + 19;
            unsigned short reclen;
            std::memcpy(&reclen, buf + at + 16, sizeof reclen);
            unsigned char type = static_cast<unsigned char>(buf[at + 18]);
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                last.entries.push_back(raw_entry{name, type});
            at += reclen;
        }
    }
    return 1;
}

bool drive_is_fat(char letter)
{
    std::string& name = fs_names[letter - 'A'];
    if (name.empty() && file_system_name(letter, name) != 0)
        name.push_back('?');
    return name == "FAT";
}

}  // namespace

void search_session(bool on)
{
    session = on;
    if (!on)
        drop_listing();
}

int find_entries(const char* pattern, unsigned selection, std::vector<found_entry>& out)
{
    out.clear();
    std::string p = pattern;
    size_t cut = p.find_last_of("/\\:");
    std::string dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    std::string mask = cut == std::string::npos ? p : p.substr(cut + 1);
    if (dir.empty() || (dir.size() == 2 && dir[1] == ':'))
        dir += ".";
    resolved_path r;
    if (resolve(dir.c_str(), r) != 0) {
        if (os_errno == E_NOENT || os_errno == E_NAMETOOLONG)
            return 0;
        return -1;
    }
    if (!r.exists || mask.empty())
        return 0;
    int got = read_listing(r);
    if (got <= 0)
        return got;
    const bool fat = drive_is_fat(r.drive);
    const unsigned must = (selection >> 8) & 0xFF;
    const int dirfd = last.fd;
    for (const raw_entry& e : last.entries) {
        const char* name = e.name.c_str();
        if ((must & A_DIREC) != 0 && e.type != DT_DIR && e.type != DT_LNK && e.type != DT_UNKNOWN)
            continue;
        if ((selection & A_DIREC) == 0 && e.type == DT_DIR)
            continue;
        if (!mask_matches(mask.c_str(), e.name))
            continue;
        found_entry f;
        f.name = e.name;
        if (e.type == DT_DIR) {
            // A directory is 0x10; its other attributes change nothing for the program.
            f.attr = A_DIREC;
        } else {
            struct stat st;
            if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone meanwhile
            if (S_ISLNK(st.st_mode)) {
                f.link = true;
                struct stat target;
                if (::fstatat(dirfd, name, &target, 0) == 0 && (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)))
                    f.attr = static_cast<unsigned char>(attributes_of(dirfd, r.host, name, target, false, true) | A_SYSTEM);
                else
                    f.attr = A_SYSTEM;
            } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
                f.attr = attributes_of(dirfd, r.host, name, st, fat, false);
            } else {
                f.attr = A_SYSTEM;  // pipes, sockets, devices
            }
        }
        if ((f.attr & A_DIREC) != 0 && (selection & A_DIREC) == 0)
            continue;
        if ((f.attr & A_HIDDEN) != 0 && (selection & A_HIDDEN) == 0)
            continue;
        if ((f.attr & A_SYSTEM) != 0 && (selection & A_SYSTEM) == 0)
            continue;
        if ((f.attr & must) != must)
            continue;
        out.push_back(std::move(f));
    }
    if (!session)
        drop_listing();
    std::sort(out.begin(), out.end(),
              [](const found_entry& a, const found_entry& b) { return compare_names(a.name, b.name) < 0; });
    return 0;
}

}  // namespace tamble
