#include "describe/workfile.h"

#include "pathsvc/errors.h"
#include "pathsvc/names.h"
#include "pathsvc/process.h"
#include "pathsvc/stream.h"

#include <cstring>

namespace tamble {

const char work_name[] = "Tamble.$$$";
const char second_name[] = "Tamble.$$B";
const char export_work_name[] = "Tamble.$$D";

namespace {

// How long a work file that another run holds is waited for, in steps.
constexpr long work_file_wait_ms = 5000;
constexpr long wait_step_ms = 2;

}  // namespace

bool is_work_name(const char* name)
{
    for (const char* w : {work_name, second_name, export_work_name})
        if (same_name(name, w))
            return true;
    return false;
}

void clear_stale_work_files(const char* prefix, bool list, bool export_work)
{
    for (const char* name : {work_name, second_name, export_work_name}) {
        if (name == export_work_name ? !export_work : !list)
            continue;
        if (remove_stale(prefix, name) < 0 && os_errno != E_ACCES)
            report(std::string(prefix) + name, os_errno);
    }
}

tstream* create_work_file(const std::string& path, file_kind& in_the_way)
{
    in_the_way = file_kind::regular;
    long waited = 0;
    for (;;) {
        tstream* s = _fsopen(path.c_str(), "wtx", deny_read_write);
        if (s != nullptr)
            return s;
        bool again_at_once = false;
        if (os_errno == E_EXIST) {
            file_kind k = kind_of(path.c_str());
            if (k == file_kind::unknown)
                return nullptr;
            if (k != file_kind::regular && k != file_kind::missing) {
                in_the_way = k;
                os_errno = E_ACCES;
                return nullptr;
            }
            // Gone meanwhile, or left behind by an earlier run and removed now.
            again_at_once = k == file_kind::missing || remove_unheld(path.c_str()) == 0;
        }
        if (!again_at_once && os_errno != E_ACCES)
            return nullptr;
        if (waited >= work_file_wait_ms || stop_requested() != 0) {
            os_errno = E_ACCES;
            return nullptr;
        }
        if (!again_at_once)
            pause_for(wait_step_ms);
        waited += wait_step_ms;
    }
}

}  // namespace tamble
