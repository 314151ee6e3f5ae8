// A temporary folder for one test, removed with everything in it afterwards,
// and small helpers to lay out and read files byte for byte.
#pragma once

#include <string>

namespace tamble_test {

struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string path;
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
void make_dirs(const std::string& path);

}  // namespace tamble_test
