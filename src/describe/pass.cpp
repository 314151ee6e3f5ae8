#include "describe/pass.h"

#include "describe/export4dos.h"
#include "describe/lazytext.h"
#include "describe/preview.h"
#include "describe/replace.h"
#include "describe/waits.h"
#include "describe/workfile.h"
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
#include "pathsvc/files/lease.h"
#include "pathsvc/files/memory_stream.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

const char backup_extension[] = ".Bak";
// How often a list that keeps growing is taken in again before the new text
// takes its name, and, where the file system gives no leases, after that.
constexpr int growth_rounds = 64;
// How long a writer let into the old file after the change is given to
// break the lease taken again, before it counts as gone.
constexpr long lease_break_ms = 2;
// How often the last checks are made again for a writer that came while
// they were made, before the change goes ahead with the writer waiting.
constexpr int restarts_for_writers = 4;
// How often a pass begins again over a list that another run, waited for,
// replaced meanwhile.
constexpr int restarts_for_runs = 2;

// One pass: its settings, its directory, its open files and how far it has come.
struct pass_state {
    const char* prefix = nullptr;
    const char* path = nullptr;
    bool rewrite = true;        // not 4DOS-only: the list gets a new text
    bool export_lines = false;  // DESCRIPT.ION is made
    folder dir;                 // the list's directory, opened once
    placement place;            // the list's, the work file's and the backup's names
    work_claim claim;           // the directory's work files, taken when the pass first writes
    wait_budget budget;         // what the pass has waited for what holds the list
    bool restart = false;       // another run replaced the list while it was waited for: begin again
    bool may_begin_again = true;
    tstream* list = nullptr;
    // The new text, written lazily over the list: until the first byte that
    // differs the list's own bytes are the new text, and a list that needs
    // no change is never written. Its work file is text.out.
    lazy_text text;
    descript_export exported;
    long kept = 0;  // leading lines copied untouched so far
    // A last line without its line end, not yet taken: its rest may still
    // come, and is then read with it as one line. It is taken as it is at
    // the moment of the change.
    bool pending = false;
    bool pending_as_read = false;  // it would go into the new text byte for byte
    bool placed = false;           // the new text has taken the list's name
    // Whether the file system tells, by leases, who has the list open for
    // writing; and whether another program wrote to it during the pass.
    bool leases = true;
    bool writer_seen = false;
    // A preview (/n): the new text goes to memory, and the diff of the old
    // lines and the new ones is made as the list is read (`showing`; not
    // when a text an earlier pass would have left is made again).
    bool preview = false;
    bool showing = false;
    tstream* on_disk = nullptr;  // the list itself, when `list` reads that text instead
    line_diff diff;
    std::string old_lines;  // of the stretch not yet ended; its new bytes wait in text.out
    std::string new_lines;  // the new bytes of that stretch that repeat the old ones, not written
    long long diffed = 0;   // bytes of the list in the diff so far
    bool late_writer = false;  // one was let into the old file after the change
    bool looked_after_wait = false;  // whether the list is the one read, once another run was waited for
    bool durable = false;            // the new text is durable, with the list's owner and access

