// Path splitting and resolution on arbitrary paths: a split either fails and
// writes nothing, or gives an absolute directory that fits its buffer; the
// current drive and directories never move.
#include "fuzz_support.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/paths.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    fuzz::drives();
    std::string src(reinterpret_cast<const char*>(data), size);
    src = src.substr(0, src.find('\0'));
    char before_c[tamble::path_buf], before_d[tamble::path_buf], after[tamble::path_buf];
    tamble::_getcwd1(before_c, 'C');
    tamble::_getcwd1(before_d, 'D');
    char drive = tamble::_getdrive();

    char dir[tamble::path_buf] = "unset", name[tamble::path_buf] = "unset";
    int r = tamble::_dt_split(src.c_str(), dir, name);
    if (r == 0) {
        size_t n = std::strlen(dir);
        if (n < 3 || dir[1] != ':' || dir[2] != '/' || (n > 3 && dir[n - 1] == '/'))
            std::abort();
    } else if (std::strcmp(dir, "unset") != 0 || std::strcmp(name, "unset") != 0) {
        std::abort();
    }
    (void)tamble::access(src.c_str(), 0);
    tamble::resolved_path rp;
    if (tamble::resolve(src.c_str(), rp) == 0) {
        const std::string* root = tamble::drive_root(rp.drive);
        if (!root || rp.host.compare(0, root->size(), *root) != 0)
            std::abort();  // never outside the drive's directory
    }
    if (tamble::_getdrive() != drive)
        std::abort();
    tamble::_getcwd1(after, 'C');
    if (std::strcmp(after, before_c) != 0)
        std::abort();
    tamble::_getcwd1(after, 'D');
    if (std::strcmp(after, before_d) != 0)
        std::abort();
    return 0;
}
