// The program's own error numbers and their texts. The C library's errno is a
// macro, so the process-wide error number of these services is os_errno.
#pragma once

#include <string>
#include <string_view>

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

// "prefix: text\n" on standard error; only the text when prefix is null or empty.
void perror(const char* prefix);

// "name: reason\n" on standard error, after what standard output holds, so
// that a message stands after the progress line it belongs to. The name is
// shown whole, however long: it must tell one file from another.
void report(std::string_view name, const char* reason);
// The same with the text of a program error number.
void report(std::string_view name, int error);

// How many failures perror() and report() have named in this run: the run's
// exit status tells whether there were any.
long failures_named();

// Translates a host error (the C library's errno value) into a program error number.
int from_host_error(int host_error);

}  // namespace tamble
