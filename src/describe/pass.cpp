#include "describe/pass.h"

#include "describe/pass_state.h"
#include "describe/wrap.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/os2/limits.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/os2/paths.h"
#include "pathsvc/door/process.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/files/change_check.h"
#include "pathsvc/files/memory_stream.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble::pass_parts {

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
    if (!p.text.placed)
        lazy_abandon(p.text, p.dir, work_name);
    if (!reason.empty())
        report(p.path, reason.c_str());
}

void work_failed(pass_state& p, int error)
{
    if (p.text.placed)
        report(p.path, error);  // the new text is in place; what was to be added is not
    else
        give_up(p, work_reason(error_text(error)));
}

void list_failed(pass_state& p, const char* reason)
{
    if (p.text.placed)
        report(p.path, reason);
    else
        give_up(p, reason);
}

namespace {

const char backup_extension[] = ".Bak";
// How often a pass begins again over a list that another run, waited for,
// replaced meanwhile.
constexpr int restarts_for_runs = 2;

std::string backup_name(const char* path)
{
    char buf[path_buf + sizeof backup_extension];
    std::strcpy(buf, path);
    _remext(buf);
    return std::string(buf) + backup_extension;
}

// Whether the names the pass needs fit the program's paths.
bool names_fit(const pass_state& p)
{
    const size_t prefix_len = std::strlen(p.prefix);
    if (!path_fits(std::strlen(p.path)) || !path_fits(prefix_len + std::strlen(work_name)) ||
        (p.export_lines && !path_fits(prefix_len + std::strlen(descript_name)))) {
        report(p.path, E_NAMETOOLONG);
        return false;
    }
    return true;
}

// Opens the list's directory and finds the list in it: a plain file, and
// not one of the program's own files. Names why not.
bool list_found(pass_state& p)
{
    std::string name;
    const parent_open opened = folder_open_parent(p.path, p.dir, name);
    if (opened == parent_open::link_not_followed) {
        report(p.path, "is reached through a link of another owner, not followed in a run as root");
        return false;
    }
    if (opened != parent_open::opened) {
        report(p.path, os_errno);
        return false;
    }
    int found = folder_find(p.dir, name, p.place.list, p.found);
    if (found <= 0) {
        report(p.path, found == 0 ? E_NOENT : os_errno);
        return false;
    }
    // Only plain files: never block on a pipe or device, never replace a link.
    if (!S_ISREG(p.found.st_mode)) {
        report(p.path, "not a plain file, left untouched");
        return false;
    }
    const char* written = last_component(p.path);
    if (is_work_name(written)) {
        report(p.path, "is a work file of this program, left untouched");
        return false;
    }
    // The export would remove the very file it reads.
    if (p.export_lines && same_name(written, descript_name)) {
        report(p.path, "is the 4DOS description file itself, left untouched");
        return false;
    }
    return true;
}

// What the pass's claim on the directory's work files knows of the list.
void prepare_claim(pass_state& p)
{
    p.claim.dir = &p.dir;
    p.claim.prefix = p.prefix;
    p.claim.path = p.path;
    p.claim.list = p.place.list;
    p.claim.backup = last_component(backup_name(p.path).c_str());
    p.claim.budget = &p.budget;
    p.claim.preview = p.preview;
}

// The names the new text and the backup take, and whether the list may be
// replaced so: a read-only list may be renamed to its backup, never
// replaced. Names why not.
bool placement_chosen(pass_state& p)
{
    if (!p.rewrite)
        return true;
    p.place.path = p.path;
    p.place.work = work_name;
    // Without backups the list is replaced, which a read-only file may not
    // be; with one it is renamed, which it may.
    if (run_settings.make_backups == 0) {
        if (!folder_read_only(p.dir, p.place.list, p.found))
            return true;
        report(p.path, E_ACCES);
        return false;
    }
    p.place.backup_path = backup_name(p.path);
    if (!path_fits(p.place.backup_path.size())) {
        report(p.place.backup_path, E_NAMETOOLONG);
        return false;
    }
    p.place.backup = last_component(p.place.backup_path.c_str());
    if (same_name(p.place.backup, p.place.list)) {
        report(p.path, "is its own backup name, left untouched");
        return false;
    }
    return true;
}

// Whether the list has one name: a list that the BBS also writes through a
// second name would keep the old text under that name, and the BBS's later
// lines would never reach the list. A second name of the run's own (the
// old text on its way to the backup) or the backup's name itself is none.
bool one_name(pass_state& p)
{
    if (!p.rewrite)
        return true;
    struct stat list, other;
    if (folder_stat(p.dir, p.place.list, list) != 0) {
        report(p.path, from_host_error(errno));
        return false;
    }
    if (list.st_nlink <= 1)
        return true;
    nlink_t ours = 0;
    std::string stored;
    if (folder_stat(p.dir, second_name, other) == 0 && same_file(list, other))
        ++ours;
    if (folder_find(p.dir, p.claim.backup, stored, other) == 1 && stored != p.place.list && same_file(list, other))
        ++ours;
    if (list.st_nlink <= 1 + ours)
        return true;
    report(p.path, "has another name; rewriting it would split the two");
    return false;
}

// What killed runs left in the directory is cleared before the list is
// read, when no other run is at work there (it is that run's then).
void clear_what_killed_runs_left(pass_state& p)
{
    if (!p.preview && work_names_taken(p.dir))
        claim_work_names(p.claim, false);
}

int open_list(pass_state& p)
{
    // A preview takes no lock: a run that met it would fail the list.
    p.list = ts_open_in(p.dir, p.place.list, p.preview ? "rtq" : "rt", p.preview ? 0 : deny_read_write);
    if (p.list == nullptr) {
        // A link put in the list's place meanwhile is never followed.
        struct stat st;
        const bool link = os_errno == E_ACCES && folder_stat(p.dir, p.place.list, st) == 0 && S_ISLNK(st.st_mode);
        report(p.path, link ? "not a plain file, left untouched" : error_text(os_errno));
        return -1;
    }
    if (!ts_is_regular(p.list)) {
        report(p.path, "not a plain file, left untouched");
        return -1;
    }
    if (p.preview && open_previewed_list(p) != 0)
        return -1;
    p.text.old = p.list;
    p.place.old = p.list;
    if (p.export_lines)
        export_begin(p.exported, p.claim, p.prefix);
    return 0;
}

// Whether the pass goes on once another run was waited for in the
// directory: that run may have replaced the list meanwhile, and the pass
// then begins again over the list as it is now (false, given up quietly).
bool still_worth_it(pass_state& p)
{
    if (!p.claim.waited_for_a_run || p.looked_after_wait)
        return true;
    p.looked_after_wait = true;
    if (!p.may_begin_again || ts_unchanged_in(p.list, p.dir, p.place.list) == answer::yes)
        return true;
    p.restart = true;
    give_up(p, "");
    return false;
}

// Takes the directory's work files before the first is made: waits for
// another run there. -1 after a failure was named (none when the run is
// asked to stop, or begins the list again).
int take_the_directory(pass_state& p)
{
    switch (claim_work_names(p.claim, true)) {
    case claimed::yes: return still_worth_it(p) ? 0 : -1;
    case claimed::refused:
    case claimed::stopped: give_up(p, ""); return -1;
    }
    return -1;
}

// From the first byte that differs: the work file, made afresh, and in it
// the list's bytes up to there. Returns 0, or -1 after a failure was named.
int start_new_text(pass_state& p)
{
    if (take_the_directory(p) != 0)
        return -1;
    file_kind in_the_way;
    // What was compared is checked once, before the change.
    switch (lazy_diverge(p.text, p.dir, work_name, p.place.list.c_str(), false, in_the_way)) {
    case diverged::yes:
        // The bytes repeated so far are in the diff already.
        if (p.showing)
            ts_memory_clear(p.text.out);
        return 0;
    case diverged::failed:
        if (p.text.out == nullptr)
            give_up(p, work_name_reason(work_name, in_the_way, os_errno));
        else
            work_failed(p, os_errno);
        return -1;
    case diverged::changed:
        list_failed(p, os_errno != 0 ? error_text(os_errno) : "changed during the run, left untouched");
        return -1;
    }
    return -1;
}

// Whether a line that the new text writes as it was read holds the same
// bytes in both: the copy writes exactly the characters read, with a line
// feed as CR LF, so the two take the same room in the file, and the same
// bytes, exactly when the list held the line feed as CR LF (or the line had
// none). The offsets tell it without a comparison: a lone LF or CR LF read
// as a line feed take one byte and two.
bool written_as_read(long long read_from, long long read_to, size_t len, bool ended)
{
    const long long written = static_cast<long long>(len) + (ended ? 1 : 0);
    return read_to - read_from == written;
}

// Writes a line as it was read.
int copy_line(tstream* out, const char* line, size_t len)
{
    if (line[len - 1] == '\n')
        return ts_write_line(out, 0, line, len - 1);
    return ts_write(out, line, len);
}

enum class loop_end { done, failed };

// The next line of the list, and the offset it began at: 1; 0 at the end
// of the list; -1 after the pass was given up (asked to stop, a failed read,
// a binary file).
int next_line(pass_state& p, const char*& line, size_t& len, long long& at)
{
    if (!p.text.placed && stop_requested() != 0) {
        give_up(p, "");
        return -1;
    }
    at = ts_offset(p.list);
    const int r = ts_getline_view(p.list, &line, &len);
    if (r < 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    // A file that holds a NUL byte is no list (a damaged one, or another
    // kind of file matched by a mask): nothing of it is changed.
    if (r > 0 && !p.text.placed && ts_saw_nul(p.list)) {
        give_up(p, "is a binary file (it holds a NUL byte), left untouched");
        return -1;
    }
    return r;
}

// Copies, wraps and exports lines until the list ends. A line that the
// new text repeats as the list has it is not written while no byte before
// it differed. A last line without its line end is held back, unless the
// list is `final` as it is now.
loop_end copy_lines(pass_state& p, bool final)
{
    const size_t first_limit = static_cast<size_t>(run_settings.first_line_limit);
    const char* line;
    size_t len;
    p.pending = false;
    for (;;) {
        long long line_at = 0;
        const int r = next_line(p, line, len, line_at);
        if (r <= 0)
            return r == 0 ? loop_end::done : loop_end::failed;
        const bool unended = line[len - 1] != '\n';
        // Kept lines are copied as they are: neither wrapped nor exported.
        const bool keep = p.kept < run_settings.keep_count;
        const bool copied = keep || len < first_limit;
        if (unended && !ts_line_cut(p.list) && !final) {
            p.pending = true;
            p.pending_as_read = copied;
            ts_seek(p.list, line_at);  // within what was read: read again with its rest
            return loop_end::done;
        }
        if (keep) {
            ++p.kept;
        } else if (p.export_lines) {
            export_4dos_line(p.prefix, p.exported, line, len, ts_line_cut(p.list));
            if (!still_worth_it(p))
                return loop_end::failed;
        }
        if (!p.rewrite)
            continue;
        if (p.text.out == nullptr) {
            if (copied && written_as_read(line_at, ts_offset(p.list), len, !unended)) {
                lazy_repeats(p.text, ts_offset(p.list) - line_at);
                show_line(p, line, len, ts_offset(p.list) - line_at, !unended, true);
                continue;
            }
            if (start_new_text(p) != 0)
                return loop_end::failed;
        }
        int w = copied ? copy_line(p.text.out, line, len) : wrap_long_line(line, len, p.text.out);
        if (w != 0) {
            work_failed(p, os_errno);
            return loop_end::failed;
        }
        show_line(p, line, len, ts_offset(p.list) - line_at, !unended, false);
    }
}

}  // namespace

// Whether the list grew since it was read to its end; `unknown` after a
// failure was named.
answer list_grew(pass_state& p)
{
    const answer grew = ts_grew(p.list);
    if (grew == answer::unknown)
        list_failed(p, error_text(os_errno));
    return grew;
}

// Reads on what was added to the list; with `final`, a last line without
// its line end is taken as it is. -1 after a failure was named.
int take_in(pass_state& p, bool final)
{
    ts_resume(p.list);
    return copy_lines(p, final) == loop_end::done ? 0 : -1;
}

// Takes a held last line as it is. -1 after a failure was named.
int take_pending(pass_state& p)
{
    return p.pending && copy_lines(p, true) != loop_end::done ? -1 : 0;
}

// Reads the list to its end, taking in what a BBS appends meanwhile, and
// tells whether it needs a new text. A list whose lines all stay as they
// are, with nothing after them, is tidy. -1 after a failure was named.
int read_list(pass_state& p)
{
    for (int round = 0;; ++round) {
        if (copy_lines(p, false) != loop_end::done)
            return -1;
        if (p.text.out != nullptr)
            return 1;
        const answer grew = list_grew(p);
        if (grew == answer::unknown)
            return -1;
        if (grew == answer::yes && round < growth_rounds) {
            ts_resume(p.list);
            continue;
        }
        // Without a new text to wait for, the list is taken as it is now.
        if (take_pending(p) != 0)
            return -1;
        if (p.text.out != nullptr || !p.rewrite)
            return 1;
        if (p.text.same != ts_bytes_read(p.list))
            return start_new_text(p) == 0 ? 1 : -1;  // only a final Ctrl-Z differs
        // What was added to a list that never stops growing is left for the
        // next run: the list stays as it is, tidy up to there.
        return 0;
    }
}

namespace {

void close_stream(pass_state& p, tstream*& s)
{
    tstream* closing = s;
    s = nullptr;
    if (closing != nullptr && ts_close(closing) != 0)
        report(p.path, os_errno);
}

enum class pass_end { done, again };

// One pass over the list; `again` when it is to begin anew.
pass_end run_pass(const char* prefix, const char* path, bool may_begin_again)
{
    pass_state p;
    p.may_begin_again = may_begin_again;
    p.prefix = prefix;
    p.path = path;
    p.rewrite = run_settings.only_4dos == 0;
    p.export_lines = run_settings.create_4dos != 0;
    // A preview goes the run's way, but writes to memory, shows what would
    // change, and only looks where the run would take or make something.
    p.preview = run_settings.preview != 0;
    p.showing = p.preview;
    p.text.preview = p.preview;
    if (!names_fit(p) || !list_found(p))
        return pass_end::done;
    prepare_claim(p);
    if (!placement_chosen(p))
        return pass_end::done;
    clear_what_killed_runs_left(p);
    if (!one_name(p) || open_list(p) != 0)
        return pass_end::done;
    int changes = read_list(p);
    if (changes >= 0 && (changes == 0 || !p.rewrite || (p.preview ? foresee_replace(p) : replace_list(p)) == 0)) {
        if (p.preview)
            preview_list_read(p.dir, p.place.list, changes > 0 && p.rewrite);
        if (p.export_lines)
            export_finish(p.exported, p.on_disk != nullptr ? p.on_disk : p.list);
        close_stream(p, p.text.out);
        close_stream(p, p.list);
    }
    return p.restart ? pass_end::again : pass_end::done;
}

}  // namespace

}  // namespace tamble::pass_parts

namespace tamble {

using namespace pass_parts;

void look_after_a_missing_list(const char* path)
{
    folder dir;
    std::string name;
    if (folder_open_parent(path, dir, name) == parent_open::opened && work_files_hold_text(dir))
        report(path, "is not there, while files that an interrupted run left beside it hold text: all left as they are");
    folder_close(dir);
}

void process_description_file(const char* prefix, const char* path)
{
    if (stop_requested() != 0)
        return;  // the run ends: no list is begun any more, whichever walk offers it
    preview_pass_begins(prefix);
    std::printf("%sNow Processing:%s %s\n", colour(bright_red), colour(colour_reset), shown(path).c_str());
    for (int begun = 0; run_pass(prefix, path, begun < restarts_for_runs) == pass_end::again; ++begun) {
    }
}

}  // namespace tamble
