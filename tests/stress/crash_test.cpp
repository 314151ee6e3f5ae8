// Runs killed at many moments, and two runs at once over one tree: no list is
// ever lost or left with a partial text.
#include "support/run_tamble.h"
#include "support/temp_dir.h"
#include "support/tree_checks.h"
#include "support/uploads.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamble_test {
namespace {

constexpr int areas = 24;

// Every fourth area's list is tidy already: no run writes it.
bool tidy(int area) { return area % 4 == 3; }

std::string list_text(int area)
{
    std::string s;
    for (int i = 0; i < 900; ++i) {
        s += "F" + std::to_string(area) + "_" + std::to_string(i) + ".ZIP ";
        for (int w = 0; w < (tidy(area) ? 5 : 20 + (i * 7 + area) % 60); ++w)
            s += "word" + std::to_string(w % 13) + " ";
        s += "\r\n";
    }
    return s;
}

std::string dir(int area) { return "BBS/AREA" + std::to_string(area) + "/"; }
std::string rel(int area) { return dir(area) + "FILES.BBS"; }
std::string bak(int area) { return dir(area) + "FILES.Bak"; }
std::string descript(int area) { return dir(area) + "Descript.Ion"; }
std::string older_descript(int area) { return "older descriptions " + std::to_string(area) + "\r\n"; }

// Lays out the tree; returns the inode of each tidy list.
std::map<int, ino_t> lay_out(const temp_dir& t)
{
    std::map<int, ino_t> tidy_inodes;
    for (int a = 0; a < areas; ++a) {
        write_file(t / rel(a), list_text(a));
        struct stat st;
        if (tidy(a) && stat((t / rel(a)).c_str(), &st) == 0)
            tidy_inodes[a] = st.st_ino;
        if (a % 3 == 0)
            write_file(t / bak(a), "older backup " + std::to_string(a) + "\r\n");
        if (a % 3 == 1)
            write_file(t / descript(a), older_descript(a));
        // Every thirtieth line of each list names a file of the area.
        for (int i = 0; i < 900; i += 30)
            write_file(t / (dir(a) + "F" + std::to_string(a) + "_" + std::to_string(i) + ".ZIP"), "");
    }
    return tidy_inodes;
}

const std::vector<std::string> args = {"/b", "/4", "/s", "/f60", "/d40", "/i8", "C:\\BBS"};

std::vector<std::string> env_for(const temp_dir& t) { return {"TAMBLE_DRIVES=C=" + t.path}; }

// Starts the program without waiting for it; standard error goes to `err`
// when one is given.
pid_t start(const temp_dir& t, const std::vector<std::string>& with = args, const std::string& err = "")
{
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(err.empty() ? devnull : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        exec_tamble(with, env_for(t), t.path);
    }
    return pid;
}

struct expected_texts {
    std::map<int, std::string> old_text, new_text, new_descript;
    std::map<int, std::string> rerun_descript;  // exported by a second run, from the new text
};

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
            e.new_descript[a] = read_file(t / descript(a));
            EXPECT_EQ(e.old_text[a] == e.new_text[a], tidy(a));
            EXPECT_EQ(std::count(e.new_descript[a].begin(), e.new_descript[a].end(), '\n'), 30);
        }
        run_tamble(args, env_for(t), t.path);
        for (int a = 0; a < areas; ++a) {
            EXPECT_EQ(read_file(t / rel(a)), e.new_text[a]);
            e.rerun_descript[a] = read_file(t / descript(a));
        }
        return e;
    }();
    return x;
}

// How long one whole run over the tree takes here.
std::chrono::steady_clock::duration whole_run()
{
    auto t0 = std::chrono::steady_clock::now();
    temp_dir t;
    lay_out(t);
    run_tamble(args, env_for(t), t.path);
    return std::chrono::steady_clock::now() - t0;
}

