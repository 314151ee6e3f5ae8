// /n end to end on the built program: after each list's progress line, the
// diff of what a run would change in it, and, once the run is done with a
// folder, in its DESCRIPT.ION, byte for byte, then one line that counts
// them; nothing written, no lock taken, and the messages and exit status of
// a run. The whole output, banner and all, applied by GNU patch -p1 --binary
// and by git apply -p1 in the folder of drive C:, gives the lists and
// DESCRIPT.IONs that a run leaves, names and bytes.
#include "support/apply_diff.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"
#include "support/tree_checks.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble_test {
namespace {

namespace fs = std::filesystem;

const std::string red = "\x1b[0;31m", green = "\x1b[0;32m", reset = "\x1b[0m";
const std::string no_line_end = "\\ No newline at end of file\n";
// The last announcement of every preview.
const std::string previewing = "Showing what would change; nothing will be written.\n";
// The output without colour, as a pipe or a file gets it.
const std::string plain = "CLICOLOR_FORCE=";


// Tidy lines "T<from>.ZIP t" to "T<to>.ZIP t".
std::string tidy(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "T" + std::to_string(i) + ".ZIP t\r\n";
    return s;
}

// The header of a file's diff: changed, made (no old name) or removed (no
// new name), as the preview writes it; `quoted` as GNU diff quotes the name.
std::string changed(const std::string& quoted) { return "diff --git " + quoted + " " + quoted + "\n--- " + quoted + "\t\n+++ " + quoted + "\t\n"; }
std::string made(const std::string& quoted)
{
    return "diff --git " + quoted + " " + quoted + "\nnew file mode 100644\n--- /dev/null\t\n+++ " + quoted + "\t\n";
}
std::string removed(const std::string& quoted)
{
    return "diff --git " + quoted + " " + quoted + "\ndeleted file mode 100644\n--- " + quoted + "\t\n+++ /dev/null\t\n";
}
std::string removed_empty(const std::string& quoted)
{
    return "diff --git " + quoted + " " + quoted + "\ndeleted file mode 100644\nindex e69de29..0000000\n";
}
const std::string list_head = changed("C:/FILES/FILES.BBS");

// What a run leaves, but the backups it makes, which a preview does not
// show: as they were.
file_tree without_new_backups(file_tree after, const file_tree& before)
{
    for (auto it = after.begin(); it != after.end();) {
        const std::string& name = it->first;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".Bak" && before.count(name) == 0)
            it = after.erase(it);
        else
            ++it;
    }
    return after;
}

struct row {
    const char* what;
    std::vector<std::string> args;  // the options and the operand; /n is added
    std::function<void(const std::string& c)> lay_out;  // the tree of drive C:
    std::string announced, shown;   // the announcements; what follows the run summary
    std::string err = {};
    int status = 0;
};

void put(const std::string& c, const std::string& rel, const std::string& bytes) { write_file(c + "/" + rel, bytes); }

// One list of FILES, and the files its lines name.
std::function<void(const std::string&)> files_list(const std::string& list, const std::string& descript = "",
                                                    const std::string& descript_name = "DESCRIPT.ION")
{
    return [=](const std::string& c) {
        put(c, "FILES/FILES.BBS", list);
        put(c, "FILES/A.ZIP", "");
        put(c, "FILES/B.ZIP", "");
        if (!descript.empty() || descript_name != "DESCRIPT.ION")
            put(c, "FILES/" + descript_name, descript);
    };
}

std::function<void(const std::string&)> also(std::function<void(const std::string&)> first,
                                             std::function<void(const std::string&)> then)
{
    return [=](const std::string& c) {
        first(c);
        then(c);
    };
}

const std::string processing = "Now Processing: C:/FILES/FILES.BBS\n";
// The start line of a walk of C:/FILES, and its list's progress line.
const std::string in_files = "Working from path: C:/FILES, File: Files.Bbs\n\n" + processing;
const std::string one_changes = "1 of 1 lists would change.\n";
const std::string b300(300, 'b');

std::string wrapped_b300()
{
    const std::string indent(31, ' ');
    std::string s = "+B.ZIP\r\n";
    for (int i = 0; i < 6; ++i)
        s += "+" + indent + std::string(48, 'b') + "\r\n";
    return s + "+" + indent + std::string(12, 'b') + "\r\n";
}