    // Whatever way a pass ends, no work file stays: one that did not take
    // its name goes, and so does one whose removal failed before, by the
    // rules that keep the only copy of a text. The lock goes last.
    ~pass_state()
    {
        export_abandon(exported);
        if (placed)
            text.owns_work_name = false;  // it is the list now
        lazy_abandon(text, dir, work_name);
        if (list != nullptr)
            ts_close(list);
        if (on_disk != nullptr)
            ts_close(on_disk);
        if (folder_locked(dir)) {
            clear_killed_runs_files(claim);
            if (folder_unlock(dir) != 0)
                report(std::string(prefix) + lock_name, os_errno);
        }
        folder_close(dir);
    }
};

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
// not one of the program's own. Names why not.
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
    struct stat st;
    int found = folder_find(p.dir, name, p.place.list, st);
    if (found <= 0) {
        report(p.path, found == 0 ? E_NOENT : os_errno);
        return false;
    }
    // Only plain files: never block on a pipe or device, never replace a link.
    if (!S_ISREG(st.st_mode)) {
        report(p.path, "not a plain file, left untouched");
        return false;
    }
    p.claim.dir = &p.dir;
    p.claim.prefix = p.prefix;
    p.claim.path = p.path;
    p.claim.list = p.place.list;
    p.claim.backup = last_component(backup_name(p.path).c_str());
    p.claim.budget = &p.budget;
    p.claim.preview = p.preview;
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
    if (!p.rewrite)
        return true;
    p.place.path = p.path;
    p.place.work = work_name;
    // Without backups the list is replaced, which a read-only file may not
    // be; with one it is renamed, which it may.
    if (run_settings.make_backups == 0) {
        if (!folder_read_only(p.dir, p.place.list, st))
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

int read_list(pass_state& p);
int take_pending(pass_state& p);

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
    if (!p.placed)
        lazy_abandon(p.text, p.dir, work_name);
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

// The list's text as earlier passes of the preview would have left it,
// made again: the rewrite depends on the list and the settings alone.
std::string rewritten(const pass_state& p, std::string text)
{
    pass_state again;
    again.prefix = p.prefix;
    again.path = p.path;
    again.preview = true;
    again.list = ts_open_text(std::move(text), "rt");
    again.text.old = again.list;
    again.text.preview = true;
    again.text.out = ts_open_memory("wt");
    if (read_list(again) < 0 || take_pending(again) != 0)
        return {};
    return ts_memory_take(again.text.out);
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
    if (p.preview) {
        folder_spell_without_links(p.dir);
        const std::string name = folder_spelled(p.dir, p.place.list);
        diff_begin(p.diff, name, name);
        if (int passes = p.rewrite ? previewed_rewrites(p.dir, p.place.list) : 0; passes > 0) {
            std::string text;
            if (ts_read_whole(p.list, text) != 0) {
                report(p.path, os_errno);
                return -1;
            }
            for (int i = 0; i < passes; ++i)
                text = rewritten(p, std::move(text));
            p.on_disk = p.list;
            p.list = ts_open_text(std::move(text), "rt");
        }
    }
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

// The stretch of old lines read so far, and what the new text made of it,
// to the diff.
void show_stretch(pass_state& p)
{
    const std::string_view written = p.text.out != nullptr ? ts_memory_view(p.text.out) : std::string_view();
    if (p.new_lines.empty()) {
        diff_stretch(p.diff, p.old_lines, written);
    } else {
        p.new_lines += written;
        diff_stretch(p.diff, p.old_lines, p.new_lines);
    }
    p.old_lines.clear();
    p.new_lines.clear();
    if (p.text.out != nullptr)
        ts_memory_clear(p.text.out);
}

// Writes a line as it was read.
int copy_line(tstream* out, const char* line, size_t len)
{
    if (line[len - 1] == '\n')
        return ts_write_line(out, 0, line, len - 1);
    return ts_write(out, line, len);
}

// A preview's diff gets each line of the list as it was (its CR LF back, as
// the reader counted it) with what the new text made of it: the same bytes
// when it is `repeated` and not written; a line cut at the longest line
// goes with its rest.
void show_line(pass_state& p, const char* line, size_t len, long long read, bool ended, bool repeated)
{
    if (!p.showing)
        return;
    const size_t at = p.old_lines.size();
    if (ended && read == static_cast<long long>(len) + 1) {
        p.old_lines.append(line, len - 1);
        p.old_lines += "\r\n";
    } else {
        p.old_lines.append(line, len);
    }
    if (repeated)
        p.new_lines.append(p.old_lines, at);
    p.diffed += read;
    if (!ended)
        return;  // goes with what follows: the new bytes wait
    show_stretch(p);
}

enum class loop_end { done, failed };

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

// Waits the next step of a wait for what holds the list; false when the
// list's waits are over, or the run is asked to stop (then given up without
// a word).
bool wait_on(pass_state& p, waiting& w)
{
    if (wait_a_step(p.budget, w))
        return true;
    if (stop_requested() != 0)
        give_up(p, "");
    return false;
}

// Makes the new text durable with what the list gained meanwhile: a BBS
// appends a line to its list when a file is uploaded, without a lock. A
// list that goes on growing takes its new text all the same. -1 after a
// failure was named.
int make_durable(pass_state& p)
{
    for (int round = 0;; ++round) {
        if (ts_sync(p.text.out) != 0) {
            work_failed(p, os_errno);
            return -1;
        }
        if (stop_requested() != 0) {
            give_up(p, "");
            return -1;
        }
        const answer grew = list_grew(p);
        if (grew != answer::yes)
            return grew == answer::no ? 0 : -1;
        p.writer_seen = true;
        if (round == growth_rounds)
            return 0;  // the rest is taken in at the change, or after it
        if (take_in(p, false) != 0)
            return -1;
    }
}

// Gives the new text the list's owner, group, access and attributes, and
// makes them durable; they are compared with the list's once more at the
// last moment. -1 after a failure was named.
int give_rights(pass_state& p, file_rights& given)
{
    if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, given) != 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    std::string failed;
    if (ts_give_rights(p.text.out, given, failed) != 0) {
        if (failed.empty())
            work_failed(p, os_errno);
        else
            give_up(p, failed + ", left untouched");
        return -1;
    }
    if (ts_sync_all(p.text.out) != 0) {
        work_failed(p, os_errno);
        return -1;
    }
    return 0;
}

enum class quiet { leased, unleased, again, failed };

// Gives the pass up after a bounded wait, unless it was asked to stop.
quiet waited_in_vain(pass_state& p, const char* reason)
{
    if (stop_requested() == 0)
        give_up(p, reason);
    return quiet::failed;
}

// A moment at which no other program has the list open for writing and
// none can open it so unseen (a read lease), with everything the list holds
// then taken in; where the file system gives no leases, the list as it is
// now. A last line without its line end is then taken as it is, unless a
// writer has just left it so: its rest is waited for. `again` after a step
// of waiting for a writer.
quiet hold_still(pass_state& p, waiting& w)
{
    if (p.leases) {
        int lease = ts_take_lease(p.list);
        if (lease < 0) {
            p.leases = false;  // none here: the checks of times and bytes alone
        } else if (lease == 0) {
            // A program has the list open for writing: waited for, as a run
            // that holds it, and never replaced under it.
            p.writer_seen = true;
            return wait_on(p, w) ? quiet::again
                                 : waited_in_vain(p, "held open for writing by another program, left untouched");
        }
    }
    if (p.leases) {
        const answer grew = list_grew(p);
        if (grew == answer::unknown || (grew == answer::yes && take_in(p, false) != 0))
            return quiet::failed;
        // A rest appended to the new list would join a last line that the
        // new text holds as it is; any other must come first.
        if (p.pending && p.writer_seen && !p.pending_as_read) {
            ts_give_up_lease(p.list);
            return wait_on(p, w) ? quiet::again
                                 : waited_in_vain(p, "its last line has no line end yet, left untouched");
        }
    }
    // At the moment of the change, and only then, an unended last line is
    // taken as it is.
    if (p.durable && take_pending(p) != 0)
        return quiet::failed;
    return p.leases ? quiet::leased : quiet::unleased;
}

// Whether the list is still the file that was read, with every byte read
// still there and its owner, group, access and attributes those the new
// text was given: another program may have replaced, rewritten or cut it,
// or changed who may use it, and it must then stay as that program left it.
// And whether the work file's name still holds the new text.
int still_the_list_read(pass_state& p, const file_rights& given)
{
    if (stop_requested() != 0) {
        give_up(p, "");
        return -1;
    }
    answer same = ts_unchanged_in(p.list, p.dir, p.place.list);
    if (same == answer::yes) {
        file_rights now;
        if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, now) != 0)
            same = answer::unknown;
        else if (!same_rights(now, given))
            same = answer::no;
    }
    if (same == answer::unknown)
        list_failed(p, error_text(os_errno));
    else if (same == answer::no)
        give_up(p, "changed during the run, left untouched");
    if (same != answer::yes)
        return -1;
    // What holds the work name now must not take the list's: whatever it
    // is, it is not this run's new text, and goes as what a killed run left.
    const answer ours = ts_named_in(p.text.out, p.dir, work_name);
    if (ours != answer::yes) {
        if (ours == answer::unknown)
            work_failed(p, os_errno);
        else
            give_up(p, work_reason("gone or replaced by another program, left untouched"));
        return -1;
    }
    return 0;
}

