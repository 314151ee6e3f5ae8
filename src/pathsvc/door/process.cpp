/*
 * Thin wrappers over host calls in which an unclear answer takes the cautious side: an unknown
 * user counts as root, and anything but 1 as no.
 */
#include "pathsvc/door/process.h"

#include "pathsvc/door/host.h"

#include <unistd.h>

namespace tamble {

bool running_as_root()
{
    uid_t uid = 0;
    return h_effective_uid(&uid) != 0 || uid == 0;
}

bool standard_output_is_terminal() { return h_isatty(STDOUT_FILENO) == 1; }

bool locale_is_utf8() { return h_locale_is_utf8() == 1; }

void listen_for_stop() { h_catch_stop_signals(); }

int stop_requested() { return host_stop_signal(); }

void pause_for(long ms) { h_wait(ms); }

}  // namespace tamble
