/*
 * Walks a tree to count leftovers or to write its state down as one comparable string, and builds
 * binary area records.
 */
#include "support/tree_checks.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace tamble_test {

const std::string progress = "\x1b[1;31mNow Processing:\x1b[0m ";

int work_files(const std::string& dir)
{
    int n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec))
        n += e.path().filename().string().rfind("Tamble.$$", 0) == 0 ? 1 : 0;
    return n;
}

std::string tree_state(const std::string& dir)
{
    std::string s;
    std::vector<std::string> names;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(e.path().string());
    // The walk's order is unspecified, so two states are comparable only after sorting.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        // lstat keeps links from being followed. The inode gives away a file replaced by one with
        // equal bytes.
        struct stat st {};
        lstat(n.c_str(), &st);
        s += n + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + " " + (S_ISREG(st.st_mode) ? read_file(n) : "") + "\n";
    }
    return s;
}

std::string area_record(unsigned length, int skip, const std::string& area_dir, const std::string& desc_path)
{
    std::string r(std::max(length, 1248u), '\0');
    // The length is stored low byte first: 1500 (0x5DC) gives 0xDC, then 0x05. It is stored as
    // passed, even when the record is padded to 1248.
    r[4] = static_cast<char>(length & 0xFF);
    r[5] = static_cast<char>(length >> 8);
    r[50] = static_cast<char>(skip);
    r.replace(398, area_dir.size(), area_dir);
    r.replace(638, desc_path.size(), desc_path);
    return r;
}

}  // namespace tamble_test
