#include "describe/pass.h"

#include "describe/export4dos.h"
#include "describe/replace.h"
#include "describe/workfile.h"
#include "describe/wrap.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/limits.h"
#include "pathsvc/names.h"
#include "pathsvc/paths.h"
#include "pathsvc/process.h"
#include "pathsvc/stamp.h"
#include "pathsvc/stream.h"
#include "settings/console.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

const char backup_extension[] = ".Bak";
// How often a list that keeps growing is taken in again before the new text
// takes its name, and, after that, from its old file.
constexpr int growth_rounds = 64;

// One pass: its settings, its open files and how far it has come.
struct pass_state {
    const char* prefix = nullptr;
    const char* path = nullptr;
    bool rewrite = true;        // not 4DOS-only: the list gets a new text
    bool export_lines = false;  // DESCRIPT.ION is made
    std::string backup;         // the backup name; empty without backups
    tstream* list = nullptr;
    // The new text, created at the first byte that differs from the list:
    // until then the list's own bytes are the new text, and a list that
    // needs no change is never written.
    tstream* work = nullptr;
    std::string work_path;
    long long same_bytes = 0;  // the list's first bytes, which the new text repeats
    bool made = false;         // the work file was made in this pass
    descript_export exported;
    long kept = 0;                   // leading lines copied untouched so far
    bool last_line_unended = false;  // the last line read had no line feed
    bool placed = false;             // the new text has taken the list's name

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

// Gives the pass up before the new text has taken the list's name: the work
// files go, the list, its backup and DESCRIPT.ION stay as they were, and one
// line names the list and the reason (none when the run is asked to stop).
void give_up(pass_state& p, const std::string& reason)
{
    export_abandon(p.exported);
    if (p.work != nullptr) {
        ts_close(p.work);
        p.work = nullptr;
        discard(p.work_path.c_str());
    }
    if (!reason.empty())
        report(p.path, reason.c_str());
}

void work_failed(pass_state& p, int error)
{
    if (p.placed)
        report(p.path, error);  // the new text is in place; what was to be added is not
    else
        give_up(p, work_reason(error_text(error)));
}

void list_failed(pass_state& p, const char* reason)
{
    if (p.placed)
        report(p.path, reason);
    else
        give_up(p, reason);
}

int open_files(pass_state& p)
{
    p.list = _fsopen(p.path, "rt", deny_read_write);
    if (p.list == nullptr) {
        report(p.path, os_errno == E_ACCES && kind_of(p.path) == file_kind::link ? "not a plain file, left untouched"
                                                                                  : error_text(os_errno));
        return -1;
    }
    if (!ts_is_regular(p.list)) {
        report(p.path, "not a plain file, left untouched");
        return -1;
    }
    p.work_path = std::string(p.prefix) + work_name;
    if (p.export_lines)
        export_begin(p.exported, p.prefix);
    return 0;
}

// From the first byte that differs: the work file, made afresh, and in it
// the list's bytes up to there. Returns 0, or -1 after a failure was named.
int start_new_text(pass_state& p)
{
    file_kind in_the_way;
    p.made = true;
    p.work = create_work_file(p.work_path, in_the_way);
    if (p.work == nullptr) {
        if (stop_requested() != 0)
            give_up(p, "");  // asked to stop while waiting for another run's work file
        else
            give_up(p, work_reason(in_the_way != file_kind::regular ? kind_text(in_the_way) : error_text(os_errno)));
        return -1;
    }
    int r = ts_copy_start(p.work, p.list, p.same_bytes);
    if (r < 0) {
        work_failed(p, os_errno);
        return -1;
    }
    if (r > 0) {
        list_failed(p, os_errno != 0 ? error_text(os_errno) : "changed during the run, left untouched");
        return -1;
    }
    return 0;
}

// Writes a line as it was read.
int copy_line(tstream* out, const char* line, size_t len)
{
    if (line[len - 1] == '\n')
        return ts_write_line(out, 0, line, len - 1);
    return ts_write(out, line, len);
}

enum class loop_end { done, failed };

// Copies, wraps and exports lines until the list ends. A line that the
// new text repeats as the list has it is not written while no byte before
// it differed.
loop_end copy_lines(pass_state& p)
{
    const size_t first_limit = static_cast<size_t>(run_settings.first_line_limit);
    const char* line;
    size_t len;
    for (;;) {
        if (!p.placed && stop_requested() != 0) {
            give_up(p, "");
            return loop_end::failed;
        }
        const long long line_at = ts_offset(p.list);
        int r = ts_getline_view(p.list, &line, &len);
        if (r < 0) {
            list_failed(p, error_text(os_errno));
            return loop_end::failed;
        }
        if (r == 0)
            return loop_end::done;
        // A file that holds a NUL byte is no list (a damaged one, or another
        // kind of file matched by a mask): nothing of it is changed.
        if (!p.placed && ts_saw_nul(p.list)) {
            give_up(p, "is a binary file (it holds a NUL byte), left untouched");
            return loop_end::failed;
        }
        p.last_line_unended = line[len - 1] != '\n';
        // Kept lines are copied as they are: neither wrapped nor exported.
        bool keep = p.kept < run_settings.keep_count;
        if (keep)
            ++p.kept;
        else if (p.export_lines)
            export_4dos_line(p.prefix, p.exported, line, len, ts_line_cut(p.list));
        if (!p.rewrite)
            continue;
        const bool copied = keep || len < first_limit;
        if (p.work == nullptr) {
            // The same bytes as the list's: its line end was CR LF already.
            const long long written = static_cast<long long>(len) + (p.last_line_unended ? 0 : 1);
            if (copied && ts_offset(p.list) - line_at == written) {
                p.same_bytes = ts_offset(p.list);
                continue;
            }
            if (start_new_text(p) != 0)
                return loop_end::failed;
        }
        int w = copied ? copy_line(p.work, line, len) : wrap_long_line(line, len, p.work);
        if (w != 0) {
            work_failed(p, os_errno);
            return loop_end::failed;
        }
    }
}

// Whether the list grew since it was read to its end: 1 yes, 0 no, -1 after
// a failure was named.
int list_grew(pass_state& p)
{
    int grew = ts_grew(p.list);
    if (grew < 0)
        list_failed(p, error_text(os_errno));
    return grew;
}

// Reads the list to its end, taking in what a BBS appends meanwhile, and
// tells whether it needs a new text. A list whose lines all stay as they
// are, with nothing after them, is tidy. -1 after a failure was named.
int read_list(pass_state& p)
{
    for (int round = 0;; ++round) {
        if (copy_lines(p) != loop_end::done)
            return -1;
        if (p.work != nullptr || !p.rewrite)
            return 1;
        if (p.same_bytes != ts_bytes_read(p.list))
            return start_new_text(p) == 0 ? 1 : -1;  // only a final Ctrl-Z differs
        int grew = list_grew(p);
        if (grew <= 0)
            return grew == 0 ? 0 : -1;
        // What was added to a last line without its line end, or to a list
        // that never stops growing, is left for the next run: the list
        // stays as it is, tidy up to there.
        if (p.last_line_unended || round == growth_rounds)
            return 0;
        ts_resume(p.list);
    }
}

// Makes the new text durable, with the old list's owner, permission bits
// and extended attributes. A BBS appends a line to its list when a file is
// uploaded, without a lock: what the list gained meanwhile is taken in as
// well, so that nothing is lost when the new text takes its place.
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
    // Whoever the list's access list or attributes let in or keep out, the
    // new text does alike, or the list is left as it is.
    std::string failed;
    if (ts_keep_attributes(p.list, p.work, keep_access_acl | keep_user | keep_security, failed) != 0) {
        give_up(p, "attribute " + failed + " cannot be kept: " + error_text(os_errno) + ", left untouched");
        return -1;
    }
    for (int round = 0;; ++round) {
        if (ts_sync(p.work) != 0) {
            work_failed(p, os_errno);
            return -1;
        }
        int grew = list_grew(p);
        if (grew <= 0)
            return grew;
        // A last line without its line end would run on into what was added.
        if (p.last_line_unended) {
            list_failed(p, "grew while being rewritten, left untouched");
            return -1;
        }
        // A list that goes on growing takes its new text all the same; what
        // is added from here on is taken in once the new text has its name.
        if (round == growth_rounds)
            return 0;
        ts_resume(p.list);
        if (copy_lines(p) != loop_end::done)
            return -1;
    }
}

