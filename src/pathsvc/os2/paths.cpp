#include "pathsvc/os2/paths.h"

#include "pathsvc/os2/attributes.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"

#include <cstring>
#include <string>

namespace tamble {

namespace {

// A path of more than one character ending in one separator that follows no
// separator or colon is used without it.
std::string drop_trailing_separator(const char* path, bool* dropped = nullptr)
{
    std::string p = path;
    size_t n = p.size();
    bool drop = n > 1 && is_separator(p[n - 1]) && !is_separator(p[n - 2]) && p[n - 2] != ':';
    if (drop)
        p.pop_back();
    if (dropped)
        *dropped = drop;
    return p;
}

// A path that begins with a separator, "pipe" in any case and another
// separator names a pipe of OS/2, never a file: it does not
// exist for the existence test.
bool names_a_pipe(const std::string& p)
{
    return p.size() >= 6 && is_separator(p[0]) && is_separator(p[5]) && same_name(std::string_view(p).substr(1, 4), "pipe");
}

}  // namespace

char _fngetdrive(const char* path) { return designator_letter(path); }

char _getdrive() { return current_drive(); }

int _chdrive(char letter)
{
    set_current_drive(static_cast<char>(letter & ~0x20));
    return 0;
}

int _getcwd1(char* buf, char letter)
{
    letter = static_cast<char>(letter & ~0x20);
    const auto* cwd = drive_cwd(letter);
    if (cwd == nullptr)
        return -1;  // no such drive, or its current directory is unknown
    std::string s;
    for (auto& c : *cwd) {
        s += '/';
        s += c;
    }
    if (s.empty())
        s.push_back('/');
    if (!path_fits(s.size())) {
        os_errno = E_NAMETOOLONG;
        return -1;
    }
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return 0;
}

char* getwd(char* buf)
{
    if (buf == nullptr) {
        os_errno = E_INVAL;
        return nullptr;
    }
    if (_getcwd1(buf, _getdrive()) != 0) {
        std::strncpy(buf, error_text(os_errno), longest_path);
        buf[longest_path] = '\0';
        return nullptr;
    }
    return buf;
}

int chdir(const char* path)
{
    std::string p = drop_trailing_separator(path);
    resolved_path r;
    if (resolve(p.c_str(), r) != 0)
        return -1;
    if (!r.exists || !host_is_directory(r.host)) {
        os_errno = E_NOENT;
        return -1;
    }
    set_drive_cwd(r.drive, r.parts);
    return 0;
}

int _chdir2(const char* path)
{
    char before = _getdrive();
    char letter = designator_letter(path);
    if (letter != 0)
        _chdrive(letter);
    if (chdir(path) != 0) {
        _chdrive(before);
        return -1;
    }
    return 0;
}

int access(const char* path, int mode)
{
    bool dropped = false;
    std::string p = drop_trailing_separator(path, &dropped);
    if (names_a_pipe(p)) {
        os_errno = E_NOENT;
        return -1;
    }
    resolved_path r;
    if (resolve(p.c_str(), r) != 0)
        return -1;
    struct stat st;
    if (!r.exists) {
        os_errno = E_NOENT;
        return -1;
    }
    if (h_stat(r.host.c_str(), &st) != 0) {
        os_errno = from_host_error(errno);  // a link that leads nowhere is missing too
        return -1;
    }
    if (dropped && !S_ISDIR(st.st_mode)) {
        os_errno = E_NOTDIR;
        return -1;
    }
    if ((mode & access_write) != 0 && read_only(r.host, st, r.drive)) {
        os_errno = E_ACCES;
        return -1;
    }
    return 0;
}

int make_directory_prefix(char* dir)
{
    size_t len = std::strlen(dir);
    if (len > 0 && dir[len - 1] == '/')
        return 0;
    if (!path_fits(len + 1)) {
        os_errno = E_NAMETOOLONG;
        return -1;
    }
    dir[len] = '/';
    dir[len + 1] = '\0';
    return 0;
}

void _remext(char* path)
{
    char* component = path;
    char* dot = nullptr;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') {
            component = p + 1;
            dot = nullptr;
        } else if (*p == '.' && p != component) {
            dot = p;
        }
    }
    if (dot != nullptr)
        *dot = '\0';
}

namespace {

// The longest part of a path behind its drive designator that a split takes.
constexpr size_t longest_rest = 258;

// The drive of a path and the rest behind its designator.
void drive_and_rest(const char* src, char& letter, std::string& rest)
{
    letter = designator_letter(src);
    if (letter != 0) {
        rest.assign(src + 2);
        if (rest.empty())
            rest.assign(1, '.');
    } else {
        letter = _getdrive();
        rest = src;
    }
}

std::string on_drive(char letter, const std::string& rest) { return std::string(1, letter) + ":" + rest; }

// Makes the directory that the path names, or else the
// directory part before its last separator, the drive's current directory.
// `name` becomes "*.*" for a directory, else the last component. -1 with
// os_errno set when neither can be entered.
int enter_directory_part(char letter, std::string rest, std::string& name)
{
    name = "*.*";
    int before = os_errno;
    if (chdir(on_drive(letter, rest).c_str()) == 0)
        return 0;
    os_errno = before;
    size_t sep = rest.find_last_of("/\\");
    if (sep == std::string::npos) {
        name = rest;
        rest.assign(1, '.');
    } else {
        if (sep + 1 < rest.size())
            name = rest.substr(sep + 1);
        rest = sep == 0 ? rest.substr(0, 1) : rest.substr(0, sep);
    }
    return chdir(on_drive(letter, rest).c_str());
}

// The drive's current directory as an absolute directory.
int absolute_directory(char letter, std::string& dir)
{
    char now[path_buf];
    if (_getcwd1(now, letter) != 0)
        return -1;
    dir = on_drive(letter, now);
    if (dir.size() > 3 && is_separator(dir.back()))
        dir.pop_back();
    return 0;
}

}  // namespace

int _dt_split(const char* src, char* dir_out, char* name_out)
{
    char letter;
    std::string rest;
    drive_and_rest(src, letter, rest);
    if (rest.size() > longest_rest) {
        os_errno = E_NAMETOOLONG;
        return -1;
    }
    // The drive's current directory is changed only for the length of the call.
    char remembered_buf[path_buf];
    if (_getcwd1(remembered_buf, letter) != 0)
        return -1;
    const std::vector<std::string> remembered = *drive_cwd(letter);
    std::string name, dir;
    int result = enter_directory_part(letter, rest, name);
    if (result == 0 && name == "..") {
        os_errno = E_INVAL;  // ".." is never a name part
        result = -1;
    }
    if (result == 0)
        result = absolute_directory(letter, dir);
    int error = os_errno;
    set_drive_cwd(letter, remembered);
    os_errno = error;
    if (result != 0)
        return -1;
    // The outputs, and only on success.
    if (!path_fits(dir.size()) || !path_fits(name.size())) {
        os_errno = E_NAMETOOLONG;
        return -1;
    }
    if (dir_out != nullptr)
        std::memcpy(dir_out, dir.c_str(), dir.size() + 1);
    if (name_out != nullptr)
        std::memcpy(name_out, name.c_str(), name.size() + 1);
    return 0;
}

}  // namespace tamble
