#include "pathsvc/door/clock.h"

#include "pathsvc/door/host.h"

namespace tamble {

nanoseconds nanoseconds_of(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

nanoseconds last_change(const struct stat& st)
{
    nanoseconds m = nanoseconds_of(st.st_mtim), c = nanoseconds_of(st.st_ctim);
    return m > c ? m : c;
}

nanoseconds time_now()
{
    struct timespec now;
    return h_now(&now) == 0 ? nanoseconds_of(now) : -1;
}

}  // namespace tamble
