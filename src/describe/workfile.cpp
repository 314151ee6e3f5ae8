#include "describe/workfile.h"

#include "describe/waits.h"
#include "pathsvc/door/process.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/os2/paths.h"
#include "pathsvc/os2/limits.h"
#include "settings/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamble {

const char work_name[] = "Tamble.$$$";
const char second_name[] = "Tamble.$$B";
const char aside_name[] = "Tamble.$$C";
const char export_work_name[] = "Tamble.$$D";
const char lock_name[] = "Tamble.$$L";

namespace {

const char* const all_work_names[] = {work_name, second_name, aside_name, export_work_name, lock_name};

// A name of the directory, exactly as written, and what it holds.
struct entry {
    std::string name;
    bool there = false;  // a plain file
    struct stat st {};
};

entry look(const folder& f, const std::string& name)
{
    entry e;
    e.name = name;
    e.there = folder_stat(f, name, e.st) == 0 && S_ISREG(e.st.st_mode);
    return e;
}

// Whether the text of `part` is the start of the text of `whole` (all of it,
// or what `whole` holds before lines appended since): the same file, or the
// same bytes. False when that cannot be told.
bool text_starts(const folder& f, const entry& part, const entry& whole)
{
    if (!part.there || !whole.there)
        return false;
    if (same_file(part.st, whole.st))
        return true;
    if (part.st.st_size > whole.st.st_size)
        return false;
    tstream* a = ts_open_in(f, part.name, "rbq", 0);
    tstream* b = a != nullptr ? ts_open_in(f, whole.name, "rbq", 0) : nullptr;
    bool same = b != nullptr;
    char x[8192], y[sizeof x];
    while (same) {
        long n = ts_read(a, x, sizeof x);
        if (n <= 0) {
            same = n == 0;
            break;
        }
        same = ts_read(b, y, static_cast<size_t>(n)) == n && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
    }
    if (b != nullptr)
        ts_close(b);
    if (a != nullptr)
        ts_close(a);
    return same;
}

void discard(work_claim& c, const entry& e)
{
    if (folder_discard(*c.dir, e.name) != 0 && os_errno != E_NOENT)
        report(std::string(c.prefix) + e.name, os_errno);
}

void keep(work_claim& c, const entry& e, const char* what)
{
    c.kept_debris = true;
    if (std::find(c.kept_named.begin(), c.kept_named.end(), e.name) != c.kept_named.end())
        return;
    c.kept_named.push_back(e.name);
    report(std::string(c.prefix) + e.name,
           (std::string(what) + " that an interrupted run left, and that is nowhere else: kept; remove it by hand once "
                                "it is not needed")
               .c_str());
}

}  // namespace

std::string backup_name_of(const std::string& list)
{
    char name[path_buf];
    if (list.size() >= sizeof name)
        return list;  // no list's name: the program's paths hold none so long
    std::strcpy(name, list.c_str());
    _remext(name);
    return std::string(name) + ".Bak";
}

bool is_work_name(const char* name)
{
    for (const char* w : all_work_names)
        if (same_name(name, w))
            return true;
    return false;
}

bool work_names_taken(const folder& f)
{
    struct stat st;
    for (const char* name : all_work_names)
        if (folder_stat(f, name, st) == 0 || errno != ENOENT)
            return true;
    return false;
}

bool work_files_hold_text(const folder& f)
{
    for (const char* name : {work_name, second_name, aside_name}) {
        entry e = look(f, name);
        if (e.there && e.st.st_size > 0)
            return true;
    }
    return false;
}

namespace {

// The older backup, moved aside while the old text took the backup's name;
// the new text takes the list's name last, so a work file still there tells
// that the list never changed. Only where the lock file `told` whose it is
// does it go or move back; otherwise it is kept. Whether it stays.
bool clear_aside(work_claim& c, const entry& aside, bool work_there, const entry& second, const entry& list,
                 const entry& backup, bool told)
{
    folder& f = *c.dir;
    if (backup.there && same_file(aside.st, backup.st)) {
        discard(c, aside);  // a second name of the backup
        return false;
    }
    if (!work_there && told) {
        discard(c, aside);  // the change is done: the backup holds its old text
        return false;
    }
    if (told && (backup.there ? text_starts(f, backup, list) : text_starts(f, second, list))) {
        if (folder_replace(f, aside_name, backup.name, true) == 0)
            return false;
        report(std::string(c.prefix) + aside_name, os_errno);
        c.kept_debris = true;
        return true;
    }
    keep(c, aside, "an older backup");
    return true;
}

}  // namespace

