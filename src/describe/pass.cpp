#include "describe/pass.h"

#include "describe/export4dos.h"
#include "describe/wrap.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/paths.h"
#include "pathsvc/stream.h"
#include "run/settings.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace tamble {

namespace {

constexpr size_t line_buf = 8192;  // a text line of 8191 characters and its NUL
const char work_name[] = "Tamble.$$$";
const char descript_name[] = "Descript.Ion";
const char spare_name[] = "Tamble.$$B";  // a second name of the old text, for a moment
constexpr int work_file_wait_ms = 5000;

// The files of one pass, closed on every way out.
struct pass_files {
    tstream* desc = nullptr;
    tstream* work = nullptr;
    std::string work_path;
    bool work_is_new_text = true;  // the work file's name still holds the new text

    ~pass_files()
    {
        if (work != nullptr)
            ts_close(work);
        if (desc != nullptr)
            ts_close(desc);
    }
};

void report(const std::string& path, int error)
{
    os_errno = error;
    perror(path.c_str());
}

void report(const std::string& path, const char* reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason);
}

// Closes a stream of the pass; a failure to close is named too.
void close_reporting(tstream*& s, const char* path)
{
    tstream* closing = s;
    s = nullptr;
    if (ts_close(closing) != 0)
        report(path, os_errno);
}

// Gives up the pass after a failure: the description file and its backup stay
// as they were, and the work file goes.
void abandon(pass_files& f, const std::string& path, int error)
{
    if (f.work != nullptr) {
        ts_close(f.work);
        f.work = nullptr;
        if (f.work_is_new_text)
            remove(f.work_path.c_str());
    }
    report(path, error);
}