// After the new text took the list's name: a writer that opened the old file
// meanwhile (it found the name before the change, and waited on the lease)
// is let in and waited for until it has closed the file, and what it wrote is
// taken in, at the end of the new text, before any other writer may open the
// new one. 0; 1 when it kept the file open too long (named); -1 after a
// failure was named.
int let_late_writers_in(pass_state& p)
{
    waiting w;
    int result = 0;
    // A writer let in is waited for until the old file's lease can be had
    // again and holds for a moment: one that was woken but had not opened
    // the file yet breaks the new lease within that moment.
    while (ts_lease_holds(p.list) != 1) {
        ts_give_up_lease(p.list);
        p.late_writer = true;
        if (!wait_a_step(p.budget, w)) {
            if (stop_requested() == 0) {
                report(p.path,
                       "kept open for writing in its old file after the new text took its name; later lines stay there");
                result = 1;
            }
            break;
        }
        if (ts_take_lease(p.list) < 0)
            break;  // no lease to be had: as far as can be told, no writer
        if (ts_lease_holds(p.list) == 1)
            pause_for(lease_break_ms);
    }
    const answer grew = list_grew(p);
    if (grew == answer::unknown || (grew == answer::yes && take_in(p, true) != 0))
        return -1;
    return result;
}

// Where the file system gives no leases: whatever was appended to the old
// file meanwhile is taken in too, at the end of the new one (the BBS appends
// to the new one from now on), until the old file stops growing.
int take_in_late_lines(pass_state& p)
{
    answer grew = answer::no;
    for (int round = 0; (grew = list_grew(p)) == answer::yes; ++round) {
        // Only a program that keeps the old file open goes on writing to it.
        if (round == growth_rounds) {
            report(p.path, "kept growing in its old file after the new text took its name; later lines stay there");
            break;
        }
        if (take_in(p, true) != 0)
            return -1;
    }
    return grew == answer::unknown ? -1 : 0;
}

