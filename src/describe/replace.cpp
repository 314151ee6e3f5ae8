#include "describe/replace.h"

#include "describe/workfile.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/files/folder.h"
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
    if (folder_link(f, p.list, second_name) != 0)
        return os_errno == E_INVAL ? outcome::unsupported : discard_and_name(f, p, p.backup_path, os_errno);
    if ((older && folder_link(f, backup, aside_name) != 0) || folder_replace(f, second_name, backup) != 0) {
        int e = os_errno;
        folder_discard(f, second_name);
        if (older)
            folder_discard(f, aside_name);
        return discard_and_name(f, p, p.backup_path, e);
    }
    if (folder_replace(f, p.work, p.list, true) != 0) {
        // The backup holds the old text, which the list still holds too:
        // the older backup comes back.
        int e = os_errno;
        if (older)
            folder_replace(f, aside_name, backup);
        else
            folder_discard(f, backup);
        return discard_and_name(f, p, p.path, e);
    }
    if (older && folder_discard(f, aside_name) != 0)
        report(p.backup_path, os_errno);
    return outcome::done;
}

// Without second names: the older backup moves aside, the old text to the
// backup's name, then the new text to the list's. Between the two the list's
// name holds nothing, but the old text is under the backup's; a failure of
// the second puts both back.
outcome by_renames(folder& f, const placement& p)
{
    std::string stored;
    const bool older = older_backup(f, p, stored);
    const std::string backup = older ? stored : p.backup;
    if (older && folder_replace(f, backup, aside_name) != 0)
        return discard_and_name(f, p, p.backup_path, os_errno);
    if (folder_replace(f, p.list, backup) != 0) {
        int e = os_errno;
        if (older)
            folder_replace(f, aside_name, backup);
        return discard_and_name(f, p, p.backup_path, e);
    }
    if (folder_replace(f, p.work, p.list) != 0) {
        int e = os_errno;
        folder_replace(f, backup, p.list);
        if (older)
            folder_replace(f, aside_name, backup);
        return discard_and_name(f, p, p.path, e);
    }
    if (older && folder_discard(f, aside_name) != 0)
        report(p.backup_path, os_errno);
    return outcome::done;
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
        o = by_renames(f, p);
    if (o != outcome::done)
        return -1;
    remember_backup(f, p);
    return 0;
}

}  // namespace tamble
