#include "pathsvc/door/planning.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

namespace tamble {

namespace {

// A kind of call can have one failure and one hook pending; they are independent, so the same call
// may run its hook and then fail. Calls are numbered from 1, which leaves 0 free to mean none.
struct plan {
    long at = 0;  // call number that fails; 0: none
    int error = 0;
    bool sticky = false;
    long hook_at = 0;  // call number before which the hook runs; 0: none
    void (*hook)() = nullptr;
};

plan faults[host_op_count];
long calls[host_op_count];
bool links_unsupported = false;     // as on a file system without second names
bool leases_unsupported = false;    // as on a file system without leases

const char* const op_names[] = {
#define TAMBLE_HOST_OP_NAME(name) #name,
    TAMBLE_HOST_OPS(TAMBLE_HOST_OP_NAME)
#undef TAMBLE_HOST_OP_NAME
};
static_assert(sizeof op_names / sizeof op_names[0] == host_op_count, "every kind of call has its name");

bool logging = false;
std::vector<std::string> log_entries;

bool clock_stood_in_now = false;
struct timespec stand_in_now {};

}  // namespace

namespace door {

// Counts the call, runs a hook planned for it, and answers with the planned
// host error, or 0.
int planned_fault(host_op op)
{
    int i = static_cast<int>(op);
    long n = ++calls[i];
    plan& f = faults[i];
    if (f.hook != nullptr && n == f.hook_at) {
        // Cleared before it runs, so the hook fires once, and calls of the same kind made inside
        // it cannot start it again. They do raise the counter, but n keeps this call's own number
        // for the check below.
        void (*hook)() = f.hook;
        f.hook = nullptr;
        hook();
    }
    // With at = 3, call 3 fails; when sticky, calls 4, 5 and so on fail too.
    if (f.at != 0 && (n == f.at || (f.sticky && n > f.at)))
        return f.error;
    return 0;
}

bool logging_calls() { return logging; }

void log_call(host_op op, const std::string& about) { log_entries.push_back(std::string(host_op_name(op)) + " " + about); }

bool clock_stood_in(struct timespec& now)
{
    if (clock_stood_in_now)
        now = stand_in_now;
    return clock_stood_in_now;
}

bool clock_moved_on(long ms)
{
    if (!clock_stood_in_now)
        return false;
    stand_in_now.tv_sec += ms / 1000;
    stand_in_now.tv_nsec += (ms % 1000) * 1000000L;
    // One carry is enough, as both terms are below a second: 0.7 s plus 1500 ms gives 1200000000
    // ns, which becomes 200000000 ns and one more second.
    if (stand_in_now.tv_nsec >= 1000000000L) {
        stand_in_now.tv_nsec -= 1000000000L;
        ++stand_in_now.tv_sec;
    }
    return true;
}

bool no_links() { return links_unsupported; }

bool no_leases() { return leases_unsupported; }

}  // namespace door

const char* host_op_name(host_op op) { return op_names[static_cast<int>(op)]; }

void host_fail(host_op op, int nth, int host_error, bool sticky)
{
    plan& f = faults[static_cast<int>(op)];
    // nth counts from now: after 4 calls, nth = 1 gives 5, the very next call.
    f.at = calls[static_cast<int>(op)] + nth;
    f.error = host_error;
    f.sticky = sticky;
}

void host_hook(host_op op, int nth, void (*hook)())
{
    plan& f = faults[static_cast<int>(op)];
    f.hook_at = calls[static_cast<int>(op)] + nth;
    f.hook = hook;
}

void host_fail_clear()
{
    for (int i = 0; i < host_op_count; ++i) {
        faults[i] = plan{};
        calls[i] = 0;
    }
    links_unsupported = false;
    leases_unsupported = false;
    logging = false;
    log_entries.clear();
    clock_stood_in_now = false;
    door::clear_stop_request();
}

long host_calls(host_op op) { return calls[static_cast<int>(op)]; }

void host_no_links(bool on) { links_unsupported = on; }

void host_no_leases(bool on) { leases_unsupported = on; }

void host_log_on(bool on) { logging = on; }

std::vector<std::string> host_log_take()
{
    std::vector<std::string> taken;
    taken.swap(log_entries);
    return taken;
}

void host_clock_stand_in(const struct timespec* start)
{
    // The time is copied, so the caller's struct need not outlive the call; null brings the real
    // clock back.
    clock_stood_in_now = start != nullptr;
    if (start != nullptr)
        stand_in_now = *start;
}

#ifdef TAMBLE_FAULT_HOOKS
namespace {

// Tells the campaign how many calls of each kind the run made.
void write_call_counts()
{
    const char* log = std::getenv("TAMBLE_FAULT_LOG");
    if (log == nullptr)
        return;
    if (std::FILE* f = std::fopen(log, "w")) {
        for (int i = 0; i < host_op_count; ++i)
            std::fprintf(f, "%s %ld\n", op_names[i], calls[i]);
        std::fclose(f);
    }
}

}  // namespace
#endif

void host_fail_from_environment()
{
#ifdef TAMBLE_FAULT_HOOKS
    // Exit handlers do not run after SIGKILL, so a run ended by TAMBLE_KILL writes no counts.
    std::atexit(write_call_counts);
    links_unsupported = std::getenv("TAMBLE_NO_LINKS") != nullptr;
    leases_unsupported = std::getenv("TAMBLE_NO_LEASES") != nullptr;
    char name[16] = {};
    int nth = 0, err = 0, sticky = 0;
    const char* v = std::getenv("TAMBLE_FAULT");
    // The fourth field is optional: a kind's name followed by ":2:5" fails its second call from
    // here with host error 5, and ":2:5:1" the later ones too. A name that matches no kind plans
    // nothing.
    if (v != nullptr && std::sscanf(v, "%15[a-z]:%d:%d:%d", name, &nth, &err, &sticky) >= 3)
        for (int i = 0; i < host_op_count; ++i)
            if (std::strcmp(op_names[i], name) == 0)
                host_fail(static_cast<host_op>(i), nth, err, sticky != 0);
    // A run killed just before a chosen call, as by SIGKILL or a power cut.
    v = std::getenv("TAMBLE_KILL");
    if (v != nullptr && std::sscanf(v, "%15[a-z]:%d", name, &nth) == 2)
        for (int i = 0; i < host_op_count; ++i)
            if (std::strcmp(op_names[i], name) == 0)
                host_hook(static_cast<host_op>(i), nth, [] { std::raise(SIGKILL); });
#endif
}

const char* host_file_system_override()
{
#ifdef TAMBLE_FAULT_HOOKS
    return std::getenv("TAMBLE_FS_NAME");
#else
    return nullptr;
#endif
}

}  // namespace tamble