// Applies the preview's output with `tool` ("patch" or "git", run as the
// README says) to a copy of the tree as it was, and holds the result to
// what the run left; the tests' own patch too.
void expect_applied_gives(const char* tool, const std::string& out, const std::string& before_dir,
                          const std::string& after_dir, const std::string& scratch)
{
    if (out.find("\ndiff --git ") == std::string::npos)
        return;
    const std::string diff = scratch + "/preview.out";
    write_file(diff, out);
    const file_tree before = tree_of(before_dir), expected = without_new_backups(tree_of(after_dir), before);
    file_tree own = before;
    std::string why;
    EXPECT_TRUE(apply_output(out, own, why)) << why;
    EXPECT_TRUE(own == expected) << "the tests' own patch";
    const std::string drive = scratch + "/" + tool;
    write_tree(drive, before);
    const tool_result r = tool == std::string("git") ? run_tool({"git", "apply", "-p1", diff}, drive, "/dev/null")
                                                       : run_tool({"patch", "-p1", "--binary"}, drive, diff);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.said;
    EXPECT_EQ(r.said.find("Hunk #"), std::string::npos) << tool << ": " << r.said;  // fuzz, an offset, a failure
    EXPECT_TRUE(tree_of(drive) == expected) << tool << ": " << r.said;
}

// The banner as a pipe gets it: without its colour.
std::string plain_banner()
{
    std::string b = banner(), s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\x1b')
            i = b.find('m', i);
        else
            s += b[i];
    }
    return s;
}

// The run summary of the settings the options give.
std::string summary_of(const std::vector<std::string>& args)
{
    int first = 255, cont = 48, indent = 31, keep = 0;
    for (const std::string& a : args) {
        int* n = a.rfind("/f", 0) == 0 ? &first : a.rfind("/d", 0) == 0 ? &cont : a.rfind("/i", 0) == 0 ? &indent
                                                : a.rfind("/k", 0) == 0 ? &keep : nullptr;
        if (n != nullptr)
            *n = std::stoi(a.substr(2));
    }
    return summary(first, cont, indent, keep);
}

// A row's preview: its bytes, messages and status, nothing written; and
// those of a run over the same tree, laid out again. With `tool`, the
// preview's output applied by it gives what the run left.
void check(const row& r, const char* tool = nullptr)
{
    SCOPED_TRACE(r.what);
    temp_dir t;
    make_dirs(t / "c");
    r.lay_out(t / "c");
    const std::string c = t / "c";
    const std::string before = tree_state(c);
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), "/n");
    run_result preview = run_tamble(args, {"TAMBLE_DRIVES=C=" + c, plain}, c);
    EXPECT_EQ(preview.out, plain_banner() + r.announced + previewing + summary_of(r.args) + r.shown);
    EXPECT_EQ(preview.err, r.err);
    EXPECT_EQ(preview.status, r.status);
    EXPECT_EQ(tree_state(c), before) << "the preview wrote";
    make_dirs(t / "run");
    r.lay_out(t / "run");
    run_result run = run_tamble(r.args, {"TAMBLE_DRIVES=C=" + t / "run"}, t / "run");
    EXPECT_EQ(run.err, preview.err) << "a run names what its preview names";
    EXPECT_EQ(run.status, preview.status);
    if (tool != nullptr)
        expect_applied_gives(tool, preview.out, c, t / "run", t.path);
}

