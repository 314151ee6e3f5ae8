// The BBS's own user running Tamble where a run as root has been before: a
// work file that a killed root run left (root's, readable by root alone) is
// removed at once, without waiting; a run as root still working in the
// directory is waited for. The built program as user 65534, its calls
// counted.
#include "support/other_programs.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"
#include "support/tree_checks.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamble_test {
namespace {

constexpr uid_t bbs_user = 65534;
constexpr gid_t bbs_group = 65534;

class BbsUser : public testing::Test {
protected:
    void SetUp() override
    {
        if (!running_as_root())
            GTEST_SKIP() << "only a run as root can leave a file the BBS's user may not open";
        ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
        for (const char* dir : {"bbs", "logs"}) {
            make_dirs(t / dir);
            ASSERT_EQ(chown((t / dir).c_str(), bbs_user, bbs_group), 0);
        }
        write_file(t / "bbs/FILES.BBS", "A.ZIP a\n");
        ASSERT_EQ(chown((t / "bbs/FILES.BBS").c_str(), bbs_user, bbs_group), 0);
        write_file(t / "bbs/Tamble.$$$", "left by a killed run as root\r\n");
        ASSERT_EQ(chmod((t / "bbs/Tamble.$$$").c_str(), 0600), 0);
        // The build folder may be closed to other users (a checkout in a
        // folder of root's): the BBS's user runs a copy in the test's folder.
        std::filesystem::copy_file(TAMBLE_FAULTY_EXE, program);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    }
    run_result run()
    {
        return run_tamble_as(bbs_user, bbs_group, {"C:/bbs"},
                             {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT_LOG=" + t.path + "/logs/calls"}, t.path,
                             program);
    }
    void expect_list_rewritten(const run_result& r)
    {
        ASSERT_NE(r.status, 126) << "could not become the BBS's user";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(t / "bbs/FILES.BBS"), "A.ZIP a\r\n");
        EXPECT_EQ(work_files(t / "bbs"), 0);
    }
    // How many calls of a kind the run made.
    long calls(const std::string& kind)
    {
        std::istringstream in(read_file(t / "logs/calls"));
        std::string op;
        long n;
        while (in >> op >> n)
            if (op == kind)
                return n;
        return -1;
    }
    temp_dir t;
    const std::string program = t.path + "/tamble";
};

TEST_F(BbsUser, RootsStaleWorkFileIsRemovedWithoutWaiting)
{
    expect_list_rewritten(run());
    EXPECT_EQ(calls("wait"), 0);
}

TEST_F(BbsUser, ARootRunInTheDirectoryIsWaitedFor)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // A run as root that works in the directory a little while, then is gone.
        hold_directory(t / "bbs");
        (void)!write(ready[1], "x", 1);
        usleep(300'000);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    run_result r = run();
    waitpid(holder, nullptr, 0);
    expect_list_rewritten(r);
    EXPECT_GT(calls("wait"), 0);
}

// A user who may only read a root-owned area locks its directory, and would
// lock a lock file left there too, for as long as they like: a run as root
// neither waits for them nor names the area as held by another run.
TEST_F(BbsUser, ReaderCannotHoldARootRunBack)
{
    make_dirs(t / "root");
    write_file(t / "root/FILES.BBS", "A.ZIP a\n");
    write_file(t / "root/Tamble.$$L", "");  // left by a killed run as root
    ASSERT_EQ(chmod((t / "root/Tamble.$$L").c_str(), 0600), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string area = t / "root";
    pid_t reader = fork();
    if (reader == 0) {
        if (setgid(bbs_group) != 0 || setuid(bbs_user) != 0)
            _exit(1);
        int d = open(area.c_str(), O_RDONLY | O_DIRECTORY);
        const bool dir_locked = d >= 0 && flock(d, LOCK_EX) == 0;
        const bool lock_file_opened = open((area + "/Tamble.$$L").c_str(), O_RDONLY) >= 0;
        (void)!write(ready[1], dir_locked && !lock_file_opened ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    run_result r = run_tamble({"C:/root"}, {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT_LOG=" + t.path + "/calls"}, t.path,
                              TAMBLE_FAULTY_EXE);
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(t / "root/FILES.BBS"), "A.ZIP a\r\n");
    EXPECT_EQ(work_files(t / "root"), 0);
    std::istringstream in(read_file(t / "calls"));
    std::string op;
    long n = -1, waits = -1;
    while (in >> op >> n)
        waits = op == "wait" ? n : waits;
    EXPECT_EQ(waits, 0);
}

// A user who may write a list of another's (by its group or other bits, or
// an access list) cannot give a new text back to the list's owner and
// group: the list stays as it is, its owner's, with one line saying why; so
// does a DESCRIPT.ION that would be that user's beside another's list. A
// preview by that user names both as the run does.
TEST_F(BbsUser, ListOfAnotherOwnerIsLeftAsItIs)
{
    const std::string list = t / "bbs/FILES.BBS";
    write_file(list, "A.ZIP " + std::string(300, 'a') + "\n");
    write_file(t / "bbs/A.ZIP", "");
    ASSERT_EQ(chown(list.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(list.c_str(), 0666), 0);
    std::filesystem::remove(t / "bbs/Tamble.$$$");
    // A preview by the same user foresees it: the same line, the same status.
    run_result r = run_tamble_as(bbs_user, bbs_group, {"/n", "C:/bbs"}, {"TAMBLE_DRIVES=C=" + t.path}, t.path, program);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/bbs/FILES.BBS: owner and group cannot be kept: Permission denied, left untouched\n");
    r = run_tamble_as(bbs_user, bbs_group, {"/n", "/4!", "C:/bbs"}, {"TAMBLE_DRIVES=C=" + t.path}, t.path, program);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/bbs/Descript.Ion: owner and group cannot be kept: Permission denied, left untouched\n");
    r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/bbs/FILES.BBS: owner and group cannot be kept: Permission denied, left untouched\n");
    EXPECT_EQ(read_file(list), "A.ZIP " + std::string(300, 'a') + "\n");
    struct stat st;
    ASSERT_EQ(stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(work_files(t / "bbs"), 0);
    // Only DESCRIPT.ION.
    r = run_tamble_as(bbs_user, bbs_group, {"/4!", "C:/bbs"}, {"TAMBLE_DRIVES=C=" + t.path}, t.path, program);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/bbs/Descript.Ion: owner and group cannot be kept: Permission denied, left untouched\n");
    EXPECT_FALSE(exists(t / "bbs/Descript.Ion"));
    EXPECT_EQ(work_files(t / "bbs"), 0);
}

}  // namespace
}  // namespace tamble_test
