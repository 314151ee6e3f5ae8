#include "walk/areawalk.h"

#include "describe/pass.h"
#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/paths.h"
#include "pathsvc/stream.h"
#include "run/driver.h"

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
    const void* nul = std::memchr(record + at, '\0', record_size - at);
    size_t end = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - record) : record_size;
    if (end > got || (end == record_size && got < record_size))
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
        path += "Files.Bbs";
    }
    char dir[path_buf];
    int split = path.size() < path_buf ? _dt_split(path.c_str(), dir, nullptr) : (os_errno = E_NAMETOOLONG, -1);
    int split_error = os_errno;
    if (access(path.c_str(), 0) != 0)
        return;
    if (split != 0) {
        os_errno = split_error;
        perror(path.c_str());
        return;
    }
    size_t len = std::strlen(dir);
    if (dir[len - 1] != '/' && len + 1 >= path_buf) {
        os_errno = E_NAMETOOLONG;  // no room for the "/" of the directory prefix
        perror(path.c_str());
        return;
    }
    if (dir[len - 1] != '/') {
        dir[len] = '/';
        dir[len + 1] = '\0';
    }
    process_description_file(dir, path.c_str());
}

}  // namespace

void walk_area_file(const char* path)
{
    tstream* s = _fsopen(path, "rb", 0x20);
    if (s == nullptr)
        print_usage();
    static unsigned char record[record_size];
    long got = ts_read(s, record, record_size);
    if (got < static_cast<long>(record_size)) {
        if (got < 0)
            perror(path);
        ts_close(s);
        return;
    }
    unsigned record_length = record[length_at] | (record[length_at + 1] << 8);
    if (record_length == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: no valid area file (record length 0)\n", path);
        ts_close(s);
        return;
    }
    for (long long k = 0;; ++k) {
        if (ts_seek(s, k * record_length) != 0) {
            perror(path);
            break;
        }
        std::memset(record, 0, sizeof record);  // nothing carries over from the record before
        got = ts_read(s, record, record_size);
        if (got < 0)
            perror(path);
        if (got <= 0)
            break;
        process_area(record, static_cast<size_t>(got));
        if (got < static_cast<long>(record_size))
            break;
    }
    ts_close(s);
}

}  // namespace tamble
