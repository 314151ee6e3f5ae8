#include "pathsvc/os2/attributes.h"

#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"

#include <cstdint>
#include <fcntl.h>

namespace tamble {

namespace {

constexpr long msdos_magic = 0x4d44;
constexpr long iso9660_magic = 0x9660;

int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<unsigned char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The old text form, "0x20" and the like, up to its NUL or the value's end.
int parse_text_form(const unsigned char* v, size_t len)
{
    uint64_t value = 0;
    size_t i = 2;
    for (; i < len && v[i] != '\0'; ++i) {
        int d = hex_digit(v[i]);
        if (d < 0 || value > 0xFFFFFFFFu / 16)
            return -1;  // not a number, or more than 32 bits of one
        value = value * 16 + static_cast<unsigned>(d);
    }
    if (i == 2)
        return -1;
    return static_cast<int>(value & dos_attribute_bits);
}

// The binary form of Samba 4.11 and later: an empty text, then a version
// twice and the attribute words.
int parse_binary_form(const unsigned char* v, size_t len)
{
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
    constexpr unsigned attribute_valid = 0x1;
    if (version == 1)
        return static_cast<int>(first & dos_attribute_bits);
    if (version == 2 || version == 3)
        return static_cast<int>(second & dos_attribute_bits);
    if (version == 4 || version == 5)
        return (first & attribute_valid) != 0 ? static_cast<int>(second & dos_attribute_bits) : -1;
    return -1;
}

// DOS attribute bits kept by Samba and other DOS hosts in user.DOSATTRIB.
int samba_attributes(const std::string& host, bool follow)
{
    unsigned char v[256];
    ssize_t n = h_dos_attrib(host.c_str(), follow, v, sizeof v);
    return n <= 0 ? -1 : parse_dos_attrib(v, static_cast<size_t>(n));
}

// The same for a name in an open directory, never following a link.
int samba_attributes_at(int dirfd, const char* name)
{
    unsigned char v[256];
    ssize_t n = h_dos_attrib_at(dirfd, name, v, sizeof v);
    return n <= 0 ? -1 : parse_dos_attrib(v, static_cast<size_t>(n));
}

int fat_attributes(int dirfd, const char* name)
{
    uint32_t a = 0;
    return h_fat_attributes(dirfd, name, &a) == 0 ? static_cast<int>(a & dos_attribute_bits) : -1;
}

// The file-system name of each drive, asked once for the host directory
// the drive stands for (a new drive table asks again).
struct drive_fs {
    std::string root;  // empty: not asked yet
    bool fat = false;
};
drive_fs fs_of_drive[26];

bool owner_may_not_write(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

}  // namespace

int parse_dos_attrib(const unsigned char* v, size_t len)
{
    if (len >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        return parse_text_form(v, len);
    if (len == 0 || v[0] != '\0')
        return -1;
    return parse_binary_form(v, len);
}

int file_system_name(char letter, std::string& out)
{
    const std::string* root = drive_root(letter);
    if (const char* name = host_file_system_override(); name != nullptr && root != nullptr) {
        out = name;
        return 0;
    }
    long type = 0;
    if (root == nullptr || h_statfs_type(root->c_str(), &type) != 0) {
        os_errno = E_NOENT;
        return -1;
    }
    if (type == msdos_magic)
        out = "FAT";
    else if (type == iso9660_magic)
        out = "CDFS";
    else
        out = "HPFS";
    return 0;
}

bool drive_is_fat(char letter)
{
    if (!is_drive_letter(letter))
        return false;
    char upper = static_cast<char>(letter & ~0x20);
    drive_fs& known = fs_of_drive[upper - 'A'];
    const std::string* root = drive_root(upper);
    if (root == nullptr)
        return false;
    if (known.root != *root) {
        std::string name;
        known.root = *root;
        known.fat = file_system_name(upper, name) == 0 && name == "FAT";
    }
    return known.fat;
}

unsigned char attributes_of(int dirfd, const char* name, const std::string& host, const struct stat& st, bool fat,
                            bool follow)
{
    if (S_ISDIR(st.st_mode))
        return A_DIREC;
    unsigned char a = A_ARCH;
    if (owner_may_not_write(st))
        a |= A_RDONLY;
    if (host[host.find_last_of('/') + 1] == '.')
        a |= A_HIDDEN;
    int dos = fat ? fat_attributes(dirfd, name) : -1;
    if (dos < 0)
        dos = samba_attributes(host, follow);
    if (dos >= 0)
        a = static_cast<unsigned char>(dos);
    return a;
}

bool read_only(const std::string& host, const struct stat& st, char drive)
{
    if (!S_ISREG(st.st_mode))
        return false;
    return (attributes_of(AT_FDCWD, host.c_str(), host, st, drive_is_fat(drive), false) & A_RDONLY) != 0;
}

bool read_only_at(int dirfd, const char* name, const struct stat& st, char drive)
{
    if (!S_ISREG(st.st_mode))
        return false;
    int dos = drive_is_fat(drive) ? fat_attributes(dirfd, name) : -1;
    if (dos < 0)
        dos = samba_attributes_at(dirfd, name);
    return dos >= 0 ? (dos & A_RDONLY) != 0 : owner_may_not_write(st);
}

}  // namespace tamble
