// Runs killed at many moments, and two runs at once over one tree: no list is
// ever lost or left with a partial text.
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamble_test {
namespace {

constexpr int areas = 24;

std::string list_text(int area)
{
    std::string s;
    for (int i = 0; i < 900; ++i) {
        s += "F" + std::to_string(area) + "_" + std::to_string(i) + ".ZIP ";
        for (int w = 0; w < 20 + (i * 7 + area) % 60; ++w)
            s += "word" + std::to_string(w % 13) + " ";
        s += "\r\n";
    }
    return s;
}

std::string rel(int area) { return "BBS/AREA" + std::to_string(area) + "/FILES.BBS"; }
std::string bak(int area) { return "BBS/AREA" + std::to_string(area) + "/FILES.Bak"; }

// Areas 0, 3, 6 and so on up to 21 start with a backup, the others with none. The backup check in
// the kill test repeats this a % 3 rule and must change with it.
void lay_out(const temp_dir& t)
{
    for (int a = 0; a < areas; ++a) {
        write_file(t / rel(a), list_text(a));
        if (a % 3 == 0)
            write_file(t / bak(a), "older backup " + std::to_string(a) + "\r\n");
    }
}

// The reference run and the disturbed runs must share these switches, or new_text is no measure
// for them.
const std::vector<std::string> args = {"/b", "/s", "/f60", "/d40", "/i8", "C:\\BBS"};

std::vector<std::string> env_for(const temp_dir& t) { return {"TAMBLE_DRIVES=C=" + t.path}; }

// Starts the program without waiting for it.
pid_t start(const temp_dir& t)
{
    // The caller has to waitpid for the returned child.
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        exec_tamble(args, env_for(t), t.path);
    }
    return pid;
}

int work_files(const std::string& dir)
{
    int n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        n += e.path().filename().string().rfind("Tamble.$$", 0) == 0 ? 1 : 0;
    return n;
}

struct expected_texts {
    std::map<int, std::string> old_text, new_text;
};

// Built once, on the first call, by an undisturbed run. The kill test calls it before taking t0,
// which keeps that run out of the timing.
const expected_texts& expected()
{
    static expected_texts x = [] {
        expected_texts e;
        temp_dir t;
        lay_out(t);
        run_result r = run_tamble(args, env_for(t), t.path);
        EXPECT_EQ(r.err, "");
        for (int a = 0; a < areas; ++a) {
            e.old_text[a] = list_text(a);
            e.new_text[a] = read_file(t / rel(a));
            // If a run left a list as it was, old and new could not be told apart.
            EXPECT_NE(e.old_text[a], e.new_text[a]);
        }
        return e;
    }();
    return x;
}

TEST(Crash, KilledRunsLeaveOldOrNewTextsOnly)
{
    const expected_texts& x = expected();
    auto t0 = std::chrono::steady_clock::now();
    {
        temp_dir t;
        lay_out(t);
        run_tamble(args, env_for(t), t.path);
    }
    // This includes laying out the tree, so late kills may find the program already finished.
    auto full = std::chrono::steady_clock::now() - t0;
    const int kills = 30;
    int finished_early = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k);
        temp_dir t;
        lay_out(t);
        pid_t pid = start(t);
        // Kill k falls at k/30 of the measured time: at once for k = 0, halfway for k = 15.
        std::this_thread::sleep_for(full * k / kills);
        // A child that has already exited keeps its pid until waitpid, so the signal cannot reach
        // another process.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        finished_early += WIFEXITED(status) ? 1 : 0;
        for (int a = 0; a < areas; ++a) {
            std::string now = read_file(t / rel(a));
            EXPECT_TRUE(now == x.old_text.at(a) || now == x.new_text.at(a)) << rel(a);
            std::string b = read_file(t / bak(a));
            // An absent file has to read as <missing>, so area 4, laid out without a backup, may
            // still have none.
            std::string older = a % 3 == 0 ? "older backup " + std::to_string(a) + "\r\n" : "<missing>";
            EXPECT_TRUE(b == older || b == x.old_text.at(a)) << bak(a);
        }
        // The next run over the tree finishes the work and leaves no work file.
        run_result r = run_tamble(args, env_for(t), t.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(work_files(t.path), 0);
        // Some lists may already hold their new text, so a second pass over a finished list must
        // change nothing.
        for (int a = 0; a < areas; ++a)
            EXPECT_EQ(read_file(t / rel(a)), x.new_text.at(a)) << rel(a);
    }
    // At least one run must have been cut short, or no interruption was tested.
    EXPECT_LT(finished_early, kills);
}

TEST(Concurrency, TwoRunsAtOnceOverOneTree)
{
    const expected_texts& x = expected();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        temp_dir t;
        lay_out(t);
        // Both are started before either is waited for, so that they can overlap.
        pid_t a = start(t), b = start(t);
        int sa = 0, sb = 0;
        waitpid(a, &sa, 0);
        waitpid(b, &sb, 0);
        EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
        EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
        EXPECT_EQ(work_files(t.path), 0);
        for (int i = 0; i < areas; ++i)
            EXPECT_EQ(read_file(t / rel(i)), x.new_text.at(i)) << rel(i);
    }
}

}  // namespace
}  // namespace tamble_test
