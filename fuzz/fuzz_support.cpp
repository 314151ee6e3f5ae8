/*
 * Builds a scratch tree on the first drives() call, maps C: and D: onto it, and hands later calls
 * the same root, which callers put before the host paths they give to put().
 */
#include "fuzz_support.h"

#include "pathsvc/os2/drives.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

const std::string& drives()
{
    static std::string root = [] {
        char tmpl[] = "/tmp/tamble-fuzz-XXXXXX";
        std::string r = mkdtemp(tmpl);
        for (const char* d : {"/c/FILES/SUB", "/c/MAX", "/d/DATA/SUB"})
            std::filesystem::create_directories(r + d);
        std::string message;
        tamble::drives_init(("C=" + r + "/c;D=" + r + "/d").c_str(), (r + "/c/FILES").c_str(), message);
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        return r;
    }();
    return root;
}

void put(const std::string& path, const unsigned char* data, size_t size)
{
    // Truncates an existing file, so nothing of a longer earlier input remains. The parent folder
    // must already exist, or the process aborts.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace fuzz
