#include "describe/replace.h"

#include "describe/workfile.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/files/stream.h"
#include "settings/report.h"

#include <cerrno>
#include <map>

namespace tamble {

namespace {

// The backups this run has made, by the file each is, with the list whose
// old text it holds: no later list of the run may replace one. A preview
// makes none, and keeps the names it would have given instead, by folder.
std::map<file_id, std::string> backups_made;
std::map<std::pair<file_id, std::string>, std::string> backups_previewed;

// A backup's name in a folder as the preview keeps it: without regard to case.
std::pair<file_id, std::string> previewed_key(const folder& f, const std::string& name)
{
    std::pair<file_id, std::string> key;
    folder_id(f, key.first);
    for (char c : name)
        key.second += fold_case(c);
    return key;
}

enum class outcome { done, failed, unsupported };

// Names why a work name or the backup could not be used: a work name taken
// is named with what holds it.
void name_failure(folder& f, const placement& p, const char* work, int error)
{
    struct stat st;
    if (error == E_EXIST && folder_stat(f, work, st) == 0)
        report(p.path, work_name_reason(work, kind_of_stat(st), error).c_str());
    else
        report(p.backup_path, error);
}

// Names a failure; the work file, holding the new text, goes.
outcome discard_and_name(folder& f, const placement& p, std::string_view name, int error)
{
    folder_discard(f, p.work);
    report(name, error);
    return outcome::failed;
}

// The backup's name as stored, when an older backup is there.
bool older_backup(folder& f, const placement& p, std::string& stored)
{
    struct stat st;
    return folder_find(f, p.backup, stored, st) == 1;
}

// Gives the older backup, moved aside, the backup's name again. When that
// fails the work file stays too: the next run tells from both what to put
// back (the list never changed).
outcome put_older_back(folder& f, const placement& p, const std::string& backup, std::string_view name, int error)
{
    if (folder_replace(f, aside_name, backup, true) != 0) {
        report(p.backup_path, os_errno);
        report(name, error);
        return outcome::failed;
    }
    return discard_and_name(f, p, name, error);
}

// The older backup could not be set aside: the old text's work name and
// the new text go, and the list and its backup stay as they are.
outcome not_set_aside(folder& f, const placement& p, int error)
{
    folder_discard(f, second_name);
    name_failure(f, p, aside_name, error);
    folder_discard(f, p.work);
    return outcome::failed;
}

// The backup's name holds the old text: the new text takes the list's
// name, which a read-only list may give up too, its text being kept in the
// backup. Where that fails the older backup comes back, or the backup just
// made goes (the list holds its text). Then the older backup set aside goes.
outcome new_text_in_place(folder& f, const placement& p, bool older, const std::string& backup)
{
    if (folder_replace(f, p.work, p.list, true) != 0) {
        int e = os_errno;
        if (older)
            return put_older_back(f, p, backup, p.path, e);
        folder_discard(f, backup);
        return discard_and_name(f, p, p.path, e);
    }
    if (older && folder_discard(f, aside_name) != 0)
        report(p.backup_path, os_errno);
    return outcome::done;
}

// With second names: the old text gets a second name, which then takes the
// backup's in one step, and only then does the new text take the list's.
// An older backup keeps a second name of its own until the end, so that a
// failure can put it back; at every moment the backup's name holds the
// older backup or the old text.
outcome by_second_name(folder& f, const placement& p)
{
    std::string stored;
    const bool older = older_backup(f, p, stored);
    const std::string backup = older ? stored : p.backup;
    if (folder_link(f, p.list, second_name) != 0) {
        if (os_errno == E_INVAL)
            return outcome::unsupported;
        name_failure(f, p, second_name, os_errno);
        folder_discard(f, p.work);
        return outcome::failed;
    }
    if (older && folder_link(f, backup, aside_name) != 0)
        return not_set_aside(f, p, os_errno);
    if (folder_replace(f, second_name, backup) != 0) {
        int e = os_errno;
        folder_discard(f, second_name);
        if (older)
            folder_discard(f, aside_name);
        return discard_and_name(f, p, p.backup_path, e);
    }
    return new_text_in_place(f, p, older, backup);
}

// A copy of the list's text as it is now under the work name `second_name`,
// with the list's owner, access, attributes and dates, made durable. 0, or
// -1 after naming why not (the copy is gone then).
int copy_of_the_list(folder& f, const placement& p)
{
    file_kind in_the_way;
    tstream* copy = create_work_file(f, second_name, in_the_way);
    if (copy == nullptr) {
        if (in_the_way != file_kind::regular)
            report(p.path, work_name_reason(second_name, in_the_way, os_errno).c_str());
        else
            name_failure(f, p, second_name, os_errno);
        return -1;
    }
    file_rights rights;
    std::string failed;
    int r = ts_copy_whole(copy, p.old);
    if (r > 0 && os_errno == 0)
        os_errno = E_IO;  // the list was cut short meanwhile: the next run sees why
    if (r == 0)
        r = ts_rights(p.old, keep_access_acl | keep_user | keep_security, rights) != 0 ||
                    ts_give_rights(copy, rights, failed) != 0 || ts_give_times(copy, p.old) != 0 ||
                    ts_sync_all(copy) != 0
                ? -1
                : 0;
    const int e = os_errno;
    if (ts_close(copy) != 0 && r == 0)
        r = -1;
    if (r == 0)
        return 0;
    folder_discard(f, second_name);
    if (failed.empty())
        report(p.backup_path, e);
    else
        report(p.backup_path, failed.c_str());
    return -1;
}

// Without second names: a copy of the old text takes the backup's name, the
// older backup moved aside first, and then the new text takes the list's.
// The list's name holds the old or the new text at every moment; the
// backup's the older backup, nothing (while it is aside) or the old text,
// and the old text whenever the list holds the new one.
outcome by_copy(folder& f, const placement& p)
{
    std::string stored;
    const bool older = older_backup(f, p, stored);
    const std::string backup = older ? stored : p.backup;
    if (copy_of_the_list(f, p) != 0) {
        folder_discard(f, p.work);
        return outcome::failed;
    }
    if (older && folder_replace(f, backup, aside_name) != 0)
        return not_set_aside(f, p, os_errno);
    if (folder_replace(f, second_name, backup) != 0) {
        int e = os_errno;
        folder_discard(f, second_name);
        if (older)
            return put_older_back(f, p, backup, p.backup_path, e);
        return discard_and_name(f, p, p.backup_path, e);
    }
    return new_text_in_place(f, p, older, backup);
}

// Names a list whose backup holds the old text of `other`, from this run.
int made_in_this_run(const placement& p, const std::string& other)
{
    report(p.path, ("its backup " + p.backup_path + " holds the old text of " + other + " from this run, left untouched")
                       .c_str());
    return -1;
}

// Remembers the backup just made, which holds the old text of the list.
void remember_backup(folder& f, const placement& p)
{
    std::string stored;
    struct stat st;
    if (folder_find(f, p.backup, stored, st) == 1)
        backups_made[file_id{st.st_dev, st.st_ino}] = p.path;
}

}  // namespace

void forget_backups_made()
{
    backups_made.clear();
    backups_previewed.clear();
}

void remember_previewed_backup(const folder& f, const placement& p)
{
    backups_previewed[previewed_key(f, p.backup)] = p.path;
}

bool previewed_backup_there(const folder& f, const std::string& name)
{
    return backups_previewed.count(previewed_key(f, name)) != 0;
}

int backup_work_names_free(folder& f, const placement& p)
{
    std::string stored;
    for (const char* work : {second_name, aside_name}) {
        if (work == aside_name && !older_backup(f, p, stored))
            break;
        if (work_name_in_the_way(f, work) != file_kind::regular) {
            name_failure(f, p, work, E_EXIST);
            return -1;
        }
    }
    return 0;
}

int backup_admitted(folder& f, const placement& p)
{
    if (auto previewed = backups_previewed.find(previewed_key(f, p.backup)); previewed != backups_previewed.end())
        return made_in_this_run(p, previewed->second);
    std::string stored;
    struct stat st;
    int found = folder_find(f, p.backup, stored, st);
    if (found < 0) {
        report(p.backup_path, os_errno);
        return -1;
    }
    if (found == 0)
        return 0;
    file_kind k = kind_of_stat(st);
    if (k != file_kind::regular) {
        report(p.backup_path, kind_text(k));
        return -1;
    }
    if (folder_read_only(f, stored, st)) {
        report(p.backup_path, E_ACCES);
        return -1;
    }
    auto made = backups_made.find(file_id{st.st_dev, st.st_ino});
    if (made != backups_made.end())
        return made_in_this_run(p, made->second);
    return 0;
}

int put_in_place(folder& f, const placement& p)
{
    if (p.backup.empty()) {
        if (folder_replace(f, p.work, p.list) == 0)
            return 0;
        discard_and_name(f, p, p.path, os_errno);
        return -1;
    }
    outcome o = by_second_name(f, p);
    if (o == outcome::unsupported)
        o = by_copy(f, p);
    if (o != outcome::done)
        return -1;
    remember_backup(f, p);
    return 0;
}

}  // namespace tamble
