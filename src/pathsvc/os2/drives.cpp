#include "pathsvc/os2/drives.h"

#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace tamble {

namespace {

struct drive_entry {
    char letter = 0;
    std::string root;  // host directory, no trailing "/" except for "/"
    std::string real;  // the same with links resolved, to place the working directory
    std::vector<std::string> cwd;
    int cwd_error = 0;  // the current directory could not be read: why
};

std::vector<drive_entry> drives;
char current = 'C';

drive_entry* find_drive(char letter)
{
    for (auto& d : drives)
        if (d.letter == letter)
            return &d;
    return nullptr;
}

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
    if (h_lstat(join_host(dir, name).c_str(), &st) == 0) {
        found = name;
        return 1;
    }
    if (errno != ENOENT) {
        os_errno = from_host_error(errno);
        return -1;
    }
    return find_name_without_case(dir, name, found);
}

// One entry of the table, "L=HOSTDIR"; false with `message` set when malformed.
bool parse_entry(const std::string& entry, const std::vector<drive_entry>& parsed, drive_entry& d, std::string& message)
{
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
        message = "entry \"" + entry + "\" has no \"=\"";
        return false;
    }
    std::string letter = entry.substr(0, eq);
    std::string dir = entry.substr(eq + 1);
    if (letter.size() != 1 || !is_drive_letter(letter[0])) {
        message = "\"" + letter + "\" is no drive letter A-Z";
        return false;
    }
    d.letter = static_cast<char>(letter[0] & ~0x20);
    for (auto& other : parsed)
        if (other.letter == d.letter) {
            message = std::string("drive ") + d.letter + " is given twice";
            return false;
        }
    if (dir.empty() || dir[0] != '/') {
        message = std::string("drive ") + d.letter + ": \"" + dir + "\" is no absolute directory";
        return false;
    }
    struct stat st;
    if (h_stat(dir.c_str(), &st) != 0) {
        message = std::string("drive ") + d.letter + ": directory \"" + dir + "\"" +
                  (errno == ENOENT ? " does not exist" : std::string(": ") + error_text(from_host_error(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        message = std::string("drive ") + d.letter + ": \"" + dir + "\" is not a directory";
        return false;
    }
    d.root = strip_trailing_slashes(dir);
    char real[PATH_MAX];
    d.real = h_realpath(d.root.c_str(), real) ? std::string(real) : d.root;
    return true;
}

int parse_table(const char* table, std::vector<drive_entry>& parsed, std::string& message)
{
    std::string text = table != nullptr && table[0] != '\0' ? table : "C=/";
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find(';', i);
        if (j == std::string::npos)
            j = text.size();
        std::string entry = text.substr(i, j - i);
        i = j + 1;
        if (entry.empty())
            continue;
        drive_entry d;
        if (!parse_entry(entry, parsed, d, message))
            return -1;
        parsed.push_back(d);
    }
    if (parsed.empty()) {
        message = "no drive is given";
        return -1;
    }
    return 0;
}

// Whether host path `wd` lies in (or is) host directory `root`.
bool inside(const std::string& root, const std::string& wd)
{
    if (root == "/")
        return !wd.empty() && wd[0] == '/';
    return wd.compare(0, root.size(), root) == 0 && (wd.size() == root.size() || wd[root.size()] == '/');
}

}  // namespace

int drives_init(const char* table, const char* host_cwd, std::string& message, int cwd_error)
{
    std::vector<drive_entry> parsed;
    if (parse_table(table, parsed, message) != 0)
        return -1;

    // The drive whose directory holds the working directory is current; the longest wins.
    char cur = parsed[0].letter;
    size_t best = 0;
    std::vector<std::string> cwd_parts;
    std::string wd = host_cwd != nullptr ? host_cwd : "";
    for (auto& d : parsed) {
        for (const std::string* root : {&d.real, &d.root}) {
            if (inside(*root, wd) && root->size() + 1 > best) {
                best = root->size() + 1;
                cur = d.letter;
                cwd_parts = split_host(wd.substr(*root == "/" ? 0 : root->size()));
            }
        }
    }
    drives = parsed;
    current = cur;
    find_drive(cur)->cwd = cwd_parts;
    if (host_cwd == nullptr)
        find_drive(cur)->cwd_error = cwd_error != 0 ? cwd_error : E_NOENT;
    forget_name_indexes();
    return 0;
}

int drives_init_from_environment()
{
    std::string message;
    char wd[PATH_MAX];
    const char* cwd = h_getcwd(wd, sizeof wd);
    int cwd_error = cwd == nullptr ? (errno == ERANGE ? E_NAMETOOLONG : from_host_error(errno)) : 0;
    if (drives_init(std::getenv("TAMBLE_DRIVES"), cwd, message, cwd_error) != 0) {
        std::fprintf(stderr, "TAMBLE_DRIVES: %s\n", message.c_str());
        return -1;
    }
    return 0;
}

