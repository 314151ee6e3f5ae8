/*
 * Takes, checks and gives up a kernel lease on a stream's descriptor, remembering in the stream
 * whether one was taken.
 */
#include "pathsvc/files/lease.h"

#include "pathsvc/door/host.h"
#include "pathsvc/files/stream_state.h"

#include <fcntl.h>

namespace tamble {

using namespace streams;

int ts_take_lease(tstream* s)
{
    if (h_set_lease(s->fd, s->reading ? F_RDLCK : F_WRLCK) == 0) {
        s->leased = true;
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return fail_with(from_host_error(errno));
}

int ts_lease_holds(tstream* s)
{
    // A writing stream's lease that now reads as F_RDLCK counts as lost, though leased stays true.
    int held = h_lease_held(s->fd);
    return s->leased && held == (s->reading ? F_RDLCK : F_WRLCK) ? 1 : 0;
}

void ts_give_up_lease(tstream* s)
{
    if (s->leased)
        h_set_lease(s->fd, F_UNLCK);  // fails only where no lease was held
    s->leased = false;
}

}  // namespace tamble
