// What the program asks of the process and its surroundings: who it runs
// as, whether standard output is a terminal, the locale's character set,
// and whether it has been asked to stop.
#pragma once

namespace tamble {

// The process runs as root (also when that cannot be told: the careful answer).
bool running_as_root();

bool standard_output_is_terminal();
bool locale_is_utf8();

// From here on SIGTERM, SIGINT and SIGHUP only ask the run to stop, which
// stop_requested() then tells: the signal's number, or 0.
void listen_for_stop();
int stop_requested();

// Waits `ms` milliseconds, or less when a stop is asked for meanwhile.
void pause_for(long ms);

}  // namespace tamble
