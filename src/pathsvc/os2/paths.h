// Splitting paths, current drive and directories, extensions and existence.
// Each failing operation returns -1 (or null) and sets os_errno.
//
// These, with _fsopen (files/shared_open.h), remove and rename (os2/files.h) and
// perror (os2/errors.h), keep the names of the OS/2 C runtime services that
// the program was written against (_dt_split and _remext are its own
// helpers of that runtime). They stand in for them over the program's
// drives: paths are OS/2 paths ("C:\FILES", "/" or "\"), resolved against a
// current directory per drive without regard to case, and errors are the
// program's own numbers in os_errno. Inside namespace tamble, chdir, getwd,
// access, remove, rename and perror shadow the C library's functions of the
// same names and differ from them: chdir never changes the process's
// working directory, access(…, 2) fails a file that the platform calls
// read-only, remove refuses a read-only file, rename never replaces an
// existing file and keeps the program's index of names true, and perror
// only prints (a failure of the run is counted by settings/report.h).
#pragma once

namespace tamble {

// Splits `src` into its absolute directory (C:/FILES, C:/) and its name part
// ("*.*" when `src` names a directory). Outputs of path_buf bytes, written
// only on success; either may be null; `dir` may be the buffer of `src`.
int _dt_split(const char* src, char* dir, char* name);

// Makes an absolute directory, in a buffer of path_buf bytes, a directory
// prefix: a "/" is appended unless it ends in one (the root of a drive).
// -1 with E_NAMETOOLONG when the buffer has no room for it.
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
