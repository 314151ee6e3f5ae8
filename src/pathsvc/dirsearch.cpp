#include "pathsvc/dirsearch.h"

#include "pathsvc/dirlist.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>

namespace tamble {

namespace {

constexpr long msdos_magic = 0x4d44;
constexpr long iso9660_magic = 0x9660;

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
        if (*m != '?' && fold_case(*m) != fold_case(*n))
            return false;
        ++m;
        ++n;
    }
    return n == n_end;
}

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
int samba_attributes(const std::string& dir, const char* name, bool follow)
{
    unsigned char v[256];
    std::string path = dir + "/" + name;
    ssize_t n = h_dos_attrib(path.c_str(), follow, v, sizeof v);
    return n <= 0 ? -1 : parse_dos_attrib(v, static_cast<size_t>(n));
}

int fat_attributes(int dirfd, const char* name)
{
    uint32_t a = 0;
    return h_fat_attributes(dirfd, name, &a) == 0 ? static_cast<int>(a & dos_attribute_bits) : -1;
}

// The attribute byte of a directory (0x10), or of a regular file from its
// mode and name, unless the file system or Samba keeps DOS attributes for it.
unsigned char attributes_of(int dirfd, const std::string& dir, const char* name, const struct stat& st, bool fat,
                            bool follow)
{
    if (S_ISDIR(st.st_mode))
        return A_DIREC;
    unsigned char a = A_ARCH;
    if (is_read_only(st))
        a |= A_RDONLY;
    if (name[0] == '.')
        a |= A_HIDDEN;
    int dos = fat ? fat_attributes(dirfd, name) : -1;
    if (dos < 0)
        dos = samba_attributes(dir, name, follow);
    if (dos >= 0)
        a = static_cast<unsigned char>(dos);
    return a;
}

}  // namespace

int parse_dos_attrib(const unsigned char* v, size_t len)
{
    if (len >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        return parse_text_form(v, len);
    if (len == 0 || v[0] != '\0')
        return -1;
    return parse_binary_form(v, len);
}

bool mask_matches(const char* mask, const std::string& name)
{
    if (std::strcmp(mask, "*.*") == 0)
        return true;
    return match_from(mask, name.data(), name.data() + name.size());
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

namespace {

// The names of one directory, read once. Inside a search session the last
// listing serves the next search of the same directory (a tree reading
// searches every directory twice, for files and for subdirectories).
struct listing {
    std::string host;
    int fd = -1;
    std::vector<dir_entry> entries;
};

listing last;
bool session = false;
// The file-system name of each drive, asked once for the host directory
// the drive stands for (a new drive table asks again).
struct fs_name {
    std::string root;
    std::string name;
};
fs_name fs_names[26];

void drop_listing()
{
    if (last.fd >= 0)
        h_close_dir(last.fd);
    last = listing{};
}

// Reads the names of a directory; 1 read, 0 missing, -1 failure.
int read_listing(const resolved_path& r)
{
    if (session && last.fd >= 0 && last.host == r.host)
        return 1;
    drop_listing();
    int fd = read_directory(r.host, last.entries);
    if (fd == -2)
        return 0;
    if (fd < 0)
        return -1;
    last.host = r.host;
    last.fd = fd;
    return 1;
}

bool drive_is_fat(char letter)
{
    fs_name& known = fs_names[letter - 'A'];
    const std::string* root = drive_root(letter);
    if (root == nullptr)
        return false;
    if (known.name.empty() || known.root != *root) {
        known.root = *root;
        if (file_system_name(letter, known.name) != 0)
            known.name = "?";
    }
    return known.name == "FAT";
}

// The attribute byte of one entry, or -1 when it is gone meanwhile.
int entry_attributes(const dir_entry& e, const std::string& dir, bool fat, bool& link)
{
    // A directory is 0x10; its other attributes change nothing for the program.
    if (e.type == DT_DIR)
        return A_DIREC;
    const char* name = e.name.c_str();
    struct stat st;
    if (h_fstatat(last.fd, name, &st, false) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        link = true;
        struct stat target;
        if (h_fstatat(last.fd, name, &target, true) == 0 && (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)))
            return attributes_of(last.fd, dir, name, target, false, true) | A_SYSTEM;
        return A_SYSTEM;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return attributes_of(last.fd, dir, name, st, fat, false);
    return A_SYSTEM;  // pipes, sockets, devices
}

// Whether an entry whose kind the directory record gives can be passed over
// at once: what a search for directories only does not want.
bool surely_no_directory(const dir_entry& e) { return e.type != DT_DIR && e.type != DT_LNK && e.type != DT_UNKNOWN; }

}  // namespace

void search_session(bool on)
{
    session = on;
    if (!on)
        drop_listing();
}

namespace {

// The directory of a search pattern (with "." for none) and its mask.
void split_pattern(const char* pattern, std::string& dir, std::string& mask)
{
    std::string p = pattern;
    size_t cut = p.find_last_of("/\\:");
    dir = cut == std::string::npos ? "" : p.substr(0, cut + 1);
    mask = cut == std::string::npos ? p : p.substr(cut + 1);
    if (dir.empty() || (dir.size() == 2 && dir[1] == ':'))
        dir += ".";
}

// Whether an entry's attributes pass the selection: hidden, system and
// directory entries only when admitted, and every must-have bit present.
bool selected(unsigned char attr, unsigned selection)
{
    const unsigned must = (selection >> 8) & 0xFF;
    for (unsigned char bit : {A_DIREC, A_HIDDEN, A_SYSTEM})
        if ((attr & bit) != 0 && (selection & bit) == 0)
            return false;
    return (attr & must) == must;
}

}  // namespace

int find_entries(const char* pattern, unsigned selection, std::vector<found_entry>& out)
{
    out.clear();
    std::string dir, mask;
    split_pattern(pattern, dir, mask);
    resolved_path r;
    if (resolve(dir.c_str(), r) != 0)
        return os_errno == E_NOENT || os_errno == E_NAMETOOLONG ? 0 : -1;
    if (!r.exists || mask.empty())
        return 0;
    int got = read_listing(r);
    if (got <= 0)
        return got;
    const bool fat = drive_is_fat(r.drive);
    const bool only_dirs = (selection & must_have(A_DIREC)) != 0;
    for (const dir_entry& e : last.entries) {
        if ((only_dirs && surely_no_directory(e)) || ((selection & A_DIREC) == 0 && e.type == DT_DIR))
            continue;
        if (!mask_matches(mask.c_str(), e.name))
            continue;
        found_entry f;
        int attr = entry_attributes(e, r.host, fat, f.link);
        if (attr < 0 || !selected(static_cast<unsigned char>(attr), selection))
            continue;  // gone meanwhile, or not selected
        f.attr = static_cast<unsigned char>(attr);
        f.name = e.name;
        out.push_back(std::move(f));
    }
    if (!session)
        drop_listing();
    std::sort(out.begin(), out.end(),
              [](const found_entry& a, const found_entry& b) { return compare_names(a.name, b.name) < 0; });
    return 0;
}

}  // namespace tamble
