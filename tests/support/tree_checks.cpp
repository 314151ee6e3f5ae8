#include "support/tree_checks.h"

#include <filesystem>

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

}  // namespace tamble_test
