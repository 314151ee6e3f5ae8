// One pass over a list in C:/FILES, in the test's own process: drives C: and
// D: on temporary folders, the run settings reset after each test, and
// helpers to lay out files and read the directory back.
#pragma once

#include "pathsvc/door/host.h"
#include "support/drives_fixture.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tamble_test {

class Pass : public drives_fixture {
protected:
    void SetUp() override;
    void TearDown() override;
    struct output {
        std::string out, err;
    };
    // One run's pass over one list: what it printed on standard output and
    // on standard error.
    output pass(const std::string& name = "FILES.BBS", const std::string& prefix = "C:/FILES/");
    // The same pass as part of a run that has passed over other lists before.
    output pass_in_same_run(const std::string& name, const std::string& prefix = "C:/FILES/");
    std::string file(const std::string& rel);
    // A new file each time: never written through a second name a pass left.
    void put(const std::string& rel, const std::string& bytes);
    // The files of the directory, by name, for "nothing else changed" checks.
    std::string names();
    // What a file of the directory is: its inode, times, owner and mode.
    struct stat status(const std::string& rel);
    // Which call of a kind a pass makes about a file (by a part of its
    // name), from the call log of a pass that `lay_out` prepares; 0: none.
    int nth_call(tamble::host_op op, const std::string& about, const std::function<void()>& lay_out);
    // Which call of kind `op` is the `k`th to come after the first call of
    // kind `after`, in the call log of a pass that `lay_out` prepares; 0: none.
    int nth_call_after(tamble::host_op op, tamble::host_op after, int k, const std::function<void()>& lay_out);
    // The call log of a pass that `lay_out` prepares.
    std::vector<std::string> logged_pass(const std::function<void()>& lay_out);
    // One pass for each call that a pass over what `lay_out` prepares makes,
    // with `moment` run just before that call (of every kind, the first,
    // second ... call of it); `check` then looks at what the pass left and
    // printed, told which call it was, when the moment came.
    void at_each_call(const std::function<void()>& lay_out, void (*moment)(),
                      const std::function<void(const std::string& call, const output& o)>& check,
                      const std::string& name = "FILES.BBS", const std::string& prefix = "C:/FILES/");
};

}  // namespace tamble_test