// A writer let into the old file after the change may have changed what was
// there rather than appended: that change is not in the new text, and is
// named.
void name_a_change_in_the_old_file(pass_state& p)
{
    const answer same = ts_still_holds_what_was_read(p.list);
    if (same == answer::yes)
        return;
    if (same == answer::unknown)
        report(p.path, os_errno);
    else if (p.place.backup.empty())
        report(p.path, "changed in its old file as the new text took its name; that change is not in the new list");
    else
        report(p.path, ("changed in its old file as the new text took its name; that change is only in its backup " +
                        p.place.backup_path)
                           .c_str());
}

// Who may use the list, changed between the last look and the change: the
// change was made to the old file, and is given to the new one too.
void carry_over_late_rights(pass_state& p, const file_rights& given)
{
    file_rights now;
    if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, now) != 0) {
        report(p.path, os_errno);
        return;
    }
    if (same_rights(now, given))
        return;
    std::string failed;
    if (ts_give_rights(p.text.out, now, failed) != 0 || ts_sync_all(p.text.out) != 0)
        report(p.path, failed.empty() ? error_text(os_errno) : failed.c_str());
}

// The new text takes the list's place. -1 after a failure was named.
int replace_list(pass_state& p)
{
    waiting w;
    int restarts = 0;
    quiet q;
    file_rights given;
    for (;;) {
        q = hold_still(p, w);
        if (q == quiet::failed)
            return -1;
        if (q == quiet::again)
            continue;
        if (!p.durable) {
            // Once no writer holds the list: made durable and given the
            // list's rights once, away from the lease, so that no writer
            // waits for the medium; what comes meanwhile is taken in after.
            ts_give_up_lease(p.list);
            if (make_durable(p) != 0 || give_rights(p, given) != 0)
                return -1;
            p.durable = true;
            continue;
        }
        // What was taken in since.
        if (ts_sync(p.text.out) != 0) {
            work_failed(p, os_errno);
            return -1;
        }
        if (still_the_list_read(p, given) != 0)
            return -1;
        // A writer that came while the last checks were made goes first;
        // one that keeps coming waits for the change, and what it does is
        // looked at afterwards.
        if (q == quiet::leased && ts_lease_holds(p.list) != 1 && restarts < restarts_for_writers) {
            ++restarts;
            ts_give_up_lease(p.list);
            continue;
        }
        break;
    }
    if (!p.place.backup.empty() && backup_admitted(p.dir, p.place) != 0) {
        give_up(p, "");
        return -1;
    }
    // Writers that open the new list by name wait until what the old file
    // gains meanwhile is in it: lines keep their order.
    if (q == quiet::leased)
        ts_take_lease(p.text.out);
    // The locks on both files are held until the new text is in place, so
    // that no other run or program reads a half-replaced list.
    if (put_in_place(p.dir, p.place) != 0) {
        p.text.owns_work_name = false;  // put_in_place has dealt with the work file's name
        return -1;
    }
    p.placed = true;
    // Every failure from here on comes after the new text is in place; each
    // is still named, since the medium may not have kept it.
    carry_over_late_rights(p, given);
    if (ts_write_at_end(p.text.out) != 0) {
        work_failed(p, os_errno);
        return 0;
    }
    const long long before = ts_bytes_read(p.list);
    if (q == quiet::leased) {
        // The old file stays leased while the names are made durable: a
        // writer that found the old name just before the change has met the
        // lease by then.
        if (let_late_writers_in(p) == 0) {
            if (folder_sync(p.dir) != 0)
                report(p.path, os_errno);
            let_late_writers_in(p);
        } else if (folder_sync(p.dir) != 0) {
            report(p.path, os_errno);
        }
        if (p.late_writer)
            name_a_change_in_the_old_file(p);
    } else {
        if (folder_sync(p.dir) != 0)
            report(p.path, os_errno);
        take_in_late_lines(p);
    }
    if (ts_bytes_read(p.list) != before && ts_sync(p.text.out) != 0)
        work_failed(p, os_errno);
    ts_give_up_lease(p.list);
    ts_give_up_lease(p.text.out);
    return 0;
}

