#include "describe/workfile.h"

#include "pathsvc/os2/errors.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/files/stream.h"
#include "settings/report.h"

#include <cerrno>

namespace tamble {

const char work_name[] = "Tamble.$$$";
const char second_name[] = "Tamble.$$B";
const char aside_name[] = "Tamble.$$C";
const char export_work_name[] = "Tamble.$$D";

namespace {

const char* const all_work_names[] = {work_name, second_name, aside_name, export_work_name};

// Removes a plain file that a killed run left under a work name: 1 removed,
// 0 none there, -1 failure; something else there is left alone (2).
int remove_left_over(folder& f, const char* name, file_kind& kind)
{
    struct stat st;
    if (folder_stat(f, name, st) != 0) {
        kind = file_kind::missing;
        if (errno == ENOENT)
            return 0;
        os_errno = from_host_error(errno);
        kind = file_kind::unknown;
        return -1;
    }
    kind = kind_of_stat(st);
    if (kind != file_kind::regular)
        return 2;
    // Only this run may have work files here now: this one is debris. A
    // name goes, never the data of another name of the same file.
    if (folder_discard(f, name) != 0 && os_errno != E_NOENT)
        return -1;
    return 1;
}

}  // namespace

bool is_work_name(const char* name)
{
    for (const char* w : all_work_names)
        if (same_name(name, w))
            return true;
    return false;
}

void clear_stale_work_files(folder& f, const char* prefix)
{
    for (const char* name : all_work_names) {
        file_kind kind;
        if (remove_left_over(f, name, kind) < 0)
            report(std::string(prefix) + name, os_errno);
    }
}

tstream* create_work_file(folder& f, const char* name, file_kind& in_the_way)
{
    in_the_way = file_kind::regular;
    for (int tries = 0;; ++tries) {
        tstream* s = ts_open_in(f, name, "wtx", deny_read_write);
        if (s != nullptr || os_errno != E_EXIST || tries == 2)
            return s;
        file_kind kind;
        int removed = remove_left_over(f, name, kind);
        if (removed < 0)
            return nullptr;
        if (removed == 2) {
            in_the_way = kind;
            os_errno = E_ACCES;
            return nullptr;
        }
    }
}

}  // namespace tamble
