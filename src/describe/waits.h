// How long a run waits for what holds a list: another run in its
// directory, a program that has it open for writing, a writer let into its
// old file after the change, the rest of an unended last line. All the
// waits of one list together end within five seconds of the clock (the
// time spent between the sleeps counts too); they back off, from a
// millisecond to a hundredth of a second, so that a long one costs fewer
// wake-ups while a writer's short pause between two uploads is still seen;
// and once the run has waited thirty seconds in all, a list that is held
// is named at once: no one who holds many lists can stretch a night without
// end.
#pragma once

#include "pathsvc/door/clock.h"

namespace tamble {

// One list's waits so far.
struct wait_budget {
    nanoseconds spent = 0;  // on the clock, in this list's waits
};

// One wait as it goes: when it last looked, and its next step.
struct waiting {
    nanoseconds last = -1;
    long step_ms = 0;
};

// Waits the next step of `w`, counting it against the list's budget and the
// run's. False, without waiting, when the list's five seconds or the run's
// thirty are spent, or the run is asked to stop.
bool wait_a_step(wait_budget& b, waiting& w);

// Whether the run has waited its thirty seconds.
bool run_waits_spent();

// Forgets what the run has waited (a test's next run is a new one).
void forget_run_waits();

}  // namespace tamble