// Every list holds its old or its whole new text; every backup the older
// backup or the old text, and the old text whenever the list holds the new
// one (with `both_ways`, only then: a run that stops as asked never stops
// between the names' changes, one that is killed may); every DESCRIPT.ION the earlier one or the whole
// new one, never one cut short. Tells which lists took their new text.
std::map<int, bool> old_or_whole_new(const temp_dir& t, const expected_texts& x, const std::map<int, ino_t>& tidy_inodes,
                                     bool both_ways)
{
    std::map<int, bool> rewritten;
    for (int a = 0; a < areas; ++a) {
        std::string now = read_file(t / rel(a));
        EXPECT_TRUE(now == x.old_text.at(a) || now == x.new_text.at(a)) << rel(a);
        rewritten[a] = now == x.new_text.at(a);
        std::string b = read_file(t / bak(a));
        std::string older = a % 3 == 0 ? "older backup " + std::to_string(a) + "\r\n" : "<missing>";
        if (tidy(a)) {
            // Never written: the same file, and the older backup kept.
            struct stat st;
            EXPECT_EQ(stat((t / rel(a)).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, tidy_inodes.at(a)) << rel(a);
            EXPECT_EQ(b, older) << bak(a);
        } else {
            EXPECT_TRUE(b == older || b == x.old_text.at(a)) << bak(a);
            if (rewritten[a] || both_ways) {
                EXPECT_EQ(rewritten[a], b == x.old_text.at(a)) << bak(a);
            }
        }
        std::string d = read_file(t / descript(a));
        std::string earlier = a % 3 == 1 ? older_descript(a) : "<missing>";
        EXPECT_TRUE(d == earlier || d == x.new_descript.at(a)) << descript(a);
    }
    return rewritten;
}

TEST(Crash, KilledRunsLeaveOldOrNewTextsOnly)
{
    const expected_texts& x = expected();
    auto full = whole_run();
    const int kills = 30;
    int finished_early = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE(testing::Message() << "kill " << k);
        temp_dir t;
        const std::map<int, ino_t> tidy_inodes = lay_out(t);
        pid_t pid = start(t);
        std::this_thread::sleep_for(full * k / kills);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        finished_early += WIFEXITED(status) ? 1 : 0;
        std::map<int, bool> rewritten = old_or_whole_new(t, x, tidy_inodes, false);
        // The next run over the tree finishes the work and leaves no work file.
        run_result r = run_tamble(args, env_for(t), t.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(work_files(t.path), 0);
        for (int a = 0; a < areas; ++a) {
            EXPECT_EQ(read_file(t / rel(a)), x.new_text.at(a)) << rel(a);
            EXPECT_EQ(read_file(t / descript(a)), rewritten[a] ? x.rerun_descript.at(a) : x.new_descript.at(a))
                << descript(a);
        }
    }
    EXPECT_LT(finished_early, kills);
}

TEST(Concurrency, TwoRunsAtOnceOverOneTree)
{
    const expected_texts& x = expected();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        temp_dir t;
        lay_out(t);
        pid_t a = start(t), b = start(t);
        int sa = 0, sb = 0;
        waitpid(a, &sa, 0);
        waitpid(b, &sb, 0);
        // A list that the other run holds is named and left to it: status 2.
        EXPECT_TRUE(WIFEXITED(sa) && (WEXITSTATUS(sa) == 0 || WEXITSTATUS(sa) == 2));
        EXPECT_TRUE(WIFEXITED(sb) && (WEXITSTATUS(sb) == 0 || WEXITSTATUS(sb) == 2));
        EXPECT_EQ(work_files(t.path), 0);
        for (int i = 0; i < areas; ++i)
            EXPECT_EQ(read_file(t / rel(i)), x.new_text.at(i)) << rel(i);
    }
}

// Runs asked to stop (systemd stopping the unit, a shutdown, Ctrl-C) at
// many moments: each ends at once with status 128 + 15 and a line that says
// so, every list holds its old or its whole new text, and no work file stays.
TEST(Stop, AskedToStopRunsLeaveWholeListsAndNoWorkFiles)
{
    const expected_texts& x = expected();
    auto full = whole_run();
    const int stops = 20;
    int stopped = 0;
    for (int k = 0; k < stops; ++k) {
        SCOPED_TRACE(testing::Message() << "stop " << k);
        temp_dir t;
        const std::map<int, ino_t> tidy_inodes = lay_out(t);
        const std::string err = t.path + "/stderr";
        pid_t pid = start(t, args, err);
        std::this_thread::sleep_for(full * k / stops);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) {
            ++stopped;
            const std::string said = read_file(err);
            EXPECT_EQ(said.substr(said.rfind('\n', said.size() - 2) + 1),
                      "Stopped by SIGTERM: every list done is whole, the rest left as it was\n");
        } else {
            // Done before the signal came, or stopped before it could listen.
            EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || WIFSIGNALED(status)) << status;
        }
        std::filesystem::remove(err);
        EXPECT_EQ(work_files(t.path), 0);
        old_or_whole_new(t, x, tidy_inodes, true);
    }
    EXPECT_GT(stopped, 0);
}

