#include "describe/waits.h"

#include "pathsvc/door/process.h"

#include <algorithm>

namespace tamble {

namespace {

constexpr nanoseconds millisecond = 1'000'000;
constexpr nanoseconds list_budget = 5'000 * millisecond;
constexpr nanoseconds run_budget = 30'000 * millisecond;
constexpr long first_step_ms = 1;
constexpr long longest_step_ms = 10;

nanoseconds run_spent = 0;

// Counts the time since the wait last looked, on the clock; a clock that
// cannot be read, or that went back, counts the step slept instead.
void count(wait_budget& b, waiting& w, long slept_ms)
{
    const nanoseconds now = time_now();
    nanoseconds passed = slept_ms * millisecond;
    if (now >= 0 && w.last >= 0 && now >= w.last)
        passed = std::max(passed, now - w.last);
    w.last = now;
    b.spent += passed;
    run_spent += passed;
}

}  // namespace

bool wait_a_step(wait_budget& b, waiting& w)
{
    if (w.step_ms == 0) {
        w.step_ms = first_step_ms;
        w.last = time_now();  // the wait begins: what it costs is counted from here
    } else {
        count(b, w, 0);
    }
    if (stop_requested() != 0 || b.spent >= list_budget || run_spent >= run_budget)
        return false;
    const long left_ms = static_cast<long>(std::min(list_budget - b.spent, run_budget - run_spent) / millisecond);
    const long step = std::max(1L, std::min(w.step_ms, left_ms));
    pause_for(step);
    count(b, w, step);
    w.step_ms = std::min(w.step_ms * 2, longest_step_ms);
    return stop_requested() == 0;
}

bool run_waits_spent() { return run_spent >= run_budget; }

void forget_run_waits() { run_spent = 0; }

}  // namespace tamble
