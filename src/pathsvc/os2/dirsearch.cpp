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

// The attribute byte of one entry, or -1 when it is gone meanwhile.
int entry_attributes(const dir_listing& l, const dir_entry& e, bool& link)
{
    // A directory is 0x10; its other attributes change nothing for the program.
    if (e.type == DT_DIR)
        return A_DIREC;
    const char* name = e.name.c_str();
    struct stat st;
    if (h_fstatat(l.fd, name, &st, false) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        link = true;
        struct stat target;
        if (h_fstatat(l.fd, name, &target, true) == 0 && (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)))
            return attributes_of(l.fd, name, l.host + "/" + name, target, false, true) | A_SYSTEM;
        return A_SYSTEM;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return attributes_of(l.fd, name, l.host + "/" + name, st, l.fat, false);
    return A_SYSTEM;  // pipes, sockets, devices
}

// Whether an entry whose kind the directory record gives can be passed over
// at once: what a search for directories only does not want.
bool surely_no_directory(const dir_entry& e) { return e.type != DT_DIR && e.type != DT_LNK && e.type != DT_UNKNOWN; }

// Keeps what read_directory_at() gave: 1, 0 for a directory that is not
// there, -1 with os_errno.
int opened(int fd, dir_listing& l)
{
    if (fd == -2)
        return 0;
    if (fd < 0)
        return -1;
    l.fd = fd;
    return 1;
}

}  // namespace

int listing_open(const char* dir, dir_listing& l)
{
    listing_close(l);
    resolved_path r;
    if (resolve(dir, r) != 0)
        return os_errno == E_NOENT || os_errno == E_NAMETOOLONG ? 0 : -1;
    if (!r.exists)
        return 0;
    l.host = r.host;
    l.fat = drive_is_fat(r.drive);
    return opened(read_directory(r.host, l.entries), l);
}

int listing_open_below(const dir_listing& parent, const std::string& name, dir_listing& l)
{
    listing_close(l);
    l.host = parent.host + "/" + name;
    l.fat = parent.fat;
    return opened(read_directory_at(parent.fd, name.c_str(), l.entries, false), l);
}

void listing_close(dir_listing& l)
{
    if (l.fd >= 0)
        h_close_dir(l.fd);
    l = dir_listing{};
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

int listing_search(const dir_listing& l, const char* mask, unsigned selection, std::vector<found_entry>& out)
{
    out.clear();
    if (l.fd < 0 || *mask == '\0')
        return 0;
    const bool only_dirs = (selection & must_have(A_DIREC)) != 0;
    for (const dir_entry& e : l.entries) {
        if ((only_dirs && surely_no_directory(e)) || ((selection & A_DIREC) == 0 && e.type == DT_DIR))
            continue;
        if (!mask_matches(mask, e.name))
            continue;
        found_entry f;
        int attr = entry_attributes(l, e, f.link);
        if (attr < 0 || !selected(static_cast<unsigned char>(attr), selection))
            continue;  // gone meanwhile, or not selected
        f.attr = static_cast<unsigned char>(attr);
        f.name = e.name;
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(),
              [](const found_entry& a, const found_entry& b) { return compare_names(a.name, b.name) < 0; });
    return 0;
}

int find_entries(const char* pattern, unsigned selection, std::vector<found_entry>& out)
{
    out.clear();
    std::string dir, mask;
    split_pattern(pattern, dir, mask);
    if (mask.empty())
        return 0;
    dir_listing l;
    int got = listing_open(dir.c_str(), l);
    if (got <= 0)
        return got;
    listing_search(l, mask.c_str(), selection, out);
    listing_close(l);
    return 0;
}

}  // namespace tamble
