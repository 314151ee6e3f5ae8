// Runs over a small tree in every mode, with the first, second, third ...
// host operation of each kind made to fail in turn, until a run no longer
// meets its fault. After every run each list holds exactly its old or its new
// text, each backup the older backup or the old text, no work file is left,
// and every failure was named on standard error.
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace tamble_test {
namespace {

const std::string long_a = "A.ZIP " + std::string(120, 'a') + " " + std::string(150, 'b') + " end\r\n";
// The lists end in three ways: with CRLF, with a 1A byte after the last CRLF, and with no line end
// at all in a text that uses bare LF. Each has at least one line of more than 260 characters.
const std::map<std::string, std::string> old_lists = {
    {"T/FILES.BBS", "Header line " + std::string(300, '=') + "\r\n" + long_a + "B.ZIP short\r\n"},
    {"T/SUB/FILES.BBS", "B.ZIP " + std::string(400, 'x') + " y\r\nC.ZIP fine\r\n\x1a"},
    {"T/SUB/DEEP/FILES.BBS", "D.ZIP deep\nE.ZIP " + std::string(260, 'e') + " f"},
};
const std::string older_backup = "older backup\r\n";

void lay_out(const temp_dir& t)
{
    for (const auto& [rel, text] : old_lists)
        write_file(t / rel, text);
    // Only T starts with a backup, so for the two directories below it the test also accepts that
    // none exists.
    write_file(t / "T/FILES.Bak", older_backup);
    write_file(t / "T/A.ZIP", "");
    write_file(t / "T/SUB/B.ZIP", "");
}

// Reads pairs of operation and count, stopping at the first that does not parse. An operation
// without an entry gives 0 when the caller looks it up with [], which counts as a fault not met.
std::map<std::string, long> call_counts(const std::string& log)
{
    std::map<std::string, long> counts;
    std::istringstream in(read_file(log));
    std::string op;
    long n;
    while (in >> op >> n)
        counts[op] = n;
    return counts;
}

// A mode "X" runs as on a file system without an atomic exchange of names.
run_result run_in(const temp_dir& t, std::vector<std::string> mode, const std::string& fault, const std::string& exe)
{
    bool no_exchange = !mode.empty() && mode[0] == "X";
    // X is a marker for this function and must not reach the program: {X, /b} becomes the
    // arguments /b /s C:\T plus TAMBLE_NO_EXCHANGE=1.
    if (no_exchange)
        mode.erase(mode.begin());
    std::vector<std::string> args = mode;
    args.push_back("/s");
    args.push_back("C:\\T");
    // The log path is beside the temporary directory, not inside it, so the campaign loop removes
    // the log itself.
    std::vector<std::string> env = {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT=" + fault,
                                     "TAMBLE_FAULT_LOG=" + t.path + ".log"};
    if (no_exchange)
        env.push_back("TAMBLE_NO_EXCHANGE=1");
    return run_tamble(args, env, t.path, exe);
}

bool any_work_file(const std::string& dir)
{
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().rfind("Tamble.$$", 0) == 0)
            return true;
    return false;
}

TEST(FaultCampaign, NoFaultLosesOrCorruptsALine)
{
    const std::vector<std::vector<std::string>> modes = {{}, {"/b"}, {"/4"}, {"/4!"}, {"/k2"}, {"/b", "/4", "/k1"},
                                                           {"X", "/b"}, {"X", "/b", "/4"}};
    const std::pair<const char*, int> faults[] = {{"open", 5},  {"read", 5},   {"write", 28},  {"fsync", 5},
                                                  {"close", 5}, {"link", 5},   {"rename", 5},  {"remove", 5}};
    int runs = 0, hits = 0;
    for (const auto& mode : modes) {
        // The new text may differ with the switches, so each mode takes its own from a run with no
        // fault set.
        std::map<std::string, std::string> new_lists;
        {
            temp_dir clean;
            lay_out(clean);
            run_result r = run_in(clean, mode, "", TAMBLE_FAULTY_EXE);
            ASSERT_EQ(r.err, "");
            for (const auto& [rel, text] : old_lists)
                new_lists[rel] = read_file(clean / rel);
        }
        for (const auto& [op, error] : faults) {
            // The fault string write:3:28 asks for the third write to fail with error 28. If a run
            // makes 7 writes, nth = 8 is not met and the loop ends.
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(testing::Message() << testing::PrintToString(mode) << " " << op << " call " << nth);
                temp_dir t;
                lay_out(t);
                run_result r = run_in(t, mode, std::string(op) + ":" + std::to_string(nth) + ":" + std::to_string(error),
                                      TAMBLE_FAULTY_EXE);
                ++runs;
                // The count must be read before the log is removed on the next line.
                bool hit = call_counts(t.path + ".log")[op] >= nth;
                std::filesystem::remove(t.path + ".log");
                // The exit status is 0 even when a fault is met, so the check on standard error
                // below is what shows that the failure was reported.
                EXPECT_EQ(r.status, 0);
                for (const auto& [rel, old_text] : old_lists) {
                    std::string now = read_file(t / rel);
                    EXPECT_TRUE(now == old_text || now == new_lists[rel]) << rel;
                }
                std::string backup = read_file(t / "T/FILES.Bak");
                EXPECT_TRUE(backup == older_backup || backup == old_lists.at("T/FILES.BBS")) << backup;
                for (const char* b : {"T/SUB/FILES.Bak", "T/SUB/DEEP/FILES.Bak"}) {
                    // Swaps the last three characters, so T/SUB/FILES.Bak is compared with the old
                    // text of T/SUB/FILES.BBS.
                    std::string rel = std::string(b).substr(0, std::string(b).size() - 3) + "BBS";
                    EXPECT_TRUE(!exists(t / b) || read_file(t / b) == old_lists.at(rel)) << b;
                }
                // This is required when the failing call is a remove as well.
                EXPECT_FALSE(any_work_file(t / "T"));
                if (hit) {
                    ++hits;
                    EXPECT_NE(r.err, "") << "a failure went unnamed";
                }
                if (!hit)
                    break;
            }
        }
    }
    // If faults were never met, each of the 64 pairs of mode and operation would stop after one
    // run and the checks above could still pass. This floor rules that out.
    EXPECT_GT(hits, 100);
    std::printf("%d runs, %d with a fault met\n", runs, hits);
}

}  // namespace
}  // namespace tamble_test
