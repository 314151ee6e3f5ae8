// /n end to end on the built program: after each list's progress line, the
// unified diff of what a run would change in it and in DESCRIPT.ION, byte
// for byte, then one line that counts them; nothing written, and the same
// messages and exit status as a run.
#include "support/run_tamble.h"
#include "support/temp_dir.h"
#include "support/tree_checks.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble_test {
namespace {

namespace fs = std::filesystem;

const std::string red = "\x1b[0;31m", green = "\x1b[0;32m", reset = "\x1b[0m";

// A removed, added or kept line of a hunk as the coloured console shows it;
// `text` holds the line's bytes without its line feed.
std::string removed(const std::string& text) { return red + "-" + text + reset + "\n"; }
std::string added(const std::string& text) { return green + "+" + text + reset + "\n"; }
std::string kept(const std::string& text) { return " " + text + "\n"; }
const std::string no_line_end = "\\ No newline at end of file\n";
// The last announcement of every preview.
const std::string previewing = "Showing what would change; nothing will be written.\n";

// Every file under a folder: its name, bytes, inode and modification time.
std::string tree_state(const std::string& dir)
{
    std::string s;
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        struct stat st {};
        lstat(n.c_str(), &st);
        s += n + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + " " + (S_ISREG(st.st_mode) ? read_file(n) : "") + "\n";
    }
    return s;
}

// Tidy lines "T<from>.ZIP t" to "T<to>.ZIP t".
std::string tidy(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "T" + std::to_string(i) + ".ZIP t\r\n";
    return s;
}

