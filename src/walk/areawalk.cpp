#include "walk/areawalk.h"

#include "describe/pass.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/os2/paths.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/report.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamble {

namespace {

constexpr size_t record_size = 1248;
constexpr size_t length_at = 4;
constexpr size_t skip_at = 50;
constexpr size_t directory_at = 398;
constexpr size_t description_at = 638;

// The NUL-terminated text at `at`, ending at the latest at the end of the
// record; false when its end lies past the bytes that were read.
bool text_at(const unsigned char* record, size_t got, size_t at, std::string& out)
{
    if (at >= got)
        return false;
    // Only a NUL read from the file ends a text: past `got` lies no data.
    const void* nul = std::memchr(record + at, '\0', got - at);
    size_t end = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - record) : record_size;
    if (end == record_size && got < record_size)
        return false;
    out.assign(reinterpret_cast<const char*>(record) + at, end - at);
    return true;
}

// One area: its description path, its directory prefix and the pass.
void process_area(const unsigned char* record, size_t got)
{
    if (got <= skip_at || record[skip_at] != 0)
        return;
    std::string path;
    if (!text_at(record, got, description_at, path))
        return;
    if (path.empty()) {
        if (!text_at(record, got, directory_at, path))
            return;
        path += default_list_name;
    }
    char dir[path_buf];
    const bool fits = path_fits(path.size());
    int split = fits ? _dt_split(path.c_str(), dir, nullptr) : -1;
    int split_error = fits ? os_errno : E_NAMETOOLONG;
    // An area whose path does not fit is named, whether or not it exists.
    if (split != 0 && split_error == E_NAMETOOLONG) {
        report(path, E_NAMETOOLONG);
        return;
    }
    if (access(path.c_str(), access_exists) != 0) {
        if (os_errno == E_NOENT)
            look_after_a_missing_list(path.c_str());
        return;
    }
    if (split != 0) {
        report(path, split_error);
        return;
    }
    if (make_directory_prefix(dir) != 0) {
        report(path, os_errno);  // no room for the "/" of the directory prefix
        return;
    }
    process_description_file(dir, path.c_str());
}

// Opens the area file, or names it and the reason and returns null.
tstream* open_area_file(const char* path)
{
    // A preview takes no lock: it would hold a BBS's writer back, and a run
    // that met it would fail.
    tstream* s = _fsopen(path, "rbf", run_settings.preview != 0 ? 0 : deny_write);
    if (s == nullptr) {
        int error = os_errno;
        file_kind k = error == E_ACCES ? kind_of(path) : file_kind::missing;
        if (k == file_kind::directory)
            report(path, kind_text(k));
        else if (k == file_kind::link && link_not_followed(path))
            report(path, "is a link to a file of another owner, not followed in a run as root");
        else
            report(path, error);
        return nullptr;
    }
    // A device or pipe would never end; only a plain file is an area file.
    const char* refusal = !ts_is_regular(s)             ? "not a plain file"
                          : ts_untrusted_in_root_run(s) ? "may be written by users other than root, not read in a run as root"
                                                        : nullptr;
    if (refusal != nullptr) {
        ts_close(s);
        report(path, refusal);
        return nullptr;
    }
    return s;
}

// Whether the file reaches `end`, where the record before ends: the part
// of a record past the bytes the walk reads is seen nowhere else. A read
// that fails is named, as one of a record is.
bool reaches(tstream* s, long long end, const char* path)
{
    unsigned char last;
    long got = ts_seek(s, end - 1) == 0 ? ts_read(s, &last, 1) : -1;
    if (got < 0)
        report_os_error(path);
    return got != 0;
}

}  // namespace

bool walk_area_file(const char* path)
{
    tstream* s = open_area_file(path);
    if (s == nullptr)
        return false;
    static unsigned char record[record_size];
    long got = ts_read(s, record, record_size);
    if (got < static_cast<long>(record_size)) {
        // Emptied by a full disk during a save, or cut by a copy: a night
        // that walked nothing must not pass for one that found all tidy.
        const std::string size = std::to_string(got) + (got == 1 ? " byte" : " bytes");
        if (got < 0)
            report_os_error(path);
        else
            report(path, ("holds no whole area record (" + size + "), no area processed").c_str());
        ts_close(s);
        return true;
    }
    // A record shorter than the part the walk reads would overlap the next
    // one, and one of length 0 would never end: a damaged file, no areas.
    unsigned record_length = record[length_at] | (record[length_at + 1] << 8);
    if (record_length < record_size) {
        report(path, ("no valid area file (record length " + std::to_string(record_length) + ")").c_str());
        ts_close(s);
        return true;
    }
    bool cut = false;
    for (long long k = 0;; ++k) {
        if (ts_seek(s, k * record_length) != 0) {
            report_os_error(path);
            break;
        }
        std::memset(record, 0, sizeof record);  // nothing carries over from the record before
        got = ts_read(s, record, record_size);
        if (got < 0)
            report_os_error(path);
        if (got == 0 && k > 0 && record_length > record_size)
            cut = !reaches(s, k * record_length, path);
        if (got <= 0)
            break;
        process_area(record, static_cast<size_t>(got));
        if (got < static_cast<long>(record_size)) {
            cut = true;
            break;
        }
    }
    ts_close(s);
    // The areas before it were walked; the last one's record was not whole
    // (a copy cut short), so what it named may not be what the BBS meant.
    if (cut)
        report(path, "ends inside a record; the last area may be wrong");
    return true;
}

}  // namespace tamble
