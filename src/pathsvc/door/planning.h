// Inside the door: the failures, hooks and call log that tests plan, the
// stand-in clock, and the file systems the host is made to behave as (see
// host.h for the tests' side). The door's own calls ask it before they call
// the host; nothing else includes it.
#pragma once

#include "pathsvc/door/host.h"

#include <ctime>
#include <string>

namespace tamble::door {

// Counts a call of kind `op`, runs a hook planned before it, and answers
// with the host error planned for it, or 0.
int planned_fault(host_op op);

bool logging_calls();
void log_call(host_op op, const std::string& about);

// The stand-in clock: false while the real one runs; otherwise `now` is
// its time, and a wait of `ms` moves it on instead of waiting.
bool clock_stood_in(struct timespec& now);
bool clock_moved_on(long ms);

// The host behaving as a file system without second names, or leases.
bool no_links();
bool no_leases();

// A request to stop forgotten (host.cpp holds it, for its signal handler).
void clear_stop_request();

}  // namespace tamble::door
