/*
 * Makes a uniquely named folder for a test and deletes it when the object goes out of scope, with
 * helpers that write and read files in binary mode so that line ends stay as given.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tamble_test {

namespace fs = std::filesystem;

temp_dir::temp_dir()
{
    std::string base = fs::temp_directory_path().string() + "/tamble-test-XXXXXX";
    if (mkdtemp(base.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    path = base;
}

temp_dir::~temp_dir()
{
    // Links are passed over below because chmod follows them and would change a target outside the
    // folder.
    std::error_code ec;
    // Read-only files and folders made by a test must not stop the clean-up.
    for (auto& e : fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec))
        if (!e.is_symlink())
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    fs::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A missing file yields this text instead of an exception, so a comparison with expected bytes
    // simply fails.
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself, so a dangling link exists too.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

}  // namespace tamble_test