// An uploader that appends a line to the list every millisecond, as a BBS
// does, without a lock, in every way a BBS writes: each line in one write(),
// in two or three with or without pauses between them, or holding the list
// open a while after each; while runs with and without /4 and /b rewrite it.
// No line it wrote is ever lost, doubled, merged with another or cut, or
// found out of its order, and every run rewrites the list.
TEST(Concurrency, AnUploaderLosesNoLine)
{
    const std::vector<std::vector<std::string>> modes = {{}, {"/4"}, {"/b"}, {"/b", "/4"}};
    struct style_row {
        const char* what;
        upload_style style;
    };
    const style_row styles[] = {
        {"one write", {1, 0, 0, 1000}},
        {"name, then the rest", {2, 0, 0, 1000}},
        {"name, a pause, the rest", {2, 200, 0, 1000}},
        {"three writes with pauses", {3, 100, 0, 1000}},
        {"held open a while", {1, 0, 20, 1000}},
    };
    std::string list;
    for (int i = 0; i < 20000; ++i)
        list += "F" + std::to_string(i) + ".ZIP a file of the area\n";  // lone line feeds: rewritten every run
    int lines_uploaded = 0;
    for (const style_row& s : styles) {
        for (int round = 0; round < 12; ++round) {
            const auto& mode = modes[round % modes.size()];
            SCOPED_TRACE(testing::Message() << s.what << ", round " << round << " " << testing::PrintToString(mode));
            temp_dir t;
            write_file(t / "BBS/FILES.BBS", list);
            const std::string path = t / "BBS/FILES.BBS";
            uploader u = start_uploader(path, s.style);
            ASSERT_GT(u.pid, 0);
            std::vector<std::string> run_args = mode;
            run_args.push_back("C:\\BBS");
            pid_t run = start(t, run_args);
            int status = 0;
            waitpid(run, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            const int uploaded = stop_uploader(u);
            ASSERT_GE(uploaded, 0);
            lines_uploaded += uploaded;
            const std::string now = read_file(path);
            const upload_check c = check_uploads(now, uploaded);
            EXPECT_EQ(c.lost, 0);
            EXPECT_EQ(c.doubled, 0);
            EXPECT_EQ(c.broken, 0);
            EXPECT_EQ(c.swaps, 0);
            EXPECT_EQ(now.substr(0, 27), "F0.ZIP a file of the area\r\n");
            EXPECT_NE(now.find("F19999.ZIP a file of the area\r\n"), std::string::npos);
            EXPECT_EQ(work_files(t.path), 0);
        }
    }
    EXPECT_GT(lines_uploaded, 60);
}

// A run with /b killed just before each call it makes, in turn, on a file
// system with second names and on one without; then the BBS uploads a file
// (appending a line to the list, or making it anew were it gone) and the
// next run comes, with /b or without. At the kill the list holds its old or
// its whole new text, never nothing; the backup the older backup or the old
// text (and nothing only while the older backup is set aside without second
// names), the old text whenever the list holds the new one. After the next
// run every line of the old text and the upload are in the list or its
// backup, and the older backup is still there when the killed run had not
// changed the list and the next one keeps no backup.
TEST(Crash, KilledAtEachCallOfABackupKeepsEveryText)
{
    const std::string old_text = "A.ZIP " + std::string(300, 'a') + "\nB.ZIP b\n";
    const std::string older_backup = "older backup\r\n";
    const std::string upload = "UP.ZIP uploaded while nothing ran\r\n";
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "second names" : "no second names");
        auto lay_out = [&](const temp_dir& t) {
            write_file(t / "BBS/FILES.BBS", old_text);
            write_file(t / "BBS/FILES.Bak", older_backup);
            write_file(t / "BBS/A.ZIP", "");
        };
        auto run = [&](const temp_dir& t, const std::string& kill, bool backups) {
            std::vector<std::string> env = {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT_LOG=" + t.path + "/calls"};
            if (!kill.empty())
                env.push_back("TAMBLE_KILL=" + kill);
            if (!links)
                env.push_back("TAMBLE_NO_LINKS=1");
            std::vector<std::string> args = {"/4", "C:/BBS"};
            if (backups)
                args.insert(args.begin(), "/b");
            return run_tamble(args, env, t.path, TAMBLE_FAULTY_EXE);
        };
        // What a whole run does, and how many calls of each kind it makes.
        temp_dir whole;
        lay_out(whole);
        ASSERT_EQ(run(whole, "", true).err, "");
        const std::string new_text = read_file(whole / "BBS/FILES.BBS");
        ASSERT_NE(new_text, old_text);
        const std::map<std::string, long> counts = call_counts(whole / "calls");
        int killed = 0;
        for (const auto& [op, n] : counts) {
            for (long nth = 1; nth <= n; ++nth) {
                for (bool next_backups : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "killed before " << op << " call " << nth << ", next run "
                                                    << (next_backups ? "with" : "without") << " /b");
                    temp_dir t;
                    lay_out(t);
                    run_result r = run(t, op + ":" + std::to_string(nth), true);
                    killed += r.status == 128 + SIGKILL || r.status == -1 ? 1 : 0;
                    const std::string list = read_file(t / "BBS/FILES.BBS");
                    const std::string backup = read_file(t / "BBS/FILES.Bak");
                    const bool aside = !links && list == old_text && backup == "<missing>";
                    EXPECT_TRUE(list == old_text || list == new_text) << list;
                    EXPECT_TRUE(backup == older_backup || backup == old_text || aside) << backup;
                    if (list == new_text) {
                        EXPECT_EQ(backup, old_text);
                    }
                    // The BBS records an upload, as it does: by appending.
                    {
                        std::ofstream bbs(t / "BBS/FILES.BBS", std::ios::app | std::ios::binary);
                        bbs << upload;
                    }
                    r = run(t, "", next_backups);
                    EXPECT_EQ(r.err, "");
                    EXPECT_EQ(read_file(t / "BBS/FILES.BBS"), new_text + upload);
                    if (list == new_text)
                        EXPECT_EQ(read_file(t / "BBS/FILES.Bak"), old_text);
                    else if (next_backups)
                        EXPECT_EQ(read_file(t / "BBS/FILES.Bak"), old_text + upload);
                    else
                        EXPECT_EQ(read_file(t / "BBS/FILES.Bak"), older_backup);
                    EXPECT_EQ(work_files(t.path), 0);
                }
            }
        }
        EXPECT_GT(killed, 100);
    }
}

