// Drive letters over host directories, one current drive and a current
// directory per drive, and the resolution of the program's paths to host
// paths. The process's real working directory is never changed.
#pragma once

#include "pathsvc/os2/limits.h"
#include "pathsvc/os2/names.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamble {

// Reads the drive table from `table` (the value of TAMBLE_DRIVES; null or
// empty: one drive C=/) and makes current the drive and directory that hold
// `host_cwd`. A null `host_cwd` means the working directory could not be
// read: the first drive is then current, with a current directory that
// fails with `cwd_error`. On a malformed table returns -1 with `message` set.
int drives_init(const char* table, const char* host_cwd, std::string& message, int cwd_error = 0);

// Sets up the drive table from the environment and the process's working
// directory; on a malformed table prints one line on standard error and
// returns -1.
int drives_init_from_environment();

// What resolving a path gives.
struct resolved_path {
    char drive = 0;
    std::vector<std::string> parts;  // components as stored on disk (the last may be new)
    std::string host;                // the host path
    bool exists = false;             // the last component was found
    bool stat_known = false;         // `st` holds what the host path named when it was found
    struct stat st {};
};

// What an existing resolved path names, not following a link there: as the
// resolution found it, or asked anew. -1 with the host's errno.
int lstat_resolved(const resolved_path& r, struct stat* st);

// Resolves a program path, relative ones against the current directory of
// their drive. Every component but the last must be an existing directory;
// the last is looked up and, when missing, kept as written. Names are found
// exactly first and then without regard to case. Returns 0, or -1 with
// os_errno set (E_NOENT for a missing drive or directory, E_NAMETOOLONG for an
// over-long name).
int resolve(const char* path, resolved_path& out);

// Whether a host path names a directory, following links.
bool host_is_directory(const std::string& host);

// Host directory that holds a drive's root, or null for a drive not in the table.
const std::string* drive_root(char letter);

char current_drive();
bool set_current_drive(char letter);
// A drive's current directory as components; null for a drive not in the
// table, or when the directory is unknown (os_errno then tells why).
const std::vector<std::string>* drive_cwd(char letter);
void set_drive_cwd(char letter, const std::vector<std::string>& parts);

}  // namespace tamble