// Opens the work file. Another run that holds it is busy with one list of
// this directory and lets go when that list is done: wait for it a while.
tstream* open_work_file(const std::string& work_path, const char* path)
{
    const char* last = path + std::strlen(path);
    while (last > path && last[-1] != '/' && last[-1] != '\\' && last[-1] != ':')
        --last;
    bool is_work_file = same_name(last, work_name);  // the list itself, matched by a mask
    for (int waited_ms = 0;; waited_ms += 2) {
        tstream* s = _fsopen(work_path.c_str(), "wt", 0x10);
        if (s != nullptr || os_errno != E_ACCES || is_work_file || waited_ms >= work_file_wait_ms)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string backup_name(const char* path)
{
    char buf[path_buf + 8];
    std::strcpy(buf, path);
    _remext(buf);
    return std::string(buf) + ".Bak";
}

// The old text becomes the backup, then the new text takes the description
// file's name; at no moment does that name hold nothing or a partial text.
bool replace_with_backup(pass_files& f, const char* path, const std::string& backup)
{
    file_kind old_backup = kind_of(backup.c_str());
    if (old_backup == file_kind::directory || old_backup == file_kind::link || old_backup == file_kind::other) {
        abandon(f, backup, E_ACCES);
        return false;
    }
    if (old_backup == file_kind::regular && access(backup.c_str(), 2) != 0) {
        abandon(f, backup, os_errno);
        return false;
    }
    if (exchange_files(f.work_path.c_str(), path) == 0) {
        // The work file's name now holds the old text; it becomes the backup.
        f.work_is_new_text = false;
        if (old_backup == file_kind::missing ? rename(f.work_path.c_str(), backup.c_str()) == 0
                                             : replace_file(f.work_path.c_str(), backup.c_str()) == 0)
            return true;
        int e = os_errno;
        if (exchange_files(f.work_path.c_str(), path) == 0) {
            f.work_is_new_text = true;
            abandon(f, backup, e);
        } else {
            // The new text is in place and the old one is kept under the work file's name.
            report(backup, e);
        }
        return false;
    }
    if (os_errno != E_INVAL) {
        abandon(f, path, os_errno);
        return false;
    }
    // No atomic exchange on this file system. The old text gets a second
    // name first, which then replaces the older backup in one step.
    std::string spare = f.work_path.substr(0, f.work_path.size() - (sizeof work_name - 1)) + spare_name;
    remove(spare.c_str());
    if (link_file(path, spare.c_str()) == 0) {
        if ((old_backup == file_kind::missing ? rename(spare.c_str(), backup.c_str())
                                              : replace_file(spare.c_str(), backup.c_str())) != 0) {
            int e = os_errno;
            remove(spare.c_str());
            abandon(f, backup, e);
            return false;
        }
        if (replace_file(f.work_path.c_str(), path) != 0) {
            abandon(f, path, os_errno);
            return false;
        }
        return true;
    }
    if (os_errno != E_INVAL) {
        abandon(f, backup, os_errno);
        return false;
    }
    // No second names either: the old text moves to the backup name.
    if (old_backup == file_kind::regular && remove(backup.c_str()) != 0) {
        abandon(f, backup, os_errno);
        return false;
    }
    if (rename(path, backup.c_str()) != 0) {
        abandon(f, backup, os_errno);
        return false;
    }
    if (rename(f.work_path.c_str(), path) != 0) {
        int e = os_errno;
        rename(backup.c_str(), path);
        abandon(f, path, e);
        return false;
    }
    return true;
}

}  // namespace

void process_description_file(const char* prefix, const char* path)
{
    std::printf("\x1b[1;31mNow Processing:\x1b[0m %s\n", path);

    const bool rewrite = run_settings.only_4dos == 0;
    const bool export_lines = run_settings.create_4dos != 0;
    const size_t prefix_len = std::strlen(prefix);
    if (std::strlen(path) >= path_buf || prefix_len + sizeof work_name > path_buf ||
        (export_lines && prefix_len + sizeof descript_name > path_buf)) {
        report(path, E_NAMETOOLONG);
        return;
    }
    // Only plain files: never block on a pipe or device, never replace a link.
    if (kind_of(path) != file_kind::regular) {
        report(path, "not a plain file, left untouched");
        return;
    }
    const bool backups = rewrite && run_settings.make_backups != 0;
    std::string backup;
    if (backups) {
        backup = backup_name(path);
        if (backup.size() >= static_cast<size_t>(path_buf)) {
            report(backup, E_NAMETOOLONG);
            return;
        }
        if (same_name(backup, path)) {
            report(path, "is its own backup name, left untouched");
            return;
        }
    }

    pass_files f;
    f.desc = _fsopen(path, "rt", 0x10);
    if (f.desc == nullptr) {
        report(path, os_errno);
        return;
    }
    if (!ts_is_regular(f.desc)) {
        report(path, "not a plain file, left untouched");
        return;
    }
    if (rewrite) {
        f.work_path = std::string(prefix) + work_name;
        f.work = open_work_file(f.work_path, path);
        if (f.work == nullptr) {
            report(f.work_path, os_errno);
            return;
        }
    }
    std::string descript;
    bool descript_failed = false;
    if (export_lines) {
        descript = std::string(prefix) + descript_name;
        if (remove(descript.c_str()) != 0 && os_errno != E_NOENT) {
            report(descript, os_errno);
            descript_failed = true;
        }
    }

    static char line[line_buf];
    size_t len = 0;
    const size_t first_limit = static_cast<size_t>(run_settings.first_line_limit);
    for (long kept = 0;;) {
        int r = ts_getline(f.desc, line, line_buf, &len);
        if (r < 0) {
            abandon(f, path, os_errno);
            return;
        }
        if (r == 0)
            break;
        // Kept lines are copied as they are: neither wrapped nor exported.
        bool keep = kept < run_settings.keep_count;
        if (keep)
            ++kept;
        else if (export_lines && !descript_failed && export_4dos_line(prefix, descript.c_str(), line, len) < 0) {
            report(descript, os_errno);
            descript_failed = true;
        }
        if (!rewrite)
            continue;
        int w = keep || len < first_limit ? ts_write(f.work, line, len) : wrap_long_line(line, len, f.work);
        if (w != 0) {
            abandon(f, f.work_path, os_errno);
            return;
        }
    }
    if (!rewrite) {
        close_reporting(f.desc, path);
        return;
    }

    if (ts_sync(f.work) != 0) {
        abandon(f, f.work_path, os_errno);
        return;
    }
    // The locks on both files are held until the new text is in place, so
    // that another run cannot take the work file or the old text meanwhile.
    if (backups) {
        if (!replace_with_backup(f, path, backup))
            return;
    } else if (replace_file(f.work_path.c_str(), path) != 0) {
        abandon(f, path, os_errno);
        return;
    }
    // Every failure from here on comes after the new text is in place; each
    // is still named, since the medium may not have kept it.
    if (sync_directory_of(path) != 0)
        report(path, os_errno);
    close_reporting(f.work, path);
    close_reporting(f.desc, path);
}

}  // namespace tamble
