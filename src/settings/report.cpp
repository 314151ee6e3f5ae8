#include "settings/report.h"

#include "pathsvc/os2/errors.h"

#include <cerrno>
#include <cstdio>

namespace tamble {

namespace {

long named = 0;
bool output_failed = false;

}  // namespace

void report(std::string_view name, const char* reason)
{
    ++named;
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), reason);
}

void report(std::string_view name, int error) { report(name, error_text(error)); }

void report_os_error(const char* prefix)
{
    ++named;
    perror(prefix);
}

long failures_named() { return named; }

bool standard_output_written()
{
    if (output_failed)
        return false;
    errno = 0;
    const int flushed = std::fflush(stdout);
    const int e = errno;
    if (flushed == 0 && std::ferror(stdout) == 0)
        return true;
    output_failed = true;
    report("Standard output", e != 0 ? from_host_error(e) : E_IO);
    return false;
}

}  // namespace tamble
