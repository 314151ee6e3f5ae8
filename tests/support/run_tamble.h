// Runs the built program with given arguments, environment and working
// directory, and captures standard output, standard error and the exit status
// as bytes.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tamble_test {

struct run_result {
    std::string out;
    std::string err;
    int status = -1;
};

// `env` entries are "NAME=value"; they come on top of a clean environment
// that holds only PATH and, unless `env` sets it, CLICOLOR_FORCE=1 (the
// console's colour sequences, as a terminal would get them). `cwd` empty:
// the test's own working directory.
run_result run_tamble(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::string& cwd = "", const std::string& exe = TAMBLE_EXE);

// The same, but a run as root gets no more access than the permission bits
// give an owner, as an ordinary user's run does: folders and files whose bits
// forbid reading are unreadable to it too. Status 126 when that could not be
// arranged.
run_result run_tamble_bound_by_permissions(const std::vector<std::string>& args,
                                           const std::vector<std::string>& env, const std::string& cwd,
                                           const std::string& exe = TAMBLE_EXE);

// The same as the user `uid` (and group `gid`), as a BBS's own user runs
// it; status 126 when the test cannot change user (it does not run as root).
run_result run_tamble_as(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& cwd,
                         const std::string& exe = TAMBLE_EXE);

// The same with standard output on a pseudo-terminal (that adds nothing to
// the bytes: no CR before each line feed), as in an operator's session.
run_result run_tamble_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const std::string& cwd);

// In a child process: becomes the program, with standard input empty.
// With `as_user` set, it first becomes that user and group.
struct user_id {
    uid_t uid;
    gid_t gid;
};
[[noreturn]] void exec_tamble(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              const std::string& cwd, const std::string& exe = TAMBLE_EXE,
                              bool bound_by_permissions = false, const user_id* as_user = nullptr);

// Whether the tests run as root.
bool running_as_root();

// The fixed banner and run summary that every run prints first.
std::string banner();
std::string summary(int first = 255, int cont = 48, int indent = 31, int keep = 0);
std::string usage_text();

// How many calls of each kind a run of the faulty build made, from the file
// its TAMBLE_FAULT_LOG named.
std::map<std::string, long> call_counts(const std::string& log);

}  // namespace tamble_test
