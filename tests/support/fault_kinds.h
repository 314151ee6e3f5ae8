// Every kind of host call that the door defines, with the host error a fault
// campaign makes it fail with, and whether such a failure must always be
// named. A kind added to the door is failed by every campaign without
// anyone listing it here.
#pragma once

#include "pathsvc/door/host.h"

#include <vector>

namespace tamble_test {

struct fault_kind {
    tamble::host_op op;
    const char* name;
    int error;
    // A failure of this kind is always named; a few kinds may instead be met
    // by a retry, a fallback or a careful default.
    bool must_name;
};

std::vector<fault_kind> every_fault_kind();

}  // namespace tamble_test
