#include "settings/report.h"

#include "pathsvc/os2/errors.h"
#include "settings/console.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace tamble {

namespace {

long named = 0;
bool output_failed = false;

}  // namespace

void report(std::string_view name, const char* reason)
{
    ++named;
    std::fflush(stdout);
    // Names come from the disk and the area file: shown so that none can end
    // the line or send the terminal an escape. The reasons may hold names too.
    const std::string line = shown(name) + ": " + shown(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void report(std::string_view name, int error) { report(name, error_text(error)); }

void report_os_error(const char* prefix)
{
    if (prefix != nullptr && prefix[0] != '\0') {
        report(prefix, os_errno);
        return;
    }
    ++named;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error_text(os_errno));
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
    // A reader that closed its pipe, where SIGPIPE is ignored: said as the
    // shell's tools say it; the program's own error numbers have no such text.
    if (e == EPIPE)
        report("Standard output", "Broken pipe");
    else
        report("Standard output", e != 0 ? from_host_error(e) : E_IO);
    return false;
}

}  // namespace tamble