// The table: what a preview shows, names and counts, byte for byte.
const std::vector<row>& rows()
{
    static const std::vector<row> table = {
        {"a wrapped line", {"C:/FILES"}, files_list("A.ZIP short\r\nB.ZIP " + b300 + "\r\n"), "",
         in_files + list_head + "@@ -1,2 +1,9 @@\n A.ZIP short\r\n-B.ZIP " + b300 + "\r\n" + wrapped_b300() + one_changes},
        {"line feeds that become CR LF", {"C:/FILES"}, files_list("A.ZIP a\r\nB.ZIP b\nC.ZIP c\n"), "",
         in_files + list_head + "@@ -1,3 +1,3 @@\n A.ZIP a\r\n-B.ZIP b\n-C.ZIP c\n+B.ZIP b\r\n+C.ZIP c\r\n" + one_changes},
        // Three lines of context around each change; changes seven lines
        // apart make two hunks, six apart one.
        {"context", {"C:/FILES"}, files_list(tidy(1, 5) + "X.ZIP x\n" + tidy(6, 12) + "Y.ZIP y\n" + tidy(13, 18) + "Z.ZIP z\n" + tidy(19, 22)),
         "",
         in_files + list_head + "@@ -3,7 +3,7 @@\n T3.ZIP t\r\n T4.ZIP t\r\n T5.ZIP t\r\n-X.ZIP x\n+X.ZIP x\r\n T6.ZIP t\r\n T7.ZIP t\r\n"
             " T8.ZIP t\r\n@@ -11,14 +11,14 @@\n T10.ZIP t\r\n T11.ZIP t\r\n T12.ZIP t\r\n-Y.ZIP y\n+Y.ZIP y\r\n T13.ZIP t\r\n"
             " T14.ZIP t\r\n T15.ZIP t\r\n T16.ZIP t\r\n T17.ZIP t\r\n T18.ZIP t\r\n-Z.ZIP z\n+Z.ZIP z\r\n T19.ZIP t\r\n"
             " T20.ZIP t\r\n T21.ZIP t\r\n" +
             one_changes},
        {"a final Ctrl-Z removed", {"C:/FILES"}, files_list("A.ZIP a\r\n\x1a"), "",
         in_files + list_head + "@@ -1,2 +1 @@\n A.ZIP a\r\n-\x1a\n" + no_line_end + one_changes},
        {"a kept line and a last line without its line end", {"/k1", "C:/FILES"}, files_list("K.ZIP " + b300 + "\r\nA.ZIP a"),
         "", in_files + "0 of 1 lists would change.\n"},
        {"a tidy list", {"C:/FILES"}, files_list("A.ZIP a\r\n"), "", in_files + "0 of 1 lists would change.\n"},
        {"/4 writing DESCRIPT.ION", {"/4", "C:/FILES"}, files_list("A.ZIP a\r\n"), "Creating 4DOS(tm) descriptions.\n",
         in_files + made("C:/FILES/Descript.Ion") + "@@ -0,0 +1 @@\n+A.ZIP a\r\n" +
             "0 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        // A name whose case the run changes: the old name removed and the
        // new one made, which patch and git apply both follow.
        {"/4 replacing a DESCRIPT.ION stored in upper case", {"/4", "C:/FILES"},
         files_list("A.ZIP a\r\nB.ZIP b\n", "A.ZIP old\r\nB.ZIP b\r\n"), "Creating 4DOS(tm) descriptions.\n",
         in_files + list_head + "@@ -1,2 +1,2 @@\n A.ZIP a\r\n-B.ZIP b\n+B.ZIP b\r\n" + removed("C:/FILES/DESCRIPT.ION") +
             "@@ -1,2 +0,0 @@\n-A.ZIP old\r\n-B.ZIP b\r\n" + made("C:/FILES/Descript.Ion") +
             "@@ -0,0 +1,2 @@\n+A.ZIP a\r\n+B.ZIP b\r\n" + "1 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        {"/4 replacing Descript.Ion", {"/4", "C:/FILES"}, files_list("A.ZIP a\r\nB.ZIP b\r\n", "A.ZIP old\r\nB.ZIP b\r\n", "Descript.Ion"),
         "Creating 4DOS(tm) descriptions.\n",
         in_files + changed("C:/FILES/Descript.Ion") + "@@ -1,2 +1,2 @@\n-A.ZIP old\r\n+A.ZIP a\r\n B.ZIP b\r\n" +
             "0 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        {"/4! removing DESCRIPT.ION", {"/4!", "C:/FILES"}, files_list("NONE.ZIP not here\r\n", "OLD.ZIP old\r\n"),
         "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n",
         in_files + removed("C:/FILES/DESCRIPT.ION") + "@@ -1 +0,0 @@\n-OLD.ZIP old\r\n" +
             "0 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        // An empty file's removal has no hunk: git's index line of the
        // empty blob tells it.
        {"/4! removing an empty DESCRIPT.ION", {"/4!", "C:/FILES"}, files_list("NONE.ZIP not here\r\n", "", "descript.ion"),
         "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n",
         in_files + removed_empty("C:/FILES/descript.ion") + "0 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        {"/4 keeping a DESCRIPT.ION that repeats the export, removing one in another case", {"/4", "C:/FILES"},
         also(files_list("A.ZIP a\r\n", "A.ZIP a\r\n", "Descript.Ion"),
              [](const std::string& c) { put(c, "FILES/DESCRIPT.ION", "A.ZIP older\r\n"); }),
         "Creating 4DOS(tm) descriptions.\n",
         in_files + removed("C:/FILES/DESCRIPT.ION") + "@@ -1 +0,0 @@\n-A.ZIP older\r\n" +
             "0 of 1 lists and 1 DESCRIPT.ION would change.\n"},
        {"a binary file", {"C:/FILES"}, files_list("A.ZIP a\n" + std::string(1, '\0') + "B.ZIP b\n"), "",
         in_files + "0 of 0 lists would change.\n", "C:/FILES/FILES.BBS: is a binary file (it holds a NUL byte), left untouched\n",
         2},
        // Names as the directory entries spell them, quoted as GNU diff
        // quotes them.
        {"a folder name with a space",
         {"C:/NEW UPLOADS"},
         [](const std::string& c) { put(c, "NEW UPLOADS/FILES.BBS", "A.ZIP a\n"); },
         "",
         "Working from path: C:/NEW UPLOADS, File: Files.Bbs\n\nNow Processing: C:/NEW UPLOADS/FILES.BBS\n" + changed("\"C:/NEW UPLOADS/FILES.BBS\"") +
             "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" + one_changes},
        {"a code page 437 name",
         {"C:/\x8e" "BER"},
         [](const std::string& c) { put(c, "\x8e" "BER/FILES.BBS", "A.ZIP a\n"); },
         "",
         "Working from path: C:/\x8e" "BER, File: Files.Bbs\n\nNow Processing: C:/\x8e" "BER/FILES.BBS\n" + changed("\"C:/\\216BER/FILES.BBS\"") +
             "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" + one_changes},
        {"an area's list named in another case than on disk",
         {"/mC:/MAX"},
         also(files_list("A.ZIP a\n"),
              [](const std::string& c) { put(c, "MAX/AREA.DAT", area_record(1248, 0, "", "c:\\files\\files.bbs")); }),
         "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n",
         "Now Processing: c:\\files\\files.bbs\n" + list_head + "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" + one_changes},
        // A folder reached through a link on the same drive is named where
        // the link leads: git apply follows no link.
        {"an area's list reached through a link",
         {"/mC:/MAX"},
         also(files_list("A.ZIP a\n"),
              [](const std::string& c) {
                  fs::create_directory_symlink("FILES", c + "/LINKED");
                  put(c, "MAX/AREA.DAT", area_record(1248, 0, "C:\\LINKED\\", ""));
              }),
         "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n",
         "Now Processing: C:\\LINKED\\Files.Bbs\n" + list_head + "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" + one_changes},
        // A list named twice: the second diff is made against what the
        // first pass would leave, under settings that change it again.
        {"an area file naming one list twice",
         {"/f40", "/d40", "/i8", "/mC:/MAX"},
         also(files_list("A.ZIP " + std::string(50, 'w') + " end\r\n"),
              [](const std::string& c) {
                  put(c, "MAX/AREA.DAT", area_record(1248, 0, "", "C:\\FILES\\FILES.BBS") +
                                             area_record(1248, 0, "C:/files/", ""));
              }),
         "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n",
         "Now Processing: C:\\FILES\\FILES.BBS\n" + list_head + "@@ -1 +1,3 @@\n-A.ZIP " + std::string(50, 'w') +
             " end\r\n+A.ZIP\r\n+        " + std::string(40, 'w') + "\r\n+        wwwwwwwwww end\r\n" +
             "Now Processing: C:/files/Files.Bbs\n" + list_head + "@@ -1,3 +1,5 @@\n A.ZIP\r\n-        " +
             std::string(40, 'w') + "\r\n+       \r\n+        " + std::string(40, 'w') + "\r\n+        \r\n" +
             "         wwwwwwwwww end\r\n" + one_changes},
        // Two lists of one folder with /4: the run leaves the second's
        // DESCRIPT.ION, shown once the run is done with the folder.
        {"two lists of one folder with /4",
         {"/4", "C:/FILES/?*.BBS"},
         also(files_list("A.ZIP a\r\n", "A.ZIP old\r\n", "Descript.Ion"),
              [](const std::string& c) { put(c, "FILES/UPLOAD.BBS", "B.ZIP b\n"); }),
         "Creating 4DOS(tm) descriptions.\n",
         "Working from path: C:/FILES, File: ?*.BBS\n\n" + processing + "Now Processing: C:/FILES/UPLOAD.BBS\n" +
             changed("C:/FILES/UPLOAD.BBS") + "@@ -1 +1 @@\n-B.ZIP b\n+B.ZIP b\r\n" + changed("C:/FILES/Descript.Ion") +
             "@@ -1 +1 @@\n-A.ZIP old\r\n+B.ZIP b\r\n" + "1 of 2 lists and 1 DESCRIPT.ION would change.\n"},
        // A backup the first list's pass makes is an entry the second's
        // export finds.
        {"a second list naming the first's backup",
         {"/4", "/b", "C:/FILES/?*.BBS"},
         also(files_list("A.ZIP a\n"), [](const std::string& c) { put(c, "FILES/UPLOAD.BBS", "FILES.BAK the backup\r\n"); }),
         "Creating 4DOS(tm) descriptions.\nMaking backups of description files.\n",
         "Working from path: C:/FILES, File: ?*.BBS\n\n" + processing + list_head + "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" +
             "Now Processing: C:/FILES/UPLOAD.BBS\n" + made("C:/FILES/Descript.Ion") + "@@ -0,0 +1 @@\n+FILES.BAK the backup\r\n" +
             "1 of 2 lists and 1 DESCRIPT.ION would change.\n"},
        // Refusals that need nothing held: as the run names them, with its
        // status.
        {"a directory in the way of the work file", {"C:/FILES"},
         also(files_list("A.ZIP a\n"), [](const std::string& c) { make_dirs(c + "/FILES/Tamble.$$$"); }), "",
         in_files + "0 of 0 lists would change.\n", "C:/FILES/FILES.BBS: work file Tamble.$$$: is a directory\n", 2},
        {"a directory in the way of the lock file", {"C:/FILES"},
         also(files_list("A.ZIP a\n"), [](const std::string& c) { make_dirs(c + "/FILES/Tamble.$$L"); }), "",
         in_files + "0 of 0 lists would change.\n", "C:/FILES/FILES.BBS: work file Tamble.$$L: is a directory\n", 2},
        {"a directory in the way of DESCRIPT.ION's work file", {"/4", "C:/FILES"},
         also(files_list("A.ZIP a\n"), [](const std::string& c) { make_dirs(c + "/FILES/Tamble.$$D"); }),
         "Creating 4DOS(tm) descriptions.\n",
         in_files + list_head + "@@ -1 +1 @@\n-A.ZIP a\n+A.ZIP a\r\n" + "1 of 1 lists and 0 DESCRIPT.IONs would change.\n",
         "C:/FILES/Tamble.$$D: is a directory\n", 2},
        {"a directory in the way of the backup's work name", {"/b", "C:/FILES"},
         also(files_list("A.ZIP a\n"), [](const std::string& c) { make_dirs(c + "/FILES/Tamble.$$B"); }),
         "Making backups of description files.\n", in_files + "0 of 0 lists would change.\n",
         "C:/FILES/FILES.BBS: work file Tamble.$$B: is a directory\n", 2},
        {"a DESCRIPT.ION that is a directory", {"/4", "C:/FILES"},
         also(files_list("A.ZIP a\r\n"), [](const std::string& c) { make_dirs(c + "/FILES/descript.ion"); }),
         "Creating 4DOS(tm) descriptions.\n", in_files + "0 of 1 lists and 0 DESCRIPT.IONs would change.\n",
         "C:/FILES/Descript.Ion: is a directory\n", 2},
        {"a read-only DESCRIPT.ION in another case", {"/4", "C:/FILES"},
         also(files_list("A.ZIP a\r\n", "A.ZIP a\r\n", "Descript.Ion"),
              [](const std::string& c) {
                  put(c, "FILES/descript.ion", "old\r\n");
                  chmod((c + "/FILES/descript.ion").c_str(), 0444);
              }),
         "Creating 4DOS(tm) descriptions.\n", in_files + "0 of 1 lists and 0 DESCRIPT.IONs would change.\n",
         "C:/FILES/descript.ion: Permission denied\n", 2},
        {"a read-only list without /b", {"/mC:/MAX"},
         also(files_list("A.ZIP a\n"),
              [](const std::string& c) {
                  chmod((c + "/FILES/FILES.BBS").c_str(), 0444);
                  put(c, "MAX/AREA.DAT", area_record(1248, 0, "C:\\FILES\\", ""));
              }),
         "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n", "Now Processing: C:\\FILES\\Files.Bbs\n0 of 0 lists would change.\n",
         "C:\\FILES\\Files.Bbs: Permission denied\n", 2},
        {"a list with another name", {"C:/FILES"},
         also(files_list("A.ZIP a\n"),
              [](const std::string& c) { (void)!link((c + "/FILES/FILES.BBS").c_str(), (c + "/FILES/OTHER.BBS").c_str()); }),
         "", in_files + "0 of 0 lists would change.\n",
         "C:/FILES/FILES.BBS: has another name; rewriting it would split the two\n", 2},
    };
    return table;
}

TEST(PreviewRun, ShowsWhatARunWouldChangeAndWritesNothing)
{
    for (const row& r : rows())
        check(r);
}

// The whole output of each row, banner and all, applied in the folder of
// drive C: as the README says, gives the lists and DESCRIPT.IONs a run
// leaves, names and bytes: by GNU patch, and by git apply.
TEST(PreviewRun, AppliedByGnuPatchGivesWhatARunLeaves)
{
    if (!tool_present("patch"))
        GTEST_SKIP() << "GNU patch is not installed (scripts/install-deps installs it)";
    for (const row& r : rows())
        check(r, "patch");
}

TEST(PreviewRun, AppliedByGitGivesWhatARunLeaves)
{
    if (!tool_present("git"))
        GTEST_SKIP() << "git is not installed (scripts/install-deps installs it)";
    for (const row& r : rows())
        check(r, "git");
}

// The held list of the table's row: a reader's lock that a run meets and a
// preview, taking none, does not.
TEST(PreviewRun, CannotKnowOfAWriterThatHoldsTheList)
{
    temp_dir t;
    files_list("A.ZIP a\n")(t / "c");
    int lock = open((t / "c/FILES/FILES.BBS").c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_SH), 0);
    run_result preview = run_tamble({"/n", "C:/FILES"}, {"TAMBLE_DRIVES=C=" + t / "c", plain}, t / "c");
    EXPECT_EQ(preview.err, "");
    EXPECT_EQ(preview.status, 0);
    run_result run = run_tamble({"C:/FILES"}, {"TAMBLE_DRIVES=C=" + t / "c"}, t / "c");
    close(lock);
    EXPECT_EQ(run.err, "C:/FILES/FILES.BBS: Permission denied\n");
    EXPECT_EQ(run.status, 2);
}

// On a terminal, removed lines are red and added ones green.
TEST(PreviewRun, ColoursRemovedAndAddedLines)
{
    temp_dir t;
    files_list("A.ZIP a\r\nB.ZIP b\n")(t / "c");
    run_result run = run_tamble({"/n", "C:/FILES"}, {"TAMBLE_DRIVES=C=" + t / "c"}, t / "c");
    EXPECT_NE(run.out.find(list_head + "@@ -1,2 +1,2 @@\n A.ZIP a\r\n" + red + "-B.ZIP b" + reset + "\n" + green +
                           "+B.ZIP b\r" + reset + "\n" + "1 of 1 lists would change.\n"),
              std::string::npos)
        << run.out;
}

// Lists that a preview would leave to a run as the list's owner: a list the
// previewing user may read but not write is shown as its owner's run would
// change it.
TEST(PreviewRun, ShowsAnotherUsersListAsItsOwnersRunWouldChangeIt)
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
    EXPECT_NE(run.out.find(list_head + "@@ -1 +1 @@\n" + red + "-A.ZIP a" + reset + "\n" + green + "+A.ZIP a\r" + reset +
                           "\n" + "1 of 1 lists would change.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(tree_state(t / "FILES"), before);
}

}  // namespace
}  // namespace tamble_test