// Whether the list is still the file that was read, with every byte read
// still there: another program may have replaced, rewritten or cut it
// meanwhile, and its text must then stay as that program left it.
int still_the_list_read(pass_state& p)
{
    if (stop_requested() != 0) {
        give_up(p, "");
        return -1;
    }
    int same = ts_unchanged(p.list, p.path);
    if (same < 0)
        list_failed(p, error_text(os_errno));
    else if (same == 0)
        give_up(p, "changed during the run, left untouched");
    return same == 1 ? 0 : -1;
}

// After the new text took the list's name, whatever was appended to the old
// file meanwhile is taken in too, at the end of the new one (the BBS appends
// to the new one from now on), until the old file stops growing.
void take_in_late_lines(pass_state& p)
{
    if (ts_write_at_end(p.work) != 0) {
        work_failed(p, os_errno);
        return;
    }
    bool taken = false;
    int grew = 0;
    for (int round = 0; (grew = list_grew(p)) > 0; ++round) {
        // Only a program that keeps the old file open goes on writing to it.
        if (round == growth_rounds) {
            report(p.path, "kept growing in its old file after the new text took its name; later lines stay there");
            break;
        }
        ts_resume(p.list);
        taken = true;
        if (copy_lines(p) != loop_end::done)
            return;
    }
    if (taken && ts_sync(p.work) != 0)
        work_failed(p, os_errno);
}

void close_stream(pass_state& p, tstream*& s)
{
    tstream* closing = s;
    s = nullptr;
    if (closing != nullptr && ts_close(closing) != 0)
        report(p.path, os_errno);
}

}  // namespace

void process_description_file(const char* prefix, const char* path)
{
    if (stop_requested() != 0)
        return;  // the run ends: no list is begun any more, whichever walk offers it
    std::printf("%sNow Processing:%s %s\n", colour(bright_red), colour(colour_reset), path);

    pass_state p;
    p.prefix = prefix;
    p.path = path;
    p.rewrite = run_settings.only_4dos == 0;
    p.export_lines = run_settings.create_4dos != 0;
    if (!admitted(p) || open_files(p) != 0)
        return;
    int changes = read_list(p);
    if (changes < 0)
        return;
    if (changes > 0 && p.rewrite) {
        if (settle(p) != 0 || still_the_list_read(p) != 0)
            return;
        // The locks on both files are held until the new text is in place,
        // so that another run can neither take the work file nor read a
        // half-replaced list meanwhile.
        if (put_in_place(path, p.work_path, p.backup) != 0)
            return;  // named; put_in_place has dealt with the work file's name
        p.placed = true;
        // Every failure from here on comes after the new text is in place;
        // each is still named, since the medium may not have kept it.
        if (sync_directory_of(path) != 0)
            report(path, os_errno);
        take_in_late_lines(p);
    }
    if (p.export_lines)
        export_finish(p.exported, p.list, true);
    close_stream(p, p.work);
    close_stream(p, p.list);
    clear_stale_work_files(prefix, !p.made, !p.exported.made);
}

}  // namespace tamble
