#include "describe/export4dos.h"

#include "describe/workfile.h"
#include "pathsvc/errors.h"
#include "pathsvc/files.h"
#include "pathsvc/names.h"
#include "pathsvc/paths.h"
#include "pathsvc/stream.h"

#include <cstring>

namespace tamble {

namespace {

// Names the failure and stops exporting for this pass.
int export_failed(descript_export& e, const char* reason)
{
    export_abandon(e);
    report(e.path, reason);
    e.off = true;
    return -1;
}

int export_failed(descript_export& e, int error) { return export_failed(e, error_text(error)); }

// Whether a failed existence test says that the entry is not there, rather
// than that the system could not tell (then the export could not be whole).
bool not_there(int error) { return error == E_NOENT || error == E_ACCES || error == E_NOTDIR || error == E_NAMETOOLONG; }

// Whether the first word of a line names an entry of the directory: 1 yes,
// 0 no, -1 when that could not be found out. The DESCRIPT.ION being made
// counts as there from its first line on, as it would if it were written
// line by line; the old one, about to go, does not.
int names_an_entry(const char* prefix, const descript_export& e, const char* word, size_t length)
{
    if (std::memchr(word, '\0', length) != nullptr)
        return 0;  // a name with a NUL byte in it names no file
    std::string candidate = prefix;
    candidate.append(word, length);
    if (same_name(last_component(candidate.c_str()), descript_name) &&
        std::string_view(candidate).substr(0, candidate.size() - std::strlen(descript_name)) == prefix)
        return e.lines > 0 ? 1 : 0;
    if (access(candidate.c_str(), access_exists) == 0)
        return 1;
    return not_there(os_errno) ? 0 : -1;
}

int open_export(descript_export& e)
{
    file_kind in_the_way;
    e.out = create_work_file(e.work_path, in_the_way);
    if (e.out != nullptr)
        return 0;
    if (in_the_way != file_kind::regular) {
        e.off = true;
        report(e.work_path, kind_text(in_the_way));
        return -1;
    }
    return export_failed(e, os_errno);
}

// Gives the new DESCRIPT.ION the owner and bits of the old one, or of the list.
int take_stamp(descript_export& e, tstream* list)
{
    file_stamp stamp;
    bool replacing = kind_of(e.path.c_str()) == file_kind::regular;
    if ((replacing ? stamp_of(e.path.c_str(), stamp) : ts_stamp(list, stamp)) != 0)
        return -1;
    return ts_take_stamp(e.out, stamp);
}

}  // namespace

void export_begin(descript_export& e, const char* prefix)
{
    e = descript_export{};
    e.path = std::string(prefix) + descript_name;
    e.work_path = std::string(prefix) + export_work_name;
    file_kind k = kind_of(e.path.c_str());
    if (k == file_kind::missing)
        return;
    if (k != file_kind::regular)
        export_failed(e, kind_text(k));
    else if (access(e.path.c_str(), access_write) != 0)
        export_failed(e, os_errno);
}

int export_4dos_line(const char* prefix, descript_export& e, const char* line, size_t length)
{
    if (e.off)
        return 0;
    const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
    if (space == nullptr || space == line)
        return 0;
    int named = names_an_entry(prefix, e, line, static_cast<size_t>(space - line));
    if (named < 0)
        return export_failed(e, os_errno);
    if (named == 0)
        return 0;
    if (e.out == nullptr && open_export(e) != 0)
        return -1;
    if (ts_write(e.out, line, length) != 0)
        return export_failed(e, os_errno);
    ++e.lines;
    return 1;
}

void export_finish(descript_export& e, tstream* list, bool sync_directory)
{
    if (e.off)
        return;
    if (e.out == nullptr) {
        // No line named an entry: no DESCRIPT.ION.
        if (remove(e.path.c_str()) != 0 && os_errno != E_NOENT)
            report(e.path, os_errno);
        return;
    }
    if (take_stamp(e, list) != 0 || ts_sync(e.out) != 0) {
        export_failed(e, os_errno);
        return;
    }
    if (replace_file_as_written(e.work_path.c_str(), e.path.c_str()) != 0) {
        export_failed(e, os_errno);
        return;
    }
    tstream* out = e.out;
    e.out = nullptr;
    if (ts_close(out) != 0 || (sync_directory && sync_directory_of(e.path.c_str()) != 0))
        report(e.path, os_errno);
}

void export_abandon(descript_export& e)
{
    if (e.out == nullptr)
        return;
    ts_close(e.out);
    e.out = nullptr;
    discard(e.work_path.c_str());
}

}  // namespace tamble
