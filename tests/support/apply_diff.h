// The tests' own strict patch: applies a preview's whole output, banner,
// progress lines and all, to a tree of files held in memory, as patch -p1
// and git apply -p1 would in the folder of drive C:, but refusing whatever
// either might get past with fuzz, an offset or a guess; and what the
// tests compare trees with, on disk and in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tamble_test {

// Files by their path below the drive's root ("FILES/FILES.BBS"), and their bytes.
using file_tree = std::map<std::string, std::string>;

// Applies every file's diff in `output` to `tree`, one after the other:
// every context and removed line must be the file's, every hunk where its
// header says and as long as it says; a file made must not be there, a
// file removed must hold nothing after its hunks (an empty one removed has
// none). False with `why` otherwise.
bool apply_output(const std::string& output, file_tree& tree, std::string& why);

// The plain files under a host folder, by their paths below it.
file_tree tree_of(const std::string& dir);

// Makes the host folder `dir` afresh with the files of `tree` in it.
void write_tree(const std::string& dir, const file_tree& tree);

// What a tool (patch, git) said on standard output and error together, and
// its exit status.
struct tool_result {
    int status = -1;
    std::string said;
};
// Whether a program of that name is on the PATH.
bool tool_present(const char* name);
// Runs a tool in `cwd`, standard input from the file `input`, as if no git
// repository lay around `cwd`. Status 127 when it cannot be run.
tool_result run_tool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input);

}  // namespace tamble_test
