#include "pathsvc/os2/dirsearch.h"

#include "pathsvc/os2/dirlist.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>

namespace tamble {

namespace {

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

}  // namespace

bool mask_matches(const char* mask, const std::string& name)
{
    if (std::strcmp(mask, "*.*") == 0)
        return true;
    return match_from(mask, name.data(), name.data() + name.size());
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
            return attributes_of(last.fd, name, dir + "/" + name, target, false, true) | A_SYSTEM;
        return A_SYSTEM;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return attributes_of(last.fd, name, dir + "/" + name, st, fat, false);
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