TEST(Preview, ShowsWhatARunWouldChangeAndWritesNothing)
{
    const std::string b300(300, 'b');
    const std::string indent(31, ' ');
    std::string wrapped = added("B.ZIP\r");
    for (int i = 0; i < 6; ++i)
        wrapped += added(indent + std::string(48, 'b') + "\r");
    wrapped += added(indent + std::string(12, 'b') + "\r");
    const std::string list_head = "--- C:/FILES/FILES.BBS\n+++ C:/FILES/FILES.BBS\n";
    struct row {
        const char* what;
        std::vector<std::string> options;
        std::string list;
        std::string descript;  // empty: none
        mode_t mode;
        std::string announced, diff, last, err;
        int status;
        bool held = false;  // another program holds the list locked
        int keep = 0;
    };
    const row rows[] = {
        {"a wrapped line", {}, "A.ZIP short\r\nB.ZIP " + b300 + "\r\n", "", 0644, "",
         list_head + "@@ -1,2 +1,9 @@\n" + kept("A.ZIP short\r") + removed("B.ZIP " + b300 + "\r") + wrapped,
         "1 of 1 lists would change.\n", "", 0},
        {"line feeds that become CR LF", {}, "A.ZIP a\r\nB.ZIP b\nC.ZIP c\n", "", 0644, "",
         list_head + "@@ -1,3 +1,3 @@\n" + kept("A.ZIP a\r") + removed("B.ZIP b") + removed("C.ZIP c") +
             added("B.ZIP b\r") + added("C.ZIP c\r"),
         "1 of 1 lists would change.\n", "", 0},
        // Three lines of context around each change; changes seven lines
        // apart make two hunks, six apart one.
        {"context", {}, tidy(1, 5) + "X.ZIP x\n" + tidy(6, 12) + "Y.ZIP y\n" + tidy(13, 18) + "Z.ZIP z\n" + tidy(19, 22), "",
         0644, "",
         list_head + "@@ -3,7 +3,7 @@\n" + kept("T3.ZIP t\r") + kept("T4.ZIP t\r") + kept("T5.ZIP t\r") +
             removed("X.ZIP x") + added("X.ZIP x\r") + kept("T6.ZIP t\r") + kept("T7.ZIP t\r") + kept("T8.ZIP t\r") +
             "@@ -11,14 +11,14 @@\n" + kept("T10.ZIP t\r") + kept("T11.ZIP t\r") + kept("T12.ZIP t\r") + removed("Y.ZIP y") +
             added("Y.ZIP y\r") + kept("T13.ZIP t\r") + kept("T14.ZIP t\r") + kept("T15.ZIP t\r") + kept("T16.ZIP t\r") +
             kept("T17.ZIP t\r") + kept("T18.ZIP t\r") + removed("Z.ZIP z") + added("Z.ZIP z\r") + kept("T19.ZIP t\r") +
             kept("T20.ZIP t\r") + kept("T21.ZIP t\r"),
         "1 of 1 lists would change.\n", "", 0},
        {"a final Ctrl-Z removed", {}, "A.ZIP a\r\n\x1a", "", 0644, "",
         list_head + "@@ -1,2 +1 @@\n" + kept("A.ZIP a\r") + removed("\x1a") + no_line_end,
         "1 of 1 lists would change.\n", "", 0},
        {"a kept line and a last line without its line end", {"/k1"}, "K.ZIP " + b300 + "\r\nA.ZIP a", "", 0644, "",
         "", "0 of 1 lists would change.\n", "", 0, false, 1},
        {"a tidy list", {}, "A.ZIP a\r\n", "", 0644, "", "", "0 of 1 lists would change.\n", "", 0},
        {"/4 writing DESCRIPT.ION", {"/4"}, "A.ZIP a\r\n", "", 0644, "Creating 4DOS(tm) descriptions.\n",
         "--- /dev/null\n+++ C:/FILES/Descript.Ion\n@@ -0,0 +1 @@\n" + added("A.ZIP a\r"),
         "0 of 1 lists and 1 DESCRIPT.ION would change.\n", "", 0},
        {"/4 replacing DESCRIPT.ION", {"/4"}, "A.ZIP a\r\nB.ZIP b\n", "A.ZIP old\r\nB.ZIP b\r\n", 0644,
         "Creating 4DOS(tm) descriptions.\n",
         list_head + "@@ -1,2 +1,2 @@\n" + kept("A.ZIP a\r") + removed("B.ZIP b") + added("B.ZIP b\r") +
             "--- C:/FILES/DESCRIPT.ION\n+++ C:/FILES/Descript.Ion\n@@ -1,2 +1,2 @@\n" + removed("A.ZIP old\r") +
             added("A.ZIP a\r") + kept("B.ZIP b\r"),
         "1 of 1 lists and 1 DESCRIPT.ION would change.\n", "", 0},
        {"/4! removing DESCRIPT.ION", {"/4!"}, "NONE.ZIP not here\r\n", "OLD.ZIP old\r\n", 0644,
         "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n",
         "--- C:/FILES/DESCRIPT.ION\n+++ /dev/null\n@@ -1 +0,0 @@\n" + removed("OLD.ZIP old\r"),
         "0 of 1 lists and 1 DESCRIPT.ION would change.\n", "", 0},
        {"a list that another program holds", {}, "A.ZIP a\n", "", 0644, "", "", "0 of 0 lists would change.\n",
         "C:/FILES/FILES.BBS: Permission denied\n", 2, true},
        {"a binary file", {}, "A.ZIP a\n" + std::string(1, '\0') + "B.ZIP b\n", "", 0644, "", "", "0 of 0 lists would change.\n",
         "C:/FILES/FILES.BBS: is a binary file (it holds a NUL byte), left untouched\n", 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        temp_dir t;
        write_file(t / "FILES/FILES.BBS", r.list);
        chmod((t / "FILES/FILES.BBS").c_str(), r.mode);
        write_file(t / "FILES/A.ZIP", "");
        write_file(t / "FILES/B.ZIP", "");
        if (!r.descript.empty())
            write_file(t / "FILES/DESCRIPT.ION", r.descript);
        const std::string before = tree_state(t.path);
        std::vector<std::string> args = r.options;
        args.push_back("/n");
        args.push_back("C:/FILES");
        int lock = -1;
        if (r.held) {
            lock = open((t / "FILES/FILES.BBS").c_str(), O_RDONLY);
            ASSERT_EQ(flock(lock, LOCK_SH), 0);
        }
        run_result run = run_tamble(args, {"TAMBLE_DRIVES=C=" + t.path}, t.path);
        if (lock >= 0)
            close(lock);
        EXPECT_EQ(run.out, banner() + r.announced + previewing + summary(255, 48, 31, r.keep) +
                               "Working from path: C:/FILES, File: Files.Bbs\n\n" + progress + "C:/FILES/FILES.BBS\n" +
                               r.diff + r.last);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.status, r.status);
        EXPECT_EQ(tree_state(t.path), before);
    }
}

// Lists that a preview would leave to a run as the list's owner: a list the
// previewing user may read but not write is shown as its owner's run would
// change it.
TEST(Preview, ShowsAnotherUsersListAsItsOwnersRunWouldChangeIt)
{
    if (!running_as_root())
        GTEST_SKIP() << "only a run as root can lay out another user's list";
    temp_dir t;
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
    write_file(t / "FILES/FILES.BBS", "A.ZIP a\n");
    ASSERT_EQ(chown((t / "FILES/FILES.BBS").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod((t / "FILES").c_str(), 0755), 0);
    const std::string program = t / "tamble";
    fs::copy_file(TAMBLE_EXE, program);
    const std::string before = tree_state(t / "FILES");
    run_result run = run_tamble_as(65534, 65534, {"/n", "C:/FILES"}, {"TAMBLE_DRIVES=C=" + t.path}, t.path, program);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--- C:/FILES/FILES.BBS\n+++ C:/FILES/FILES.BBS\n@@ -1 +1 @@\n" + removed("A.ZIP a") +
                           added("A.ZIP a\r") + "1 of 1 lists would change.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(tree_state(t / "FILES"), before);
}

}  // namespace
}  // namespace tamble_test
