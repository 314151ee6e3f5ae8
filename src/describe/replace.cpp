#include "describe/replace.h"

#include "describe/workfile.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/paths.h"

#include <map>

namespace tamble {

namespace {

// The backups this run has made, by the file each is, with the list whose
// old text it holds: no later list of the run may replace one.
std::map<file_id, std::string> backups_made;

enum class outcome { done, failed, unsupported };

// Names a failure; the work file's name, holding the new text, goes.
outcome give_up(const std::string& work_path, std::string_view name, int error)
{
    discard(work_path.c_str());
    report(name, error);
    return outcome::failed;
}

int move_onto(const std::string& from, const std::string& to, bool to_exists)
{
    return to_exists ? replace_file(from.c_str(), to.c_str()) : rename(from.c_str(), to.c_str());
}

// The work file and the list exchange names in one step; the work file's
// name, now holding the old text, then replaces the older backup.
outcome by_exchange(const char* path, const std::string& work_path, const std::string& backup, bool older_backup)
{
    if (exchange_files(work_path.c_str(), path) != 0) {
        if (os_errno == E_INVAL)
            return outcome::unsupported;
        return give_up(work_path, path, os_errno);
    }
    if (move_onto(work_path, backup, older_backup) == 0)
        return outcome::done;
    int e = os_errno;
    if (exchange_files(work_path.c_str(), path) == 0)
        return give_up(work_path, backup, e);
    // The new text is in place and the old one is kept under the work file's name.
    report(backup, e);
    return outcome::failed;
}

// Where names cannot be exchanged, the old text first gets a second name;
// the work file then replaces the list, and the second name the older
// backup. When that last step fails, the old text goes back under the list's
// name, as after an exchange.
outcome by_second_name(const char* path, const std::string& work_path, const std::string& backup, bool older_backup)
{
    std::string spare = work_path.substr(0, work_path.size() - std::string(work_name).size()) + second_name;
    // A second name left by an earlier run would make the link fail.
    if (discard(spare.c_str()) != 0 && os_errno != E_NOENT)
        return give_up(work_path, spare, os_errno);
    if (link_file(path, spare.c_str()) != 0) {
        if (os_errno == E_INVAL)
            return outcome::unsupported;
        return give_up(work_path, backup, os_errno);
    }
    if (replace_file(work_path.c_str(), path) != 0) {
        int e = os_errno;
        discard(spare.c_str());
        return give_up(work_path, path, e);
    }
    if (move_onto(spare, backup, older_backup) == 0)
        return outcome::done;
    int e = os_errno;
    if (replace_file(spare.c_str(), path) != 0)
        report(path, os_errno);  // the new text is in place, the old one kept under the second name
    report(backup, e);
    return outcome::failed;
}

// Neither exchange nor second names: the old text moves to the backup name,
// then the work file to the list's. Between the two the list's name holds
// nothing; a failure of the second puts the old text back.
outcome by_renames(const char* path, const std::string& work_path, const std::string& backup, bool older_backup)
{
    if (older_backup && remove(backup.c_str()) != 0)
        return give_up(work_path, backup, os_errno);
    if (rename(path, backup.c_str()) != 0)
        return give_up(work_path, backup, os_errno);
    if (rename(work_path.c_str(), path) != 0) {
        int e = os_errno;
        rename(backup.c_str(), path);
        return give_up(work_path, path, e);
    }
    return outcome::done;
}

// Whether an older backup may be replaced: only a plain file that is not
// read-only, and not one that this run made for another list. -1 after
// naming why not.
int check_older_backup(const char* path, const std::string& work_path, const std::string& backup, bool& exists)
{
    file_kind k = kind_of(backup.c_str());
    exists = k == file_kind::regular;
    if (k != file_kind::missing && k != file_kind::regular) {
        discard(work_path.c_str());
        report(backup, kind_text(k));
        return -1;
    }
    if (exists && access(backup.c_str(), access_write) != 0) {
        give_up(work_path, backup, os_errno);
        return -1;
    }
    file_id id;
    if (exists && file_id_of(backup.c_str(), id) == 0) {
        auto made = backups_made.find(id);
        if (made != backups_made.end()) {
            discard(work_path.c_str());
            report(path, ("its backup " + backup + " holds the old text of " + made->second +
                          " from this run, left untouched")
                             .c_str());
            return -1;
        }
    }
    return 0;
}

// Remembers the backup just made, which holds the old text of `path`.
void made(const char* path, const std::string& backup)
{
    file_id id;
    if (file_id_of(backup.c_str(), id) == 0)
        backups_made[id] = path;
}

}  // namespace

void forget_backups_made() { backups_made.clear(); }

int put_in_place(const char* path, const std::string& work_path, const std::string& backup)
{
    if (backup.empty()) {
        if (replace_file(work_path.c_str(), path) == 0)
            return 0;
        give_up(work_path, path, os_errno);
        return -1;
    }
    bool older_backup = false;
    if (check_older_backup(path, work_path, backup, older_backup) != 0)
        return -1;
    outcome o = by_exchange(path, work_path, backup, older_backup);
    if (o == outcome::unsupported)
        o = by_second_name(path, work_path, backup, older_backup);
    if (o == outcome::unsupported)
        o = by_renames(path, work_path, backup, older_backup);
    if (o != outcome::done)
        return -1;
    made(path, backup);
    return 0;
}

}  // namespace tamble