// A run with /4 killed just before each call it makes, beside a
// DESCRIPT.ION stored in another case: at every moment there is one
// DESCRIPT.ION, with its old or its whole new text; the next run leaves
// one, under the name the program writes, holding what a first run or, after
// a list already rewritten, a second run exports.
TEST(Crash, KilledAtEachCallLeavesOneDescriptIon)
{
    const std::string list = "A.ZIP first words " + std::string(300, 'a') + "\nB.ZIP b\n";
    const std::string old_descript = "B.ZIP old\r\n";
    auto lay_out = [&](const temp_dir& t) {
        write_file(t / "BBS/FILES.BBS", list);
        write_file(t / "BBS/descript.ion", old_descript);
        write_file(t / "BBS/A.ZIP", "");
    };
    auto run = [&](const temp_dir& t, const std::string& kill) {
        std::vector<std::string> env = {"TAMBLE_DRIVES=C=" + t.path, "TAMBLE_FAULT_LOG=" + t.path + "/calls"};
        if (!kill.empty())
            env.push_back("TAMBLE_KILL=" + kill);
        return run_tamble({"/4", "C:/BBS"}, env, t.path, TAMBLE_FAULTY_EXE);
    };
    // The DESCRIPT.IONs of the area, whatever their case.
    auto descript_ions = [](const temp_dir& t) {
        std::map<std::string, std::string> found;
        for (auto& e : std::filesystem::directory_iterator(t / "BBS")) {
            std::string name = e.path().filename().string();
            std::string folded = name;
            for (char& c : folded)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (folded == "descript.ion")
                found[name] = read_file(e.path().string());
        }
        return found;
    };
    temp_dir whole;
    lay_out(whole);
    ASSERT_EQ(run(whole, "").err, "");
    const auto after = descript_ions(whole);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after.begin()->first, "Descript.Ion");
    const std::string new_descript = after.begin()->second;
    // A run after one that wrapped the list exports each entry's first line.
    ASSERT_EQ(run(whole, "").err, "");
    const std::string rerun_descript = descript_ions(whole).at("Descript.Ion");
    ASSERT_NE(rerun_descript, new_descript);
    const std::map<std::string, long> counts = call_counts(whole / "calls");
    for (const auto& [op, n] : counts) {
        for (long nth = 1; nth <= n; ++nth) {
            SCOPED_TRACE(testing::Message() << "killed before " << op << " call " << nth);
            temp_dir t;
            lay_out(t);
            run(t, op + ":" + std::to_string(nth));
            auto there = descript_ions(t);
            ASSERT_EQ(there.size(), 1u);
            EXPECT_TRUE(there.begin()->second == old_descript || there.begin()->second == new_descript);
            EXPECT_EQ(run(t, "").err, "");
            there = descript_ions(t);
            ASSERT_EQ(there.size(), 1u);
            EXPECT_EQ(there.begin()->first, "Descript.Ion");
            EXPECT_TRUE(there.begin()->second == new_descript || there.begin()->second == rerun_descript);
            EXPECT_EQ(work_files(t.path), 0);
        }
    }
}

}  // namespace
}  // namespace tamble_test