void clear_killed_runs_files(work_claim& c)
{
    folder& f = *c.dir;
    // What was kept once stays kept for the pass, whatever the pass left
    // beside it since.
    const auto look_unkept = [&](const char* name) {
        entry e = look(f, name);
        if (e.there && std::find(c.kept_named.begin(), c.kept_named.end(), e.name) != c.kept_named.end())
            e.there = false, c.kept_debris = true;
        return e;
    };
    const entry work = look(f, work_name), second = look_unkept(second_name), aside = look_unkept(aside_name);
    bool kept = c.kept_debris;
    // The list a killed run was rewriting, as its lock file tells: in a
    // directory of many lists, what it left is judged by its own list and
    // backup. Where that cannot be told, the pass's own list stands in, and
    // nothing is moved back on its word.
    const bool told = !c.killed_runs_list.empty();
    const std::string list_name = told ? c.killed_runs_list : c.list;
    entry backup;
    backup.name = told ? backup_name_of(list_name) : c.backup;
    struct stat st;
    if (folder_find(f, std::string(backup.name), backup.name, st) == 1 && S_ISREG(st.st_mode)) {
        backup.there = true;
        backup.st = st;
    }
    if (aside.there && clear_aside(c, aside, work.there, second, look(f, list_name), backup, told))
        kept = true;
    // The old text on its way to the backup's name: a second name of the
    // list, or a copy of it where there are no second names.
    if (second.there) {
        if (text_starts(f, second, look(f, list_name)) || second.st.st_nlink > 1) {
            discard(c, second);
        } else {
            keep(c, second, "a list's old text");
            kept = true;
        }
    }
    // The list's new text: made again from the list, which holds its old
    // text still; kept while what it tells of the files above is needed.
    if (work.there && !kept)
        discard(c, work);
    const entry exported = look(f, export_work_name);
    if (exported.there)
        discard(c, exported);
}

namespace {

// A preview's claim takes nothing. What a run cannot know before it tries,
// another run at work, a preview cannot know either; only a lock file's
// name in the way.
claimed foresee_claim(work_claim& c, bool wait)
{
    if (c.previewed_taken)
        return claimed::yes;
    const file_kind kind = work_name_in_the_way(*c.dir, lock_name);
    if (kind == file_kind::regular) {
        c.previewed_taken = true;
        return claimed::yes;
    }
    if (wait && (c.refusal_named = true))
        report(c.path, work_name_reason(lock_name, kind, 0).c_str());
    return claimed::refused;
}

// The lock just taken: the note for a later run, and what killed runs left.
claimed lock_taken(work_claim& c)
{
    if (c.dir->lock_fault != 0)
        report(std::string(c.prefix) + lock_name, c.dir->lock_fault);
    // What a run killed now leaves is the pass's own list's: the note says
    // so (one that cannot be left is named; it tells the next run nothing,
    // which then moves nothing back).
    c.killed_runs_list = c.dir->lock_note_found;
    if (folder_lock_note(*c.dir, c.list) != 0)
        report(std::string(c.prefix) + lock_name, os_errno);
    clear_killed_runs_files(c);
    c.killed_runs_list = c.list;  // what is left from here on is this pass's own
    return claimed::yes;
}

}  // namespace

claimed claim_work_names(work_claim& c, bool wait)
{
    waiting w;
    if (c.refusal_named)
        return claimed::refused;
    if (c.preview)
        return foresee_claim(c, wait);
    for (;;) {
        if (folder_locked(*c.dir))
            return claimed::yes;
        file_kind kind;
        lock_try t = folder_try_lock(*c.dir, lock_name, kind);
        switch (t) {
        case lock_try::taken: return lock_taken(c);
        case lock_try::unwritable: return claimed::yes;  // no run can write here: there is nothing to keep apart
        case lock_try::in_the_way:
            if (wait && (c.refusal_named = true))
                report(c.path, kind == file_kind::regular
                                   ? (std::string("work file ") + lock_name + ": has another name").c_str()
                                   : work_name_reason(lock_name, kind, 0).c_str());
            return claimed::refused;
        case lock_try::failed:
            c.refusal_named = true;
            report(c.path, work_name_reason(lock_name, file_kind::regular, os_errno).c_str());
            return claimed::refused;
        case lock_try::held:
        case lock_try::foreign:
            if (!wait)
                return claimed::refused;
            c.waited_for_a_run = true;
            if (wait_a_step(*c.budget, w))
                continue;
            if (stop_requested() != 0)
                return claimed::stopped;
            c.refusal_named = true;
            report(c.path, t == lock_try::held ? "held by another run, left untouched"
                                               : "its directory is locked by a run of another user (Tamble.$$L), "
                                                 "left untouched");
            return claimed::refused;
        }
    }
}

std::string work_name_reason(const char* name, file_kind kind, int error)
{
    std::string reason = std::string("work file ") + name + ": ";
    if (kind != file_kind::regular && kind != file_kind::missing && kind != file_kind::unknown)
        return reason + kind_text(kind);
    if (error == E_EXIST)
        return reason + "holds what an interrupted run left, kept";
    return reason + error_text(error);
}

tstream* create_work_file(folder& f, const char* name, file_kind& in_the_way)
{
    in_the_way = file_kind::regular;
    tstream* s = ts_open_in(f, name, "wtx", deny_read_write);
    if (s == nullptr && os_errno == E_EXIST) {
        in_the_way = work_name_in_the_way(f, name);
        os_errno = E_EXIST;
    }
    return s;
}

file_kind work_name_in_the_way(const folder& f, const char* name)
{
    const file_kind kind = folder_kind(f, name);
    return kind == file_kind::missing || kind == file_kind::unknown ? file_kind::regular : kind;
}

}  // namespace tamble
