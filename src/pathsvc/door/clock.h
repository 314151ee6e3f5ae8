// Times of day, as the file system stamps files, and the tick of its clock.
#pragma once

#include <ctime>
#include <sys/stat.h>

namespace tamble {

using nanoseconds = long long;

// Changes that follow each other within this long may leave a file or a
// directory with the same time stamps: the file system's clock moves in
// ticks (a few milliseconds on Linux, more on some media).
constexpr nanoseconds clock_tick = 20'000'000;

nanoseconds nanoseconds_of(const struct timespec& t);
bool same_time(const struct timespec& a, const struct timespec& b);
// When a file or directory last changed: the later of its modification and
// status change times.
nanoseconds last_change(const struct stat& st);

// The time of day; -1 when it cannot be told.
nanoseconds time_now();

}  // namespace tamble