bool host_is_directory(const std::string& host)
{
    struct stat st;
    return h_stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    if (d == nullptr) {
        os_errno = E_NOENT;
        return nullptr;
    }
    if (d->cwd_error != 0) {
        os_errno = d->cwd_error;
        return nullptr;
    }
    return &d->cwd;
}

void set_drive_cwd(char letter, const std::vector<std::string>& parts)
{
    if (drive_entry* d = find_drive(letter)) {
        d->cwd = parts;
        d->cwd_error = 0;
    }
}

namespace {

// The components of `p` (after any designator) on top of `base`, "." and
// ".." applied; ".." above the root is no way out. -1 with os_errno.
int components_of(const char* p, std::vector<std::string>& parts)
{
    std::string comp;
    for (const char* q = p;; ++q) {
        if (*q != '\0' && !is_separator(*q)) {
            comp += *q;
            continue;
        }
        if (comp == "..") {
            if (parts.empty()) {
                os_errno = E_NOENT;
                return -1;
            }
            parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            if (comp.size() > longest_name) {
                os_errno = E_NAMETOOLONG;
                return -1;
            }
            parts.push_back(comp);
        }
        comp.clear();
        if (*q == '\0')
            return 0;
    }
}

// Finds the components one by one without regard to case; the last may be missing.
int resolve_each(const std::string& root, std::vector<std::string>& parts, resolved_path& out)
{
    std::string dir = root;
    out.exists = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string found;
        int r = lookup(dir, parts[i], found);
        if (r < 0)
            return -1;
        bool last = i + 1 == parts.size();
        if (r == 0 && !last) {
            os_errno = E_NOENT;
            return -1;
        }
        if (r == 1)
            parts[i] = found;
        std::string next = join_host(dir, parts[i]);
        if (!last && !host_is_directory(next)) {
            os_errno = E_NOENT;
            return -1;
        }
        if (last)
            out.exists = r == 1;
        dir = next;
    }
    out.host = dir;
    return 0;
}

}  // namespace

namespace {

// Usually the directory is there as written and only the last name differs
// in case, or is missing: one lookup in that directory. Returns 1 when that
// settled it, 0 when the components must be found one by one, -1 on failure.
int resolve_in_parent(const drive_entry& d, const std::string& host, std::vector<std::string>& parts,
                      resolved_path& out)
{
    if (parts.empty())
        return 0;
    bool below_root = parts.size() > 1 || d.root != "/";
    std::string dir = host.substr(0, host.size() - parts.back().size() - (below_root ? 1 : 0));
    struct stat st;
    if (h_stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    std::string found;
    int r = find_name_without_case(dir, st, parts.back(), found);
    if (r < 0)
        return -1;
    if (r == 1)
        parts.back() = found;
    out.exists = r == 1;
    out.host = join_host(dir, parts.back());
    return 1;
}

}  // namespace

namespace {

// Whether what a resolution found is surely no directory (a link is asked
// where it leads; what cannot be told counts as a directory).
bool names_no_directory(const resolved_path& r)
{
    struct stat st;
    if (!r.stat_known)
        return false;
    if (S_ISLNK(r.st.st_mode))
        return h_stat(r.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    return !S_ISDIR(r.st.st_mode);
}

}  // namespace

int lstat_resolved(const resolved_path& r, struct stat* st)
{
    if (r.stat_known) {
        *st = r.st;
        return 0;
    }
    return h_lstat(r.host.c_str(), st);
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
    std::vector<std::string> parts;
    if (!is_separator(*p)) {
        if (d->cwd_error != 0) {
            os_errno = d->cwd_error;
            return -1;
        }
        parts = d->cwd;
    }
    if (components_of(p, parts) != 0)
        return -1;
    out.drive = letter;

    // Fast path: the names as written exist on disk.
    std::string host = d->root;
    for (auto& c : parts)
        host = join_host(host, c);
    int settled = 0;
    if (h_lstat(host.c_str(), &out.st) == 0) {
        out.host = std::move(host);
        out.exists = true;
        out.stat_known = true;
        settled = 1;
    } else if (errno == ENOENT) {
        settled = resolve_in_parent(*d, host, parts, out);
    }
    if (settled < 0 || (settled == 0 && resolve_each(d->root, parts, out) != 0))
        return -1;
    // A separator after the last name asks for a directory: behind a file
    // name there is nothing.
    const size_t n = std::strlen(p);
    if (n > 0 && is_separator(p[n - 1]) && !parts.empty() && out.exists && names_no_directory(out)) {
        os_errno = E_NOENT;
        return -1;
    }
    out.parts = std::move(parts);
    return 0;
}

}  // namespace tamble
