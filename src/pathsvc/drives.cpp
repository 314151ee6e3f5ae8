/*
 * Maps drive-letter paths to host paths through a table that drives_init() checks as a whole
 * before putting it in place. resolve() picks the drive, applies the path to that drive's current
 * directory, and looks for the names on disk, first as written and then through lookup() without
 * regard to case. The table, the current drive and the directory of each drive are shared state
 * without locking. Until drives_init() has succeeded the table is empty and no path resolves.
 */
#include "pathsvc/drives.h"

#include "pathsvc/errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble {

namespace {

// Letters are stored in upper case and occur once in the table. cwd holds the components below the
// root, so it is empty at the root itself.
struct drive_entry {
    char letter = 0;
    std::string root;  // host directory, no trailing "/" except for "/"
    std::string real;  // the same with links resolved, to place the working directory
    std::vector<std::string> cwd;
};

std::vector<drive_entry> drives;
char current = 'C';

// The match is exact, so callers pass an upper-case letter. The pointer aims into the vector and
// must not be kept across drives_init(), which replaces the table.
drive_entry* find_drive(char letter)
{
    for (auto& d : drives)
        if (d.letter == letter)
            return &d;
    return nullptr;
}

// Empty pieces are dropped: "/srv//a/" gives "srv" and "a", and "/" gives nothing.
std::vector<std::string> split_host(const std::string& path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string strip_trailing_slashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string join_host(const std::string& dir, const std::string& name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Finds `name` in host directory `dir`: exactly, or else without regard to
// case (the first in byte order). Returns 1 found, 0 missing, -1 error.
int lookup(const std::string& dir, const std::string& name, std::string& found)
{
    struct stat st;
    std::string exact = join_host(dir, name);
    if (::lstat(exact.c_str(), &st) == 0) {
        found = name;
        return 1;
    }
    // Only ENOENT leads on to the scan. After another error, such as a denied search, the name may
    // well exist and must not be reported missing.
    if (errno != ENOENT) {
        os_errno = from_host_error(errno);
        return -1;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        os_errno = from_host_error(errno);
        return -1;
    }
    bool have = false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        // readdir() promises no order, so the lowest name is kept to make the choice repeatable:
        // of "Readme" and "README" the latter wins, as 'E' sorts before 'e'.
        if (same_name(n, name) && (!have || n < found)) {
            found = n;
            have = true;
        }
    }
    ::closedir(d);
    return have ? 1 : 0;
}

bool is_dir_host(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

int compare_names(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 0x7F sort after ASCII whatever the sign of char.
        unsigned char x = static_cast<unsigned char>(fold(a[i]));
        unsigned char y = static_cast<unsigned char>(fold(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Names that differ only in case fall back to their raw bytes, so 0 means identical: "File"
    // sorts before "file", though same_name() takes them for equal.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

char designator_letter(const char* path)
{
    if (path == nullptr)
        return 0;
    char c = path[0];
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43). path[1] is read only when path[0] is a
    // letter, so an empty path is not read past its terminator.
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':')
        return static_cast<char>(c & ~0x20);
    return 0;
}

int drives_init(const char* table, const char* host_cwd, std::string& message)
{
    std::vector<drive_entry> parsed;
    std::string spec = table != nullptr ? table : "";
    if (spec.empty())
        spec = "C=/";
    size_t i = 0;
    while (i <= spec.size()) {
        size_t j = spec.find(';', i);
        if (j == std::string::npos)
            j = spec.size();
        std::string entry = spec.substr(i, j - i);
        i = j + 1;
        // Empty entries are skipped: "C=/;;D=/srv;" describes two drives, while ";" alone ends in
        // "no drive is given".
        if (entry.empty()) {
            if (j == spec.size())
                break;
            continue;
        }
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            message = "entry \"" + entry + "\" has no \"=\"";
            return -1;
        }
        std::string letter = entry.substr(0, eq);
        std::string dir = entry.substr(eq + 1);
        if (letter.size() != 1 || !((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z'))) {
            message = "\"" + letter + "\" is no drive letter A-Z";
            return -1;
        }
        drive_entry d;
        d.letter = static_cast<char>(letter[0] & ~0x20);
        for (auto& other : parsed)
            if (other.letter == d.letter) {
                message = std::string("drive ") + d.letter + " is given twice";
                return -1;
            }
        if (dir.empty() || dir[0] != '/') {
            message = std::string("drive ") + d.letter + ": \"" + dir + "\" is no absolute directory";
            return -1;
        }
        if (!is_dir_host(dir)) {
            message = std::string("drive ") + d.letter + ": directory \"" + dir + "\" does not exist";
            return -1;
        }
        d.root = strip_trailing_slashes(dir);
        char real[PATH_MAX];
        // getcwd() reports a path with its links resolved, so a root given through a link can
        // match it only in this form. If realpath() fails, the root as given is used.
        d.real = ::realpath(d.root.c_str(), real) != nullptr ? std::string(real) : d.root;
        parsed.push_back(d);
        if (j == spec.size())
            break;
    }
    if (parsed.empty()) {
        message = "no drive is given";
        return -1;
    }

    // The drive whose directory holds the working directory is current; the longest wins.
    char cur = parsed[0].letter;
    size_t best = 0;
    std::vector<std::string> cwd_parts;
    std::string wd = host_cwd != nullptr ? host_cwd : "";
    for (auto& d : parsed) {
        for (const std::string* root : {&d.real, &d.root}) {
            const std::string& r = *root;
            // The root must end at a "/" in the working directory, so /srv/data does not claim
            // /srv/database. With C=/ and D=/srv/data, the directory /srv/data/x scores 2 for C
            // and 10 for D, so D becomes current with "x" as its cwd. On a tie the earlier match
            // stays.
            bool inside = r == "/" ? !wd.empty() && wd[0] == '/'
                                   : wd.compare(0, r.size(), r) == 0 && (wd.size() == r.size() || wd[r.size()] == '/');
            if (inside && r.size() + 1 > best) {
                best = r.size() + 1;
                cur = d.letter;
                cwd_parts = split_host(wd.substr(r == "/" ? 0 : r.size()));
            }
        }
    }
    // No shared state changes before this point, so a rejected table leaves the former one in
    // force. cur was taken from parsed, so find_drive() finds it.
    drives = parsed;
    current = cur;
    find_drive(cur)->cwd = cwd_parts;
    return 0;
}

int drives_init_from_environment()
{
    std::string message;
    char wd[PATH_MAX];
    // When getcwd() fails, cwd is null and the first drive in the table becomes current at its
    // root.
    const char* cwd = ::getcwd(wd, sizeof wd);
    if (drives_init(std::getenv("TAMBLE_DRIVES"), cwd, message) != 0) {
        std::fprintf(stderr, "TAMBLE_DRIVES: %s\n", message.c_str());
        return -1;
    }
    return 0;
}

const std::string* drive_root(char letter)
{
    drive_entry* d = find_drive(letter);
    return d ? &d->root : nullptr;
}

char current_drive() { return current; }

bool set_current_drive(char letter)
{
    if (find_drive(letter) == nullptr)
        return false;
    current = letter;
    return true;
}

const std::vector<std::string>* drive_cwd(char letter)
{
    drive_entry* d = find_drive(letter);
    return d ? &d->cwd : nullptr;
}

void set_drive_cwd(char letter, const std::vector<std::string>& parts)
{
    if (drive_entry* d = find_drive(letter))
        d->cwd = parts;
}

int resolve(const char* path, resolved_path& out)
{
    char letter = designator_letter(path);
    const char* p = path;
    if (letter != 0)
        p += 2;
    else
        letter = current;
    drive_entry* d = find_drive(letter);
    if (d == nullptr) {
        os_errno = E_NOENT;
        return -1;
    }

    // Components as written, "." and ".." applied; ".." above the root is no way out.
    std::vector<std::string> parts;
    // Without a leading separator the path builds on the drive's own directory, even after a
    // designator: with D at a/b, "D:..\c" becomes a/c, while "D:\c" is just c.
    if (!is_separator(*p))
        parts = d->cwd;
    std::vector<std::string> written;
    std::string comp;
    for (const char* q = p;; ++q) {
        // The terminator counts as a separator, so the last component is handled too; doubled
        // separators give an empty one, which is dropped.
        if (*q == '\0' || is_separator(*q)) {
            if (comp == "..") {
                if (parts.empty()) {
                    os_errno = E_NOENT;
                    return -1;
                }
                parts.pop_back();
            } else if (!comp.empty() && comp != ".") {
                if (comp.size() > 255) {
                    os_errno = E_NAMETOOLONG;
                    return -1;
                }
                parts.push_back(comp);
            }
            comp.clear();
            if (*q == '\0')
                break;
        } else {
            comp += *q;
        }
    }

    // Fast path: the names as written exist on disk.
    std::string host = d->root;
    for (auto& c : parts)
        host = join_host(host, c);
    struct stat st;
    out.drive = letter;
    // lstat() does not follow a final link, so a dangling link counts as existing.
    if (::lstat(host.c_str(), &st) == 0) {
        out.parts = parts;
        out.host = host;
        out.exists = true;
        return 0;
    }

    // Otherwise component by component, without regard to case.
    std::string dir = d->root;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string found;
        int r = lookup(dir, parts[i], found);
        if (r < 0)
            return -1;
        bool last = i + 1 == parts.size();
        if (r == 0) {
            if (!last) {
                os_errno = E_NOENT;
                return -1;
            }
            found = parts[i];
        }
        // The spelling on disk replaces the written one, so the next lookup searches the real
        // directory and out.parts shows stored names. A missing last component keeps its written
        // form, ready to be created.
        parts[i] = found;
        std::string next = join_host(dir, found);
        if (!last && !is_dir_host(next)) {
            os_errno = E_NOENT;
            return -1;
        }
        if (last)
            out.exists = r == 1;
        dir = next;
    }
    if (parts.empty())
        out.exists = true;
    out.parts = parts;
    out.host = dir;
    return 0;
}

}  // namespace tamble
