/*
 * Gives the time of day as one signed nanosecond count, or -1 when h_now fails.
 */
#include "pathsvc/clock.h"

#include "pathsvc/host.h"

namespace tamble {

nanoseconds nanoseconds_of(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

nanoseconds time_now()
{
    struct timespec now;
    return h_now(&now) == 0 ? nanoseconds_of(now) : -1;
}

}  // namespace tamble
