// The program's own error numbers and their texts. The C library's errno is a
// macro, so the process-wide error number of these services is os_errno.
#pragma once

namespace tamble {

enum : int {
    E_NOENT = 2,
    E_IO = 5,
    E_NOMEM = 12,
    E_ACCES = 13,
    E_EXIST = 17,
    E_XDEV = 18,
    E_NOTDIR = 20,
    E_INVAL = 22,
    E_MFILE = 24,
    E_NOSPC = 28,
    E_ROFS = 30,
    E_NAMETOOLONG = 38,
};

extern int os_errno;

// The fixed text for an error number; "Unknown error" outside 0 to 38.
const char* error_text(int number);

// The platform's perror: "prefix: text\n" on standard error, for the
// current os_errno; only the text when prefix is null or empty. It only
// prints: a failure of the run is named through its reporting
// (settings/report.h), which counts it.
void perror(const char* prefix);

// Translates a host error (the C library's errno value) into a program error number.
int from_host_error(int host_error);

}  // namespace tamble
