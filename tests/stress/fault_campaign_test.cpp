// Runs over a small tree in every mode, with the first, second, third ...
// host operation of each kind made to fail in turn, until a run no longer
// meets its fault. After every run each list holds exactly its old or its new
// text, each backup the older backup or the old text, each DESCRIPT.ION its
// old or its whole new text, a file that a stale work file named keeps its
// text, no work file is left, and every failure was named on standard error.
// The tree holds a directory that cannot be listed, which every run names.
#include "pathsvc/door/host.h"
#include "support/fault_kinds.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"
#include "support/tree_checks.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tamble_test {
namespace {

const std::string long_a = "A.ZIP " + std::string(120, 'a') + " " + std::string(150, 'b') + " end\r\n";
const std::map<std::string, std::string> old_lists = {
    {"T/FILES.BBS", "Header line " + std::string(300, '=') + "\r\n" + long_a + "B.ZIP short\r\n"},
    {"T/SUB/FILES.BBS", "B.ZIP " + std::string(400, 'x') + " y\r\nC.ZIP fine\r\n\x1a"},
    {"T/SUB/DEEP/FILES.BBS", "D.ZIP deep\nE.ZIP " + std::string(260, 'e') + " f"},
};
const std::string older_backup = "older backup\r\n";
const std::string old_descript = "old descriptions\r\n";
const std::string precious = "precious\r\n";
const std::string locked_list = "L.ZIP " + std::string(300, 'l') + "\r\n";
const std::string locked_message = "C:/T/SUB/LOCKED: Permission denied\n";
// An area whose list, backup and DESCRIPT.ION are tidy: no run writes them.
const std::map<std::string, std::string> tidy_files = {
    {"T/TIDY/FILES.BBS", "HEADER\r\nNONE.ZIP x\r\nT.ZIP tidy\r\n"},  // the same with /k2: one line exported
    {"T/TIDY/FILES.Bak", "older tidy backup\r\n"},
    {"T/TIDY/Descript.Ion", "T.ZIP tidy\r\n"},
};

void lay_out(const temp_dir& t)
{
    for (const auto& [rel, text] : old_lists)
        write_file(t / rel, text);
    write_file(t / "T/FILES.Bak", older_backup);
    write_file(t / "T/A.ZIP", "");
    write_file(t / "T/SUB/B.ZIP", "");
    write_file(t / "T/Descript.Ion", old_descript);
    // A work file an earlier run left behind, which is a second name of a file.
    write_file(t / "T/SUB/PRECIOUS.ZIP", precious);
    ASSERT_EQ(link((t / "T/SUB/PRECIOUS.ZIP").c_str(), (t / "T/SUB/Tamble.$$$").c_str()), 0);
    write_file(t / "T/SUB/LOCKED/FILES.BBS", locked_list);
    chmod((t / "T/SUB/LOCKED").c_str(), 0);
    for (const auto& [rel, text] : tidy_files)
        write_file(t / rel, text);
    write_file(t / "T/TIDY/T.ZIP", "");
}

// A mode "X" runs as on a file system that keeps no second names (FAT), a
// mode "L" as on one that gives no leases (a network file system).
run_result run_in(const temp_dir& t, std::vector<std::string> mode, const std::string& fault)
{
    bool no_links = !mode.empty() && mode[0] == "X";
    bool no_leases = !mode.empty() && mode[0] == "L";
    if (no_links || no_leases)
        mode.erase(mode.begin());
    std::vector<std::string> args = mode;
    args.push_back("/s");
    args.push_back("C:\\T");
    std::vector<std::string> env = {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT=" + fault,
                                    "TAMBLE_FAULT_LOG=" + t.path + "/fault.log"};
    if (no_links)
        env.push_back("TAMBLE_NO_LINKS=1");
    if (no_leases)
        env.push_back("TAMBLE_NO_LEASES=1");
    run_result r = run_tamble_bound_by_permissions(args, env, t.path, TAMBLE_FAULTY_EXE);
    chmod((t / "T/SUB/LOCKED").c_str(), 0755);
    return r;
}

// The stale work file may stay only as it was: the second name of PRECIOUS.ZIP.
bool only_the_stale_work_file(const temp_dir& t)
{
    struct stat st;
    bool stale_there = lstat((t / "T/SUB/Tamble.$$$").c_str(), &st) == 0;
    return work_files(t / "T") == (stale_there ? 1 : 0) && (!stale_there || st.st_nlink == 2);
}

// What a run over the tree, with one planned fault, must leave: each list its
// old or its whole new text, each backup the older backup or the old text,
// each DESCRIPT.ION its old or its whole new text, the tidy area as it was,
// the file a stale work file named whole, no work file but that stale one.
void expect_nothing_lost(const temp_dir& t, std::map<std::string, std::string>& new_files)
{
    for (const auto& [rel, old_text] : old_lists) {
        std::string now = read_file(t / rel);
        EXPECT_TRUE(now == old_text || now == new_files[rel]) << rel;
    }
    std::string backup = read_file(t / "T/FILES.Bak");
    EXPECT_TRUE(backup == older_backup || backup == old_lists.at("T/FILES.BBS")) << backup;
    for (const char* b : {"T/SUB/FILES.Bak", "T/SUB/DEEP/FILES.Bak"}) {
        std::string rel = std::string(b).substr(0, std::string(b).size() - 3) + "BBS";
        EXPECT_TRUE(!exists(t / b) || read_file(t / b) == old_lists.at(rel)) << b;
    }
    std::string d = read_file(t / "T/Descript.Ion");
    EXPECT_TRUE(d == old_descript || d == new_files["T/Descript.Ion"]) << d;
    d = read_file(t / "T/SUB/Descript.Ion");
    EXPECT_TRUE(d == "<missing>" || d == new_files["T/SUB/Descript.Ion"]) << d;
    for (const auto& [rel, text] : tidy_files)
        EXPECT_EQ(read_file(t / rel), text) << rel;
    EXPECT_EQ(read_file(t / "T/SUB/PRECIOUS.ZIP"), precious);
    EXPECT_EQ(read_file(t / "T/SUB/LOCKED/FILES.BBS"), locked_list);
    EXPECT_TRUE(only_the_stale_work_file(t));
}

TEST(FaultCampaign, NoFaultLosesOrCorruptsALine)
{
    const std::vector<std::vector<std::string>> modes = {{}, {"/b"}, {"/4"}, {"/4!"}, {"/k2"}, {"/b", "/4", "/k1"},
                                                         {"X", "/b"}, {"X", "/b", "/4"}, {"L", "/b", "/4"}};
    // What each mode makes of the tree without a fault.
    std::vector<std::map<std::string, std::string>> new_files(modes.size());
    for (size_t m = 0; m < modes.size(); ++m) {
        temp_dir clean;
        lay_out(clean);
        run_result r = run_in(clean, modes[m], "");
        if (r.status == 126)
            GTEST_SKIP() << "a run as root cannot be bound by permissions here";
        ASSERT_EQ(r.err, locked_message);
        for (const auto& [rel, text] : old_lists)
            new_files[m][rel] = read_file(clean / rel);
        for (const char* d : {"T/Descript.Ion", "T/SUB/Descript.Ion"})
            new_files[m][d] = read_file(clean / d);
        ASSERT_TRUE(only_the_stale_work_file(clean));
    }
    // Every mode with every kind of fault, the first, second, third ... call
    // of the kind failing in turn until a run no longer meets its fault; on
    // both processors.
    struct job {
        size_t mode;
        fault_kind kind;
    };
    std::vector<job> jobs;
    for (size_t m = 0; m < modes.size(); ++m)
        for (const fault_kind& f : every_fault_kind())
            jobs.push_back({m, f});
    std::atomic<size_t> next_job{0};
    std::atomic<int> runs{0}, hits{0};
    auto worker = [&] {
        for (size_t j; (j = next_job++) < jobs.size();) {
            const std::vector<std::string>& mode = modes[jobs[j].mode];
            const fault_kind& f = jobs[j].kind;
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(testing::Message() << testing::PrintToString(mode) << " " << f.name << " call " << nth);
                temp_dir t;
                lay_out(t);
                run_result r = run_in(t, mode, std::string(f.name) + ":" + std::to_string(nth) + ":" +
                                                   std::to_string(f.error));
                ++runs;
                bool hit = call_counts(t.path + "/fault.log")[f.name] >= nth;
                std::filesystem::remove(t.path + "/fault.log");
                // The folder that cannot be listed is always named; a drive table
                // that cannot be read ends the run before the banner.
                EXPECT_TRUE(r.status == 2 || (r.status == 1 && r.out.empty() && r.err.rfind("TAMBLE_DRIVES: ", 0) == 0))
                    << r.status << r.err;
                expect_nothing_lost(t, new_files[jobs[j].mode]);
                if (hit) {
                    ++hits;
                    if (f.must_name) {
                        EXPECT_NE(r.err, locked_message) << "a failure went unnamed";
                    }
                }
                if (!hit) {
                    EXPECT_EQ(r.err, locked_message);
                    break;
                }
            }
        }
    };
    std::thread other(worker);
    worker();
    other.join();
    EXPECT_GT(hits.load(), 100);
    std::printf("%d runs, %d with a fault met\n", runs.load(), hits.load());
}

}  // namespace
}  // namespace tamble_test
