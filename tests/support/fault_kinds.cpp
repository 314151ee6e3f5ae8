#include "support/fault_kinds.h"

#include <cerrno>

namespace tamble_test {

std::vector<fault_kind> every_fault_kind()
{
    using tamble::host_op;
    std::vector<fault_kind> kinds;
    for (int i = 0; i < tamble::host_op_count; ++i) {
        host_op op = static_cast<host_op>(i);
        fault_kind k{op, tamble::host_op_name(op), EIO, true};
        switch (op) {
        case host_op::write: k.error = ENOSPC; break;
        case host_op::lock: k.error = EWOULDBLOCK; k.must_name = false; break;  // a lock that another run holds is waited for
        // Met without a message: a directory looked up once more, a name
        // found one component at a time, a position that needs no seek, a
        // file system or DOS attribute that cannot be told, a hint, the
        // working directory that an operand does not need, who the run is
        // (taken for root, the careful answer), the time (a change taken for
        // a recent one), a wait cut short, the console's colour and
        // character set, signals the run then does not hear, and leases
        // (a file system without them: the checks of times and bytes alone).
        case host_op::list:
        case host_op::stat:
        case host_op::seek:
        case host_op::query:
        case host_op::writeback:
        case host_op::locate:
        case host_op::identity:
        case host_op::clock:
        case host_op::wait:
        case host_op::signal:
        case host_op::terminal:
        case host_op::locale:
        case host_op::lease: k.must_name = false; break;
        default: break;
        }
        kinds.push_back(k);
    }
    return kinds;
}

}  // namespace tamble_test