// A preview of replace_list: what the run checks before the new text takes
// the list's place and can be known without holding anything, checked in
// the same order and named as the run names it; then the list's diff.
// 0, or -1 after the list was given up.
int foresee_replace(pass_state& p)
{
    // An unended last line is taken as it is at the moment of the change.
    if (take_pending(p) != 0)
        return -1;
    file_rights given;
    std::string failed;
    if (ts_rights(p.on_disk != nullptr ? p.on_disk : p.list, keep_access_acl | keep_user | keep_security, given) != 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    if (owner_and_group_givable(p.dir, given, failed) != 0) {
        give_up(p, failed + ", left untouched");
        return -1;
    }
    if (!p.place.backup.empty() &&
        (backup_admitted(p.dir, p.place) != 0 || backup_work_names_free(p.dir, p.place) != 0)) {
        give_up(p, "");
        return -1;
    }
    // A final Ctrl-Z, which the reader hides and the new text leaves out.
    if (ts_bytes_read(p.list) > p.diffed)
        p.old_lines += '\x1a';
    show_stretch(p);
    if (diff_end(p.diff))
        diff_print(p.diff);
    if (!p.place.backup.empty())
        remember_previewed_backup(p.dir, p.place);
    preview_rewrote(p.dir, p.place.list);
    return 0;
}

void close_stream(pass_state& p, tstream*& s)
{
    tstream* closing = s;
    s = nullptr;
    if (closing != nullptr && ts_close(closing) != 0)
        report(p.path, os_errno);
}

}  // namespace

namespace {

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
