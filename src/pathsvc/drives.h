// Drive letters over host directories, one current drive and a current
// directory per drive, and the resolution of the program's paths to host
// paths. The process's real working directory is never changed.
#pragma once

#include <string>
#include <vector>

namespace tamble {

constexpr int path_buf = 260;  // the platform's longest path, terminator included

// Reads the drive table from `table` (the value of TAMBLE_DRIVES; null or
// empty: one drive C=/) and makes current the drive and directory that hold
// `host_cwd`. On a malformed table returns -1 with `message` set.
int drives_init(const char* table, const char* host_cwd, std::string& message);

// Sets up the drive table from the environment and the process's working
// directory; on a malformed table prints one line on standard error and
// returns -1.
int drives_init_from_environment();

bool is_separator(char c);
// 'A'..'Z' when the path begins with a drive designator, else 0.
char designator_letter(const char* path);

// What resolving a path gives.
struct resolved_path {
    char drive = 0;
    std::vector<std::string> parts;  // components as stored on disk (the last may be new)
    std::string host;                // the host path
    bool exists = false;             // the last component was found
};

// Resolves a program path, relative ones against the current directory of
// their drive. Every component but the last must be an existing directory;
// the last is looked up and, when missing, kept as written. Names are found
// exactly first and then without regard to case. Returns 0, or -1 with
// os_errno set (2 for a missing drive or directory, 38 for an over-long name).
int resolve(const char* path, resolved_path& out);

// Host directory that holds a drive's root, or null for a drive not in the table.
const std::string* drive_root(char letter);

char current_drive();
bool set_current_drive(char letter);
const std::vector<std::string>* drive_cwd(char letter);
void set_drive_cwd(char letter, const std::vector<std::string>& parts);

// ASCII case folding, the platform's rule for comparing names.
bool same_name(const std::string& a, const std::string& b);
int compare_names(const std::string& a, const std::string& b);

}  // namespace tamble
