// Splitting paths, current drive and directories, extensions and existence.
// Each failing operation returns -1 (or null) and sets os_errno.
#pragma once

namespace tamble {

// Splits `src` into its absolute directory (C:/FILES, C:/) and its name part
// ("*.*" when `src` names a directory). Outputs of path_buf bytes, written
// only on success; either may be null; `dir` may be the buffer of `src`.
int _dt_split(const char* src, char* dir, char* name);

// Makes an absolute directory, in a buffer of path_buf bytes, a directory
// prefix: a "/" is appended unless it ends in one (the root of a drive).
// -1 with 38 when the buffer has no room for it.
int make_directory_prefix(char* dir);

// Cuts the extension off a path in place.
void _remext(char* path);

// Current directory of the current drive in the form /FILES/NEW ("/" for a
// root). On failure the buffer holds the error's text and the result is null.
char* getwd(char* buf);
int _getcwd1(char* buf, char letter);
int chdir(const char* path);
int _chdir2(const char* path);
int _chdrive(char letter);
char _getdrive();
char _fngetdrive(const char* path);

enum : int {
    access_exists = 0,  // the only mode the program's walks and export ask for
    access_write = 2,   // also fails a read-only file, with 13
};
// Existence test: 0 when the path names an existing file or directory.
int access(const char* path, int mode);

}  // namespace tamble
