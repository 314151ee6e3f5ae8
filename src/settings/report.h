// The run's reporting. Every file or folder that the run cannot handle is
// named here, one line on standard error after what standard output holds,
// and counted; standard output itself is checked here; and the run driver
// asks here how the run went, for its exit status. A message through any
// other way counts for nothing.
#pragma once

#include <string_view>

namespace tamble {

// "name: reason" on standard error, as a failure of the run. The name is
// shown whole, however long: it must tell one file from another; control
// characters in it are shown escaped (see shown()).
void report(std::string_view name, const char* reason);
// The same with the text of a program error number.
void report(std::string_view name, int error);
// The platform's perror line (the prefix and the text of os_errno), as a
// failure of the run.
void report_os_error(const char* prefix);

// How many failures the run has named.
long failures_named();

// Whether everything the run wrote to standard output reached it (a full
// disk, a closed terminal). The first time it did not, that is named, once,
// and counts as a failure, as the coreutils have it; a reader that closed a
// pipe ends the run with SIGPIPE before, or, where SIGPIPE is ignored, is
// named "Broken pipe".
bool standard_output_written();

}  // namespace tamble
