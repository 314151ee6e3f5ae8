#include "describe/pass.h"

#include "describe/export4dos.h"
#include "describe/replace.h"
#include "describe/workfile.h"
#include "describe/wrap.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/paths.h"
#include "pathsvc/stream.h"
#include "settings/console.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

const char backup_extension[] = ".Bak";
// A list that keeps growing while it is rewritten is taken in again this
// often at most before it is left as it is.
constexpr int growth_rounds = 64;

// One pass: its settings, its open files and how far it has come.
struct pass_state {
    const char* prefix = nullptr;
    const char* path = nullptr;
    bool rewrite = true;        // not 4DOS-only: the list gets a new text
    bool export_lines = false;  // DESCRIPT.ION is made
    std::string backup;         // the backup name; empty without backups
    tstream* list = nullptr;
    tstream* work = nullptr;
    std::string work_path;
    descript_export exported;
    long kept = 0;                   // leading lines copied untouched so far
    bool last_line_unended = false;  // the last line read had no line feed

    ~pass_state()
    {
        export_abandon(exported);
        if (work != nullptr)
            ts_close(work);
        if (list != nullptr)
            ts_close(list);
    }
};

std::string backup_name(const char* path)
{
    char buf[path_buf + sizeof backup_extension];
    std::strcpy(buf, path);
    _remext(buf);
    return std::string(buf) + backup_extension;
}

// Whether the list can take its new text: a backup name that fits and is
// not the list's own; without backups, a list that is not read-only (with a
// backup it is renamed, which a read-only file may be).
bool replacement_admitted(pass_state& p)
{
    if (run_settings.make_backups == 0) {
        if (access(p.path, access_write) == 0)
            return true;
        report(p.path, os_errno);
        return false;
    }
    p.backup = backup_name(p.path);
    if (!path_fits(p.backup.size())) {
        report(p.backup, E_NAMETOOLONG);
        return false;
    }
    if (same_name(p.backup, p.path)) {
        report(p.path, "is its own backup name, left untouched");
        return false;
    }
    return true;
}

// Whether the pass may go ahead on this list at all; names why not.
bool admitted(pass_state& p)
{
    const size_t prefix_len = std::strlen(p.prefix);
    if (!path_fits(std::strlen(p.path)) || !path_fits(prefix_len + std::strlen(work_name)) ||
        (p.export_lines && !path_fits(prefix_len + std::strlen(descript_name)))) {
        report(p.path, E_NAMETOOLONG);
        return false;
    }
    // Only plain files: never block on a pipe or device, never replace a link.
    file_kind k = kind_of(p.path);
    if (k != file_kind::regular) {
        report(p.path, k == file_kind::missing || k == file_kind::unknown ? kind_text(k)
                                                                          : "not a plain file, left untouched");
        return false;
    }
    const char* name = last_component(p.path);
    if (is_work_name(name)) {
        report(p.path, "is a work file of this program, left untouched");
        return false;
    }
    // The export would remove the very file it reads.
    if (p.export_lines && same_name(name, descript_name)) {
        report(p.path, "is the 4DOS description file itself, left untouched");
        return false;
    }
    return p.rewrite ? replacement_admitted(p) : true;
}

// The reason for a failure of the work file, naming it after the list.
std::string work_reason(const char* what)
{
    return std::string("work file ") + work_name + ": " + what;
}

// Gives the pass up after a failure: the work file goes, the list and its
// backup stay as they were, and one line names the list and the reason.
void give_up(pass_state& p, const std::string& reason)
{
    if (p.work != nullptr) {
        ts_close(p.work);
        p.work = nullptr;
        discard(p.work_path.c_str());
    }
    report(p.path, reason.c_str());
}

void work_failed(pass_state& p, int error) { give_up(p, work_reason(error_text(error))); }

void list_failed(pass_state& p, const char* reason) { give_up(p, reason); }

