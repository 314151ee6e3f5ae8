#include "describe/workfile.h"

#include "pathsvc/errors.h"
#include "pathsvc/names.h"
#include "pathsvc/stream.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tamble {

const char work_name[] = "Tamble.$$$";
const char second_name[] = "Tamble.$$B";
const char export_work_name[] = "Tamble.$$D";

namespace {

constexpr auto work_file_wait = std::chrono::seconds(5);
constexpr auto wait_step = std::chrono::milliseconds(2);

}  // namespace

bool is_work_name(const char* name)
{
    for (const char* w : {work_name, second_name, export_work_name})
        if (same_name(name, w))
            return true;
    return false;
}

tstream* create_work_file(const std::string& path, file_kind& in_the_way)
{
    in_the_way = file_kind::regular;
    auto waited = std::chrono::steady_clock::duration::zero();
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
        if (waited >= work_file_wait) {
            os_errno = E_ACCES;
            return nullptr;
        }
        if (!again_at_once)
            std::this_thread::sleep_for(wait_step);
        waited += wait_step;
    }
}

}  // namespace tamble
