// The run driver: banner, option scan, settings, announcements, hand-over to
// source selection.
#pragma once

namespace tamble {

// The whole program: returns the exit status.
int run_main(int argc, char** argv);

}  // namespace tamble