int open_files(pass_state& p)
{
    p.list = _fsopen(p.path, "rt", deny_read_write);
    if (p.list == nullptr) {
        report(p.path, os_errno);
        return -1;
    }
    if (!ts_is_regular(p.list)) {
        report(p.path, "not a plain file, left untouched");
        return -1;
    }
    if (p.rewrite) {
        p.work_path = std::string(p.prefix) + work_name;
        file_kind in_the_way;
        p.work = create_work_file(p.work_path, in_the_way);
        if (p.work == nullptr) {
            report(p.path, work_reason(in_the_way != file_kind::regular ? kind_text(in_the_way) : error_text(os_errno))
                               .c_str());
            return -1;
        }
    }
    if (p.export_lines)
        export_begin(p.exported, p.prefix);
    return 0;
}

// Writes a line as it was read.
int copy_line(tstream* out, const char* line, size_t len)
{
    if (line[len - 1] == '\n')
        return ts_write_line(out, 0, line, len - 1);
    return ts_write(out, line, len);
}

// Copies, wraps and exports lines until the list ends. Returns 0, or -1
// after a failure was named.
int copy_lines(pass_state& p)
{
    const size_t first_limit = static_cast<size_t>(run_settings.first_line_limit);
    const char* line;
    size_t len;
    for (;;) {
        int r = ts_getline_view(p.list, &line, &len);
        if (r < 0) {
            list_failed(p, error_text(os_errno));
            return -1;
        }
        if (r == 0)
            return 0;
        p.last_line_unended = line[len - 1] != '\n';
        // Kept lines are copied as they are: neither wrapped nor exported.
        bool keep = p.kept < run_settings.keep_count;
        if (keep)
            ++p.kept;
        else if (p.export_lines)
            export_4dos_line(p.prefix, p.exported, line, len);
        if (!p.rewrite)
            continue;
        int w = keep || len < first_limit ? copy_line(p.work, line, len) : wrap_long_line(line, len, p.work);
        if (w != 0) {
            work_failed(p, os_errno);
            return -1;
        }
    }
}

// Makes the new text durable, with the old list's owner and permission
// bits. A BBS appends a line to its list when a file is uploaded, without a
// lock: what the list gained meanwhile is taken in as well, so that nothing
// is lost when the new text takes its place.
int settle(pass_state& p)
{
    file_stamp stamp;
    if (ts_stamp(p.list, stamp) != 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    if (ts_take_stamp(p.work, stamp) != 0) {
        work_failed(p, os_errno);
        return -1;
    }
    for (int round = 0;; ++round) {
        if (ts_sync(p.work) != 0) {
            work_failed(p, os_errno);
            return -1;
        }
        int grew = ts_grew(p.list);
        if (grew < 0) {
            list_failed(p, error_text(os_errno));
            return -1;
        }
        if (grew == 0)
            return 0;
        // A last line without its line end would run on into what was added.
        if (p.last_line_unended || round == growth_rounds) {
            list_failed(p, "grew while being rewritten, left untouched");
            return -1;
        }
        ts_resume(p.list);
        if (copy_lines(p) != 0)
            return -1;
    }
}

}  // namespace

void process_description_file(const char* prefix, const char* path)
{
    std::printf("%sNow Processing:%s %s\n", colour(bright_red), colour(colour_reset), path);

    pass_state p;
    p.prefix = prefix;
    p.path = path;
    p.rewrite = run_settings.only_4dos == 0;
    p.export_lines = run_settings.create_4dos != 0;
    if (!admitted(p) || open_files(p) != 0 || copy_lines(p) != 0)
        return;
    if (!p.rewrite) {
        export_finish(p.exported, p.list, true);
        tstream* list = p.list;
        p.list = nullptr;
        if (ts_close(list) != 0)
            report(path, os_errno);
        return;
    }
    if (settle(p) != 0)
        return;
    if (p.export_lines)
        export_finish(p.exported, p.list, false);  // made durable with the list's new name
    // The locks on both files are held until the new text is in place, so
    // that another run can neither take the work file nor read a half-replaced
    // list meanwhile.
    if (put_in_place(path, p.work_path, p.backup) != 0)
        return;
    // Every failure from here on comes after the new text is in place; each
    // is still named, since the medium may not have kept it.
    if (sync_directory_of(path) != 0)
        report(path, os_errno);
    for (tstream** s : {&p.work, &p.list}) {
        tstream* closing = *s;
        *s = nullptr;
        if (ts_close(closing) != 0)
            report(path, os_errno);
    }
}

}  // namespace tamble
