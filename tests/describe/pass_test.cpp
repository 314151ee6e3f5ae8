#include "describe/pass.h"
#include "describe/replace.h"
#include "pathsvc/door/clock.h"
#include "pathsvc/door/host.h"
#include "pathsvc/door/process.h"
#include "settings/settings.h"
#include "support/pass_fixture.h"
#include "support/fault_kinds.h"
#include "support/tree_checks.h"
#include "support/run_tamble.h"
#include "support/other_programs.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <chrono>

namespace tamble_test {
namespace {

struct pass_case {
    const char* what;
    int keep;
    std::string in, out;
};

TEST_F(Pass, RewritesByTheTextConventions)
{
    const std::string l253(253, 'a'), l254(254, 'b'), l255(255, 'c');
    const std::string w255 = "W.ZIP " + std::string(249, 'w');  // 255 characters, one space
    const std::string long_line = "L.ZIP " + std::string(8994, 'z');  // 9000 characters
    const pass_case cases[] = {
        {"empty file", 0, "", ""},
        {"only a Ctrl-Z", 0, "\x1a", ""},
        {"LF line ends", 0, "A.ZIP one\nB.ZIP two\n", "A.ZIP one\r\nB.ZIP two\r\n"},
        {"final Ctrl-Z", 0, "A.ZIP one\r\n\x1a", "A.ZIP one\r\n"},
        {"inner Ctrl-Z and lone CR", 0, "A\x1a\rB\r\n", "A\x1a\rB\r\n"},
        {"length 254 copied", 0, l253 + "\r\n", l253 + "\r\n"},
        {"last line 254 copied", 0, "x\r\n" + l254, "x\r\n" + l254},
        {"keep count beyond the file", 9, "a\nb", "a\r\nb"},
        {"length 255 wrapped", 0, w255.substr(0, 254) + "\r\n",
         "W.ZIP\r\n" + std::string(31, ' ') + std::string(48, 'w') + "\r\n" + std::string(31, ' ') +
             std::string(48, 'w') + "\r\n" + std::string(31, ' ') + std::string(48, 'w') + "\r\n" +
             std::string(31, ' ') + std::string(48, 'w') + "\r\n" + std::string(31, ' ') + std::string(48, 'w') +
             "\r\n" + std::string(31, ' ') + std::string(8, 'w') + "\r\n"},
        {"kept long line", 1, l255 + "\r\n", l255 + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tamble::run_settings.keep_count = c.keep;
        put("FILES.BBS", c.in);
        output o = pass();
        EXPECT_EQ(o.out, progress + "C:/FILES/FILES.BBS\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(file("FILES.BBS"), c.out);
        EXPECT_EQ(names(), "FILES.BBS ");
    }
}

// A file that holds a NUL byte is no list (a damaged one with a zero-filled
// tail, or a binary file matched by a mask, an AREA.DAT given without /m):
// wherever the byte stands, nothing changes and one line says why.
TEST_F(Pass, BinaryFilesAreLeftAlone)
{
    const std::string text = "A.ZIP " + std::string(300, 'a') + "\nB.ZIP b\n";
    const std::string at_start = std::string(1, '\0') + text;
    const std::string in_the_middle = text.substr(0, 100) + std::string(1, '\0') + text.substr(100);
    std::string far_on = text;
    for (int i = 0; i < 10000; ++i)
        far_on += "C.ZIP " + std::string(60, 'c') + "\n";  // several buffers full
    far_on += std::string(4096, '\0');                     // a tail a crash filled with zeros
    put("A.ZIP", "");
    for (int16_t only : {0, 1}) {
        for (const std::string& bytes : {at_start, in_the_middle, far_on}) {
            SCOPED_TRACE(testing::Message() << "/4" << (only ? "!" : "") << ", " << bytes.size() << " bytes");
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.create_4dos = 1;
            tamble::run_settings.only_4dos = only;
            tamble::run_settings.make_backups = 1;
            put("FILES.BBS", bytes);
            put("Descript.Ion", "old\r\n");
            output o = pass();
            EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: is a binary file (it holds a NUL byte), left untouched\n");
            EXPECT_EQ(file("FILES.BBS"), bytes);
            EXPECT_EQ(file("Descript.Ion"), "old\r\n");
            EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
        }
    }
}

TEST_F(Pass, SplitsLinesLongerThanTheLineBuffer)
{
    // 9000 characters: 8191 wrapped without a line feed, then 809 that start a new line.
    std::string rest(809, 'r');
    put("FILES.BBS", "L.ZIP " + std::string(8185, 'z') + rest + "\r\n");
    tamble::run_settings.first_line_limit = 20;
    tamble::run_settings.continuation_limit = 8000;
    tamble::run_settings.indent = 0;
    pass();
    std::string expected = "L.ZIP\r\n" + std::string(8000, 'z') + "\r\n" + std::string(185, 'z') + "\r\n";
    expected += std::string(18, 'r') + "\r\n" + std::string(791, 'r') + "\r\n";
    EXPECT_EQ(file("FILES.BBS"), expected);
    // Exactly 8191 characters and a line feed: the wrapped line, then an empty line.
    put("FILES.BBS", "Q.ZIP " + std::string(8185, 'q') + "\r\nnext\r\n");
    pass();
    EXPECT_EQ(file("FILES.BBS"),
              "Q.ZIP\r\n" + std::string(8000, 'q') + "\r\n" + std::string(185, 'q') + "\r\n\r\nnext\r\n");
}

TEST_F(Pass, SecondPassChangesNothing)
{
    const std::string text = read_file(std::string(TAMBLE_SOURCE_DIR) + "/tests/data/bfds/FILES.BBS");
    ASSERT_EQ(text.size(), 431193u);
    put("FILES.BBS", text);
    pass();
    EXPECT_EQ(file("FILES.BBS"), text);  // nothing there is long enough to wrap
    tamble::run_settings.first_line_limit = 40;
    tamble::run_settings.continuation_limit = 30;
    tamble::run_settings.indent = 8;
    pass();
    std::string once = file("FILES.BBS");
    EXPECT_NE(once, text);
    pass();
    EXPECT_EQ(file("FILES.BBS"), once);
}

TEST_F(Pass, BackupsReplaceOlderBackups)
{
    const std::pair<std::string, std::string> names_and_backups[] = {
        {"FILES.BBS", "FILES.Bak"}, {"FILES", "FILES.Bak"}, {"LIST.BBS.OLD", "LIST.BBS.Bak"}, {".BBS", ".BBS.Bak"},
    };
    tamble::run_settings.make_backups = 1;
    for (const auto& [name, backup] : names_and_backups) {
        SCOPED_TRACE(name);
        put(name, "first\n");
        pass(name);
        EXPECT_EQ(file(name), "first\r\n");
        EXPECT_EQ(file(backup), "first\n");
        put(name, "second\n");
        EXPECT_EQ(pass(name).err, "");
        EXPECT_EQ(file(backup), "second\n");
        EXPECT_EQ(file(name), "second\r\n");
        std::filesystem::remove(host('C', "FILES/" + name));
        std::filesystem::remove(host('C', "FILES/" + backup));
        EXPECT_EQ(names(), "");
    }
    // An older backup stored in another case keeps its name on disk.
    put("FILES.BBS", "new\n");
    put("files.bak", "older\n");
    pass();
    EXPECT_EQ(names(), "FILES.BBS files.bak ");
    EXPECT_EQ(file("files.bak"), "new\n");
}

TEST_F(Pass, OwnBackupNameIsLeftUntouched)
{
    tamble::run_settings.make_backups = 1;
    put("OLD.BAK", "x\n");
    output o = pass("OLD.BAK");
    EXPECT_EQ(o.out, progress + "C:/FILES/OLD.BAK\n");
    EXPECT_EQ(o.err, "C:/FILES/OLD.BAK: is its own backup name, left untouched\n");
    EXPECT_EQ(file("OLD.BAK"), "x\n");
    EXPECT_EQ(names(), "OLD.BAK ");
}

TEST_F(Pass, OnlyPlainFilesAreProcessed)
{
    put("REAL.BBS", "real\n");
    ASSERT_EQ(symlink("REAL.BBS", host('C', "FILES/LINK.BBS").c_str()), 0);
    mkfifo(host('C', "FILES/PIPE.BBS").c_str(), 0644);
    for (const char* name : {"LINK.BBS", "PIPE.BBS"}) {
        output o = pass(name);
        EXPECT_EQ(o.err, std::string("C:/FILES/") + name + ": not a plain file, left untouched\n");
    }
    EXPECT_EQ(file("REAL.BBS"), "real\n");
    EXPECT_EQ(names(), "LINK.BBS PIPE.BBS REAL.BBS ");
}

TEST_F(Pass, ExportsLinesThatNameEntries)
{
    put("EDITOR22.ZIP", "");
    make_dirs(host('C', "FILES/UTILS"));
    put("DESCRIPT.ION", "stale\r\n");
    put("FILES.BBS",
        "EDITOR22.ZIP  Small text editor\n"
        "MISSING.ZIP Not here\n"
        "UTILS Assorted tools\n"
        "                               for OS/2\n"
        "utils\tTabbed\n"
        "editor22.zip Lower case " + std::string(260, 'x') + "\n"
        "EDITOR22.ZIP last without line end");
    tamble::run_settings.create_4dos = 1;
    pass();
    // The old DESCRIPT.ION is gone; the new one has the name as the program writes it.
    EXPECT_EQ(names(), "Descript.Ion EDITOR22.ZIP FILES.BBS UTILS ");
    EXPECT_EQ(file("Descript.Ion"),
              "EDITOR22.ZIP  Small text editor\r\n"
              "UTILS Assorted tools\r\n"
              "editor22.zip Lower case " + std::string(260, 'x') + "\r\n"
              "EDITOR22.ZIP last without line end");
    // Kept lines are never offered; with nothing to export no DESCRIPT.ION stays.
    tamble::run_settings.keep_count = 1;
    put("FILES.BBS", "EDITOR22.ZIP kept\n");
    pass();
    EXPECT_EQ(names(), "EDITOR22.ZIP FILES.BBS UTILS ");
}

TEST_F(Pass, OnlyDescriptionsLeaveTheListAlone)
{
    put("A.ZIP", "");
    put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
    tamble::run_settings.create_4dos = 1;
    tamble::run_settings.only_4dos = 1;
    tamble::run_settings.make_backups = 1;
    pass();
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP " + std::string(300, 'a') + "\n");
    EXPECT_EQ(file("Descript.Ion"), "A.ZIP " + std::string(300, 'a') + "\r\n");
    EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
}

TEST_F(Pass, UnwritableDescriptIonIsReportedOnce)
{
    put("A.ZIP", "");
    put("B.ZIP", "");
    put("DESCRIPT.ION", "old\r\n");
    chmod(host('C', "FILES/DESCRIPT.ION").c_str(), 0444);
    put("FILES.BBS", "A.ZIP one\nB.ZIP two\n");
    tamble::run_settings.create_4dos = 1;
    output o = pass();
    EXPECT_EQ(o.err, "C:/FILES/Descript.Ion: Permission denied\n");
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP one\r\nB.ZIP two\r\n");
    EXPECT_EQ(file("DESCRIPT.ION"), "old\r\n");
}

TEST_F(Pass, WorkFileLeftByAnEarlierRunIsReplaced)
{
    put("Tamble.$$$", "left over");
    put("FILES.BBS", "a\n");
    output o = pass();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(names(), "FILES.BBS ");
    // A work file of the program's, matched by a mask, is no list.
    for (const char* name : {"Tamble.$$$", "TAMBLE.$$D", "tamble.$$b"}) {
        put(name, "list\n");
        o = pass(name);
        EXPECT_EQ(o.err, std::string("C:/FILES/") + name + ": is a work file of this program, left untouched\n");
        EXPECT_EQ(file(name), "list\n");
        std::filesystem::remove(host('C', std::string("FILES/") + name));
    }
}

// A work file left behind is removed, never emptied or written into: when it
// is a second name of another file, that file keeps its text.
TEST_F(Pass, StaleWorkFilesAreNeverWrittenThrough)
{
    struct row {
        const char* stale;
        bool backups, no_links, export_lines;
    };
    const row rows[] = {{"Tamble.$$$", false, false, false},
                        {"Tamble.$$D", false, false, true},
                        {"Tamble.$$B", true, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.stale);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        tamble::run_settings.create_4dos = r.export_lines;
        tamble::host_no_links(r.no_links);
        put("PRECIOUS.ZIP", "precious\n");
        ASSERT_EQ(link(host('C', "FILES/PRECIOUS.ZIP").c_str(), host('C', std::string("FILES/") + r.stale).c_str()), 0);
        put("FILES.BBS", "PRECIOUS.ZIP " + std::string(300, 'p') + "\n");
        output o = pass();
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(file("PRECIOUS.ZIP"), "precious\n");
        EXPECT_EQ(file("FILES.BBS").substr(0, 14), "PRECIOUS.ZIP\r\n");
        struct stat st;
        ASSERT_EQ(stat(host('C', "FILES/FILES.BBS").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(names(), std::string(r.export_lines ? "Descript.Ion " : "") + "FILES.BBS " +
                               (r.backups ? "FILES.Bak " : "") + "PRECIOUS.ZIP ");
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
        tamble::host_no_links(false);
    }
}

// Something other than a plain file where the pass would put its work file,
// the backup or DESCRIPT.ION is named with what it is, and never written
// through.
TEST_F(Pass, OtherKindsOfFileInTheWay)
{
    struct row {
        const char* name;
        const char* kind;
        bool backups, export_lines, list_rewritten;
        const char* message;
    };
    const row rows[] = {
        {"Tamble.$$$", "link", false, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$$: is a symbolic link\n"},
        {"Tamble.$$$", "fifo", false, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$$: is a named pipe\n"},
        {"FILES.Bak", "link", true, false, false, "C:/FILES/FILES.Bak: is a symbolic link\n"},
        {"FILES.Bak", "fifo", true, false, false, "C:/FILES/FILES.Bak: is a named pipe\n"},
        {"Descript.Ion", "dir", false, true, true, "C:/FILES/Descript.Ion: is a directory\n"},
        {"Descript.Ion", "link", false, true, true, "C:/FILES/Descript.Ion: is a symbolic link\n"},
        {"Tamble.$$D", "link", false, true, true, "C:/FILES/Tamble.$$D: is a symbolic link\n"},
        // The work names of a backup and of the lock, named as what holds them.
        {"Tamble.$$B", "dir", true, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$B: is a directory\n"},
        {"Tamble.$$L", "dir", false, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$L: is a directory\n"},
        {"Tamble.$$L", "fifo", false, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$L: is a named pipe\n"},
        // A second name of a file the lock file's mode would reach.
        {"Tamble.$$L", "hardlink", false, false, false, "C:/FILES/FILES.BBS: work file Tamble.$$L: has another name\n"},
    };
    for (const row& r : rows) {
      for (bool no_links : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + " " + r.kind + (no_links ? ", no second names" : ""));
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        tamble::run_settings.create_4dos = r.export_lines;
        tamble::host_no_links(no_links);
        put("TARGET.ZIP", "target\n");
        put("FILES.BBS", "TARGET.ZIP " + std::string(300, 't') + "\n");
        std::string at = host('C', std::string("FILES/") + r.name);
        if (std::string(r.kind) == "link")
            ASSERT_EQ(symlink("TARGET.ZIP", at.c_str()), 0);
        else if (std::string(r.kind) == "fifo")
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        else if (std::string(r.kind) == "hardlink")
            ASSERT_EQ(link(host('C', "FILES/TARGET.ZIP").c_str(), at.c_str()), 0);
        else
            make_dirs(at);
        output o = pass();
        EXPECT_EQ(o.err, r.message);
        EXPECT_EQ(file("TARGET.ZIP"), "target\n");
        EXPECT_EQ(file("FILES.BBS").size() == 312, !r.list_rewritten);
        EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$$")) && std::string(r.name) != "Tamble.$$$");
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
        tamble::host_no_links(false);
      }
    }
}

TEST_F(Pass, WaitsForAnotherRunInTheDirectory)
{
    put("FILES.BBS", "a\n");
    const int fd = hold_directory(host('C', "FILES"));
    ASSERT_GE(fd, 0);
    const std::string other_list = host('C', "FILES/OTHER.BBS");
    const std::string dir = host('C', "FILES");
    std::thread other([fd, other_list, dir] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The other run is done with its list, and lets go of the directory.
        write_file(other_list, "other\r\n");
        let_go_of_directory(dir, fd);
    });
    output o = pass();
    other.join();
    EXPECT_EQ(o.err, "");
    EXPECT_GT(tamble::host_calls(tamble::host_op::wait), 0);
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(file("OTHER.BBS"), "other\r\n");
    EXPECT_EQ(names(), "FILES.BBS OTHER.BBS ");
}

// Another run that keeps working in the directory is waited for five
// seconds, by the clock the door keeps, and then the list is named and left
// as it is.
TEST_F(Pass, GivesUpADirectoryAnotherRunHoldsForFiveSeconds)
{
    put("FILES.BBS", "a\n");
    const int fd = hold_directory(host('C', "FILES"));
    ASSERT_GE(fd, 0);
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    output o = pass();
    let_go_of_directory(host('C', "FILES"), fd);
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: held by another run, left untouched\n");
    EXPECT_EQ(tamble::time_now(), 1'000'005'000'000'000LL);
    // Steps that back off from a millisecond to a hundredth of a second.
    EXPECT_EQ(tamble::host_calls(tamble::host_op::wait), 503);
    EXPECT_EQ(file("FILES.BBS"), "a\n");
    EXPECT_EQ(names(), "FILES.BBS ");
}

// A work file found while the run holds the directory is what a killed run
// left: it goes at once where its text is somewhere else too, whoever owns
// it and whatever lock an older run holds on it, and never by writing
// through it.
TEST_F(Pass, WorkFilesFoundInAHeldDirectoryGoAtOnce)
{
    put("FILES.BBS", "a\n");
    put("FILES.Bak", "older\r\n");
    put("Tamble.$$$", "a\r");                                    // the new text, cut short
    put("Tamble.$$B", "a\n");                                    // a copy of the list's old text
    ASSERT_EQ(link(host('C', "FILES/FILES.Bak").c_str(), host('C', "FILES/Tamble.$$C").c_str()), 0);
    put("Tamble.$$D", "left by a killed run\r\n");
    put("Tamble.$$L", "");
    chmod(host('C', "FILES/Tamble.$$$").c_str(), 0);
    int fd = open(host('C', "FILES/Tamble.$$B").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    output o = pass();
    close(fd);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(tamble::host_calls(tamble::host_op::wait), 0);
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(file("FILES.Bak"), "older\r\n");
    EXPECT_EQ(names(), "FILES.BBS FILES.Bak ");
}

// In a directory of two lists, what a run killed over one of them left is
// judged by that list and its backup, as its lock file tells, never by the
// list the next pass is over; where the lock file tells nothing, nothing is
// moved back on a guess.
TEST_F(Pass, KilledRunsFilesAreJudgedByTheirOwnList)
{
    struct row {
        const char* note;  // what the killed run's lock file holds
        const char* err;
        const char* files_bak;
        const char* names;
    };
    const row rows[] = {
        {"FILES.BBS", "", "OLDER.ZIP older\r\n", "AAA.BBS AAA.Bak FILES.BBS FILES.Bak "},
        {"", "C:/FILES/Tamble.$$C: an older backup that an interrupted run left, and that is nowhere else: kept; "
             "remove it by hand once it is not needed\n"
             // which keeps the work file too, and the next list waits for the operator
             "C:/FILES/AAA.BBS: work file Tamble.$$$: holds what an interrupted run left, kept\n",
         "F.ZIP f\r\n", "AAA.BBS AAA.Bak FILES.BBS FILES.Bak Tamble.$$$ Tamble.$$C "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
        // FILES.BBS's run was killed once its old text had the backup's
        // name, its older backup set aside, its new text not yet in place.
        put("FILES.BBS", "F.ZIP f\r\n");
        put("FILES.Bak", "F.ZIP f\r\n");
        put("Tamble.$$C", "OLDER.ZIP older\r\n");
        put("Tamble.$$$", "F.ZIP f\r\n");
        put("Tamble.$$L", r.note);
        put("AAA.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
        put("AAA.Bak", "");
        output o = pass("AAA.BBS");
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(file("FILES.Bak"), r.files_bak);
        EXPECT_EQ(file("AAA.Bak"), "");
        EXPECT_EQ(file("FILES.BBS"), "F.ZIP f\r\n");
        EXPECT_EQ(names(), r.names);
    }
}

// An older backup set aside, with no work file beside it and no lock file
// that tells whose it was (removed by hand), may be the only copy of its
// text: it is kept and named, never dropped on a guess.
TEST_F(Pass, OlderBackupAsideThatNothingAccountsForIsKept)
{
    put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
    put("FILES.Bak", "F.ZIP f\r\n");
    put("Tamble.$$C", "OLDER.ZIP older\r\n");
    output o = pass();
    EXPECT_EQ(o.err, "C:/FILES/Tamble.$$C: an older backup that an interrupted run left, and that is nowhere else: "
                     "kept; remove it by hand once it is not needed\n");
    EXPECT_EQ(file("Tamble.$$C"), "OLDER.ZIP older\r\n");
    EXPECT_EQ(file("FILES.Bak"), "F.ZIP f\r\n");
    EXPECT_EQ(file("FILES.BBS").substr(0, 7), "A.ZIP\r\n");
    EXPECT_EQ(names(), "FILES.BBS FILES.Bak Tamble.$$C ");
}

// What a pass finds in its way, or keeps of what a killed run left, is named
// once for the list: not again by its export, nor by the clearing at the
// pass's end.
TEST_F(Pass, WhatStandsInTheWayIsNamedOnce)
{
    struct row {
        const char* what;
        std::function<void()> lay_out;
        const char* err;
        const char* names;
    };
    const row rows[] = {
        {"a link in the lock file's place",
         [&] { ASSERT_EQ(symlink("A.ZIP", host('C', "FILES/Tamble.$$L").c_str()), 0); },
         "C:/FILES/FILES.BBS: work file Tamble.$$L: is a symbolic link\n", "A.ZIP FILES.BBS Tamble.$$L "},
        {"an old text that is nowhere else", [&] { put("Tamble.$$B", "OTHER.ZIP other\r\n"); },
         "C:/FILES/Tamble.$$B: a list's old text that an interrupted run left, and that is nowhere else: kept; "
         "remove it by hand once it is not needed\n",
         "A.ZIP Descript.Ion FILES.BBS Tamble.$$B "},
    };
    tamble::run_settings.create_4dos = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
        put("A.ZIP", "");
        put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
        r.lay_out();
        EXPECT_EQ(pass().err, r.err);
        EXPECT_EQ(names(), r.names);
    }
}

// A directory in which no work file can be made is named at once: nothing
// there waits on another run.
TEST_F(Pass, DirectoryThatTakesNoWorkFileIsNamedAtOnce)
{
    put("FILES.BBS", "a\n");
    put("TIDY.BBS", "tidy\r\n");
    chmod(host('C', "FILES").c_str(), 0555);
    output changed = pass();
    const long waits = tamble::host_calls(tamble::host_op::wait);
    output tidy = pass("TIDY.BBS");
    chmod(host('C', "FILES").c_str(), 0755);
    if (running_as_root()) {
        EXPECT_EQ(changed.err, "");  // root may write there all the same
    } else {
        EXPECT_EQ(changed.err, "C:/FILES/FILES.BBS: work file Tamble.$$$: Permission denied\n");
        EXPECT_EQ(file("FILES.BBS"), "a\n");
    }
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(tidy.err, "");
}

TEST_F(Pass, ReadOnlyListIsReplacedOnlyWithABackup)
{
    put("FILES.BBS", "a\n");
    chmod(host('C', "FILES/FILES.BBS").c_str(), 0444);
    output o = pass();
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: Permission denied\n");
    EXPECT_EQ(file("FILES.BBS"), "a\n");
    EXPECT_EQ(names(), "FILES.BBS ");
    tamble::run_settings.make_backups = 1;
    o = pass();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(file("FILES.Bak"), "a\n");
    // A read-only older backup cannot be replaced: the list stays as it is.
    put("FILES.BBS", "b\n");
    o = pass();
    EXPECT_EQ(o.err, "C:/FILES/FILES.Bak: Permission denied\n");
    EXPECT_EQ(file("FILES.BBS"), "b\n");
    EXPECT_EQ(file("FILES.Bak"), "a\n");
    EXPECT_EQ(names(), "FILES.BBS FILES.Bak ");
}

// A BBS that appends a line just as the new text takes the list's name: it
// found the old file, and writes there once the run lets it in.
pid_t* late_writer = nullptr;
std::string late_list;
void start_late_writer()
{
    writer_options o;
    o.pieces = {"LATE.ZIP late\r\n"};
    *late_writer = append_in_child(late_list, o, 50);
}

// The new text is made durable before it takes the list's name (its data,
// then what it was given of the list's owner and access), and the names
// after: the work file synced, then the names changed, then the directory
// synced, in every way of putting it in place; likewise DESCRIPT.ION when it
// takes or loses its name, and lines taken in after the change.
TEST_F(Pass, NewTextIsDurableBeforeAndAfterItTakesTheName)
{
    const std::string dir = host('C', "FILES");
    // The work file's data, then the whole of it, with the owner and access
    // it was given.
    const std::string work_data = "fsync " + dir + "/Tamble.$$$, data only";
    const std::string work = "fsync " + dir + "/Tamble.$$$";
    // The directory's entries are its data.
    const std::string dir_sync = "fsync " + dir + ", data only";
    struct row {
        const char* what;
        int16_t backups, export_lines;
        bool no_links, older_backup, old_descript, late_line;
        std::vector<std::string> order;
    };
    const row rows[] = {
        {"no backup", 0, 0, false, false, false, false,
         {work_data, work, "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS", dir_sync}},
        {"a backup", 1, 0, false, false, false, false,
         {work_data, work, "link " + dir + "/FILES.BBS -> " + dir + "/Tamble.$$B",
          "rename " + dir + "/Tamble.$$B -> " + dir + "/FILES.Bak", "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS",
          dir_sync}},
        {"an older backup", 1, 0, false, true, false, false,
         {work_data, work, "link " + dir + "/FILES.BBS -> " + dir + "/Tamble.$$B",
          "link " + dir + "/FILES.Bak -> " + dir + "/Tamble.$$C", "rename " + dir + "/Tamble.$$B -> " + dir + "/FILES.Bak",
          "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS", "remove " + dir + "/Tamble.$$C", dir_sync}},
        // A copy of the old text, whole and durable, takes the backup's name.
        {"an older backup, no second names", 1, 0, true, true, false, false,
         {work_data, work, "fsync " + dir + "/Tamble.$$B", "rename " + dir + "/FILES.Bak -> " + dir + "/Tamble.$$C",
          "rename " + dir + "/Tamble.$$B -> " + dir + "/FILES.Bak", "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS",
          "remove " + dir + "/Tamble.$$C", dir_sync}},
        {"a new DESCRIPT.ION", 0, 1, false, false, false, false,
         {work_data, work, "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS", dir_sync,
          "fsync " + dir + "/Tamble.$$D", "rename " + dir + "/Tamble.$$D -> " + dir + "/Descript.Ion", dir_sync}},
        {"no DESCRIPT.ION any more", 0, 1, false, false, true, false,
         {work_data, work, "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS", dir_sync,
          "remove " + dir + "/Descript.Ion", dir_sync}},
        {"a line taken in after the change", 0, 0, false, false, false, true,
         {work_data, work, "rename " + dir + "/Tamble.$$$ -> " + dir + "/FILES.BBS", dir_sync,
          "fsync " + dir + "/FILES.BBS, data only"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        tamble::run_settings.create_4dos = r.export_lines;
        put("FILES.BBS", r.old_descript ? "NONE.ZIP a\n" : "A.ZIP a\n");
        put("A.ZIP", "");
        if (r.older_backup)
            put("FILES.Bak", "older\r\n");
        if (r.old_descript)
            put("Descript.Ion", "OLD.ZIP old\r\n");
        tamble::host_fail_clear();
        tamble::host_no_links(r.no_links);
        pid_t writer = 0;
        if (r.late_line) {
            late_writer = &writer;
            late_list = host('C', "FILES/FILES.BBS");
            tamble::host_hook(tamble::host_op::rename, 1, start_late_writer);
        }
        tamble::host_log_on(true);
        EXPECT_EQ(pass().err, "");
        EXPECT_TRUE(child_ended(writer));
        std::vector<std::string> order;
        // (The lock file holds nothing: its removal at the end is left out.)
        for (const std::string& entry : tamble::host_log_take())
            for (const char* kind : {"fsync ", "rename ", "link ", "remove "})
                if (entry.rfind(kind, 0) == 0 && entry.find("Tamble.$$L") == std::string::npos)
                    order.push_back(entry);
        EXPECT_EQ(order, r.order);
        EXPECT_EQ(file("FILES.BBS"), r.old_descript ? "NONE.ZIP a\r\n" : r.late_line ? "A.ZIP a\r\nLATE.ZIP late\r\n" : "A.ZIP a\r\n");
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
    }
}

// A list that another program holds with a lock, shared or not, is named
// and left as it is: the pass never rewrites a list under another's lock.
TEST_F(Pass, ListThatAnotherProgramHoldsIsLeftAlone)
{
    for (int how : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(how == LOCK_SH ? "shared" : "exclusive");
        put("FILES.BBS", "A.ZIP a\n");
        int fd = open(host('C', "FILES/FILES.BBS").c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, how), 0);
        output o = pass();
        close(fd);
        EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: Permission denied\n");
        EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\n");
        EXPECT_EQ(names(), "FILES.BBS ");
    }
}

// Asked to stop, a run begins no further list, and gives up the one at hand
// before its new text takes the name: the list as it was, no work file, no
// message but the run's own.
void ask_to_stop() { raise(SIGTERM); }

TEST_F(Pass, AskedToStopBeginsNoListAndGivesUpTheOneAtHand)
{
    tamble::listen_for_stop();
    const std::string text = "A.ZIP a\nB.ZIP " + std::string(300, 'b') + "\n";
    put("FILES.BBS", text);
    raise(SIGTERM);
    output o = pass();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), text);
    tamble::host_fail_clear();
    for (tamble::host_op at : {tamble::host_op::read, tamble::host_op::fsync}) {
        SCOPED_TRACE(tamble::host_op_name(at));
        tamble::host_hook(at, 1, ask_to_stop);
        o = pass();
        // Asked while it reads, it stops at once: nothing is made durable.
        EXPECT_EQ(tamble::host_calls(tamble::host_op::fsync), at == tamble::host_op::read ? 0 : 1);
        tamble::host_fail_clear();
        EXPECT_EQ(o.out, progress + "C:/FILES/FILES.BBS\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(file("FILES.BBS"), text);
        EXPECT_EQ(names(), "FILES.BBS ");
    }
    // Asked while it waits for another run in the directory: the wait ends
    // there, and no failure is named.
    int fd = hold_directory(host('C', "FILES"));
    ASSERT_GE(fd, 0);
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    tamble::host_hook(tamble::host_op::wait, 10, ask_to_stop);
    o = pass();
    EXPECT_EQ(tamble::host_calls(tamble::host_op::wait), 10);
    tamble::host_fail_clear();
    let_go_of_directory(host('C', "FILES"), fd);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), text);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        signal(s, SIG_DFL);
}

// Whatever step a pass ends at (asked to stop before each of its calls, in
// every way of writing), no work file stays, and the list, its backup and
// DESCRIPT.ION hold their old or their whole new texts.
TEST_F(Pass, EndedAtAnyStepLeavesNoWorkFile)
{
    tamble::listen_for_stop();
    const std::string old_text = "A.ZIP " + std::string(300, 'a') + "\nB.ZIP b\n";
    for (int16_t backups : {0, 1}) {
        SCOPED_TRACE(backups ? "/b /4" : "/4");
        auto lay_out = [&] {
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.make_backups = backups;
            tamble::run_settings.create_4dos = 1;
            for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
                std::filesystem::remove(e.path());
            put("A.ZIP", "");
            put("FILES.BBS", old_text);
            put("FILES.Bak", "older\r\n");
            put("Descript.Ion", "OLD.ZIP old\r\n");
        };
        lay_out();
        pass();
        const std::string new_text = file("FILES.BBS"), new_descript = file("Descript.Ion");
        at_each_call(lay_out, ask_to_stop, [&](const std::string&, const output&) {
            EXPECT_EQ(work_files(host('C', "FILES")), 0);
            const std::string now = file("FILES.BBS");
            EXPECT_TRUE(now == old_text || now == new_text);
            const std::string backup = file("FILES.Bak");
            EXPECT_TRUE(backup == "older\r\n" || (backups && backup == old_text && now == new_text)) << backup;
            const std::string d = file("Descript.Ion");
            EXPECT_TRUE(d == "OLD.ZIP old\r\n" || d == new_descript) << d;
        });
    }
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        signal(s, SIG_DFL);
}

TEST_F(Pass, MissingListIsReported)
{
    output o = pass("GONE.BBS");
    EXPECT_EQ(o.out, progress + "C:/FILES/GONE.BBS\n");
    EXPECT_EQ(o.err, "C:/FILES/GONE.BBS: No such file or directory\n");
}

// The rewritten list keeps the old list's permission bits, whatever the
// process's umask, and its owner and group where the process may set them
// (root may); the backup is the old file itself. A new DESCRIPT.ION takes the
// list's bits, a replaced one keeps its own.
TEST_F(Pass, OwnerAndPermissionBitsSurvive)
{
    struct row {
        mode_t mode, mask;
        bool backups;
    };
    // Set-id and sticky bits, which a change of owner clears, in a run as
    // root over another user's list.
    std::vector<row> rows = {{0664, 077, false}, {0600, 022, false}, {0640, 027, true}, {0444, 022, true}};
    if (running_as_root())
        rows.insert(rows.end(), {{06774, 022, false}, {02775, 022, true}, {01777, 022, false}, {04640, 077, false}});
    const uid_t owner = running_as_root() ? 65534 : getuid();
    const gid_t group = running_as_root() ? 65534 : getgid();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << r.mode << " umask " << r.mask);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        tamble::run_settings.create_4dos = 1;
        put("A.ZIP", "");
        put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
        std::string list = host('C', "FILES/FILES.BBS");
        ASSERT_EQ(chown(list.c_str(), owner, group), 0);  // first: a change of owner clears set-id bits
        ASSERT_EQ(chmod(list.c_str(), r.mode), 0);
        mode_t before = umask(r.mask);
        output o = pass();
        umask(before);
        EXPECT_EQ(o.err, "");
        struct stat st;
        ASSERT_EQ(stat(list.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(file("FILES.BBS").substr(0, 7), "A.ZIP\r\n");
        ASSERT_EQ(stat(host('C', "FILES/Descript.Ion").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.mode & 0777);  // no set-id or sticky bit on a text file
        if (r.backups) {
            ASSERT_EQ(stat(host('C', "FILES/FILES.Bak").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, r.mode);
            EXPECT_EQ(st.st_uid, owner);
        }
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
    }
    // A DESCRIPT.ION that is replaced keeps its own bits.
    tamble::run_settings = tamble::settings{};
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("FILES.BBS", "A.ZIP a\n");
    put("Descript.Ion", "old\r\n");
    chmod(host('C', "FILES/Descript.Ion").c_str(), 0604);
    EXPECT_EQ(pass().err, "");
    struct stat st;
    ASSERT_EQ(stat(host('C', "FILES/Descript.Ion").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(file("Descript.Ion"), "A.ZIP a\r\n");
}

// The export never removes the file it reads: a list that is itself the
// DESCRIPT.ION is left as it is in every export mode, and processed as any
// list without one.
TEST_F(Pass, DescriptionFileItselfIsNeverExported)
{
    const std::string text = "A.ZIP " + std::string(300, 'a') + "\nNONE.ZIP lost if exported\n";
    struct row {
        const char* name;
        int16_t only, backups;
    };
    for (const row& r : {row{"DESCRIPT.ION", 0, 0}, row{"descript.ion", 1, 0}, row{"Descript.Ion", 0, 1}}) {
        SCOPED_TRACE(r.name);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        tamble::run_settings.only_4dos = r.only;
        tamble::run_settings.make_backups = r.backups;
        put("A.ZIP", "");
        put(r.name, text);
        output o = pass(r.name);
        EXPECT_EQ(o.err, std::string("C:/FILES/") + r.name + ": is the 4DOS description file itself, left untouched\n");
        EXPECT_EQ(file(r.name), text);
        EXPECT_EQ(names(), std::string("A.ZIP ") + r.name + " ");
        std::filesystem::remove(host('C', std::string("FILES/") + r.name));
    }
    tamble::run_settings = tamble::settings{};
    put("DESCRIPT.ION", text);
    EXPECT_EQ(pass("DESCRIPT.ION").err, "");
    EXPECT_EQ(file("DESCRIPT.ION").substr(0, 7), "A.ZIP\r\n");
}

// DESCRIPT.ION is built under a work name and put in place at the end: when
// its writing fails, the one that was there stays whole, the failure names
// DESCRIPT.ION, and the list is still rewritten.
TEST_F(Pass, ExportThatFailsLeavesTheOldDescriptIon)
{
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("Descript.Ion", "old\r\n");
    for (tamble::host_op op : {tamble::host_op::write, tamble::host_op::fsync, tamble::host_op::rename}) {
        SCOPED_TRACE(tamble::host_op_name(op));
        auto lay_out = [&] { put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n"); };
        int nth = nth_call(op, "Tamble.$$D", lay_out);
        ASSERT_GT(nth, 0);
        put("Descript.Ion", "old\r\n");
        lay_out();
        tamble::host_fail(op, nth, ENOSPC);
        output o = pass();
        tamble::host_fail_clear();
        EXPECT_EQ(o.err, "C:/FILES/Descript.Ion: Disk full\n");
        EXPECT_EQ(file("Descript.Ion"), "old\r\n");
        EXPECT_EQ(file("FILES.BBS").substr(0, 7), "A.ZIP\r\n");
        EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
    }
    // A DESCRIPT.ION stored in another case is replaced by one with the
    // program's name, as if removed and written anew.
    std::filesystem::remove(host('C', "FILES/Descript.Ion"));
    put("DESCRIPT.ION", "old\r\n");
    put("FILES.BBS", "A.ZIP a\n");
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
    EXPECT_EQ(file("Descript.Ion"), "A.ZIP a\r\n");
}

// What a failure of the work file or of the export says, byte for byte: the
// work file is named with the list it was for; an existence test that cannot
// tell stops the export, which would otherwise lose the line.
TEST_F(Pass, FailuresNameTheListAndTheReason)
{
    // "a.zip" comes first, so that its lookup is the first reading of the directory.
    const std::string text = "a.zip lower case\nA.ZIP " + std::string(300, 'a') + "\n";
    struct row {
        tamble::host_op op;
        const char* about;  // the call that fails: the first of its kind about this file
        int error;
        int16_t export_lines;
        std::string err;
        bool list_rewritten;
    };
    const row rows[] = {
        {tamble::host_op::write, "Tamble.$$$", ENOSPC, 0, "C:/FILES/FILES.BBS: work file Tamble.$$$: Disk full\n", false},
        {tamble::host_op::fsync, "Tamble.$$$", EIO, 0, "C:/FILES/FILES.BBS: work file Tamble.$$$: I/O error\n", false},
        {tamble::host_op::read, "FILES.BBS", EIO, 0, "C:/FILES/FILES.BBS: I/O error\n", false},
        // With /4!, nothing but "a.zip", which differs from A.ZIP in case,
        // makes the pass read the directory.
        {tamble::host_op::list, "FILES", EIO, 1, "C:/FILES/Descript.Ion: I/O error\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(tamble::host_op_name(r.op));
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = r.export_lines;
        tamble::run_settings.only_4dos = r.export_lines;
        auto lay_out = [&] {
            put("A.ZIP", "");
            put("Descript.Ion", "old\r\n");
            put("FILES.BBS", text);
        };
        int nth = nth_call(r.op, r.about, lay_out);
        ASSERT_GT(nth, 0);
        lay_out();
        tamble::host_fail(r.op, nth, r.error);
        output o = pass();
        tamble::host_fail_clear();
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(file("FILES.BBS") != text, r.list_rewritten);
        EXPECT_EQ(file("Descript.Ion"), "old\r\n");
        EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
    }
}

// A BBS appends a line to its list when a file is uploaded, without a lock,
// from a process of its own. Lines that arrive while the list is rewritten
// are taken in, whole, whether or not the file system gives leases.
std::string appended_to;
std::string appended_text;
pid_t appender = 0;
void append_now()
{
    writer_options o;
    o.pieces = {appended_text};
    appender = append_in_child(appended_to, o, 50);
}

TEST_F(Pass, LinesAppendedDuringTheRewriteAreKept)
{
    using tamble::host_op;
    struct row {
        const char* what;
        host_op when;  // the line is appended just before this call of its kind
        int nth;
        std::string before, added, after;
        int16_t export_lines, backups;
    };
    const std::string indent(31, ' ');
    const std::string wrapped = "NEW.ZIP\r\n" + indent + std::string(48, 'n') + "\r\n" + indent + std::string(48, 'n') +
                                "\r\n" + indent + std::string(48, 'n') + "\r\n" + indent + std::string(48, 'n') + "\r\n" +
                                indent + std::string(48, 'n') + "\r\n" + indent + std::string(48, 'n') + "\r\n" + indent +
                                std::string(12, 'n') + "\r\n";
    const std::string long_line = "NEW.ZIP " + std::string(300, 'n') + "\r\n";
    const row rows[] = {
        // While the new text is made durable.
        {"short line", host_op::fsync, 1, "OLD.ZIP old\n", "NEW.ZIP new\r\n", "OLD.ZIP old\r\nNEW.ZIP new\r\n", 0, 0},
        {"long line, exported", host_op::fsync, 1, "OLD.ZIP old\n", long_line, "OLD.ZIP old\r\n" + wrapped, 1, 0},
        {"after a final Ctrl-Z", host_op::fsync, 1, "OLD.ZIP old\r\n\x1a", "NEW.ZIP new\r\n",
         "OLD.ZIP old\r\n\x1aNEW.ZIP new\r\n", 0, 0},
        // The rest of a last line that had no line end: wrapped with it, as
        // one line, where its rest alone would break elsewhere.
        {"the rest of the last line", host_op::fsync, 1, "A.ZIP a\nOLD.ZIP old", std::string(250, 'r') + "\r\n",
         "A.ZIP a\r\nOLD.ZIP\r\n" + indent + "old" + std::string(45, 'r') + "\r\n" + indent + std::string(48, 'r') +
             "\r\n" + indent + std::string(48, 'r') + "\r\n" + indent + std::string(48, 'r') + "\r\n" + indent +
             std::string(48, 'r') + "\r\n" + indent + std::string(13, 'r') + "\r\n",
         0, 0},
        // Just before the new text takes the list's name: the writer found
        // the old file, and what it wrote there is taken in afterwards.
        {"short line, at the rename", host_op::rename, 1, "OLD.ZIP old\n", "NEW.ZIP new\r\n",
         "OLD.ZIP old\r\nNEW.ZIP new\r\n", 0, 0},
        {"long line exported, at the rename", host_op::rename, 1, "OLD.ZIP old\n", long_line,
         "OLD.ZIP old\r\n" + wrapped, 1, 0},
        {"with a backup, at the rename", host_op::rename, 1, "OLD.ZIP old\n", "NEW.ZIP new\r\n",
         "OLD.ZIP old\r\nNEW.ZIP new\r\n", 0, 1},
        {"the rest of a short last line, at the rename", host_op::rename, 1, "A.ZIP a\nOLD.ZIP old", "er text\r\n",
         "A.ZIP a\r\nOLD.ZIP older text\r\n", 0, 0},
        // While a tidy list is read: it stays tidy, or changes from there.
        {"tidy list", host_op::read, 2, "OLD.ZIP old\r\n", "NEW.ZIP new\r\n", "OLD.ZIP old\r\nNEW.ZIP new\r\n", 0, 0},
        {"tidy list, a line to wrap", host_op::read, 2, "OLD.ZIP old\r\n", long_line, "OLD.ZIP old\r\n" + wrapped, 1, 0},
    };
    for (bool leases : {true, false}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << (leases ? "" : ", no leases"));
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.create_4dos = r.export_lines;
            tamble::run_settings.make_backups = r.backups;
            put("NEW.ZIP", "");
            put("FILES.BBS", r.before);
            appended_to = host('C', "FILES/FILES.BBS");
            appended_text = r.added;
            appender = 0;
            tamble::host_fail_clear();
            tamble::host_no_leases(!leases);
            tamble::host_hook(r.when, r.nth, append_now);
            output o = pass();
            tamble::host_fail_clear();
            EXPECT_TRUE(child_ended(appender));
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(file("FILES.BBS"), r.after);
            if (r.export_lines) {
                EXPECT_EQ(file("Descript.Ion"), r.added);
            }
            if (r.backups) {
                EXPECT_EQ(file("FILES.Bak"), r.before + r.added);  // the old file, with what was added to it
            }
            EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$$")));
            for (const char* gone : {"FILES/Descript.Ion", "FILES/FILES.Bak"})
                std::filesystem::remove(host('C', gone));
        }
    }
}

// An uploader that never stops, a line every millisecond from a process of
// its own: the list takes its new text all the same, with every line added,
// once, and where the file system gives leases in the order written.
TEST_F(Pass, ListThatNeverStopsGrowingKeepsEveryLineInOrder)
{
    for (bool leases : {true, false}) {
        SCOPED_TRACE(leases ? "leases" : "no leases");
        std::string before;
        for (int i = 0; i < 30000; ++i)
            before += "OLD" + std::to_string(i) + ".ZIP old\n";
        put("FILES.BBS", before);
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        pid_t uploader = fork();
        if (uploader == 0) {
            close(stop[1]);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            char c;
            for (int n = 0; read(stop[0], &c, 1) != 0; ++n) {
                const std::string line = "NEW" + std::to_string(n) + ".ZIP new\r\n";
                int fd = open(host('C', "FILES/FILES.BBS").c_str(), O_WRONLY | O_APPEND);
                if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    _exit(1);
                close(fd);
                usleep(1000);
            }
            _exit(0);
        }
        close(stop[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tamble::host_fail_clear();
        tamble::host_no_leases(!leases);
        output o = pass();
        close(stop[1]);
        EXPECT_TRUE(child_ended(uploader));
        EXPECT_EQ(o.err, "");
        std::string expected;
        for (int i = 0; i < 30000; ++i)
            expected += "OLD" + std::to_string(i) + ".ZIP old\r\n";
        const std::string now = file("FILES.BBS");
        ASSERT_EQ(now.substr(0, expected.size()), expected);
        // Without leases a line written to the old file after the last look
        // may come after lines written to the new one meanwhile.
        std::vector<std::string> lines;
        const std::string rest = now.substr(expected.size());
        for (size_t at = 0, end; at < rest.size(); at = end + 2) {
            end = rest.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(rest.substr(at, end - at));
        }
        if (!leases)
            std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
                return std::stoi(a.substr(3)) < std::stoi(b.substr(3));
            });
        for (size_t n = 0; n < lines.size(); ++n)
            ASSERT_EQ(lines[n], "NEW" + std::to_string(n) + ".ZIP new") << "line " << n;
        EXPECT_GT(lines.size(), 0u);
        EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$$")));
    }
}

// Every host operation of a pass, made to fail in turn, in every way of
// putting the new text in place: the list, its backup and DESCRIPT.ION keep
// exactly their old text or take exactly the new one, no work file stays,
// and each failure of a call that reads or changes a file is named.
TEST_F(Pass, NoFailureLosesALine)
{
    const std::string old_text = "A.ZIP " + std::string(300, 'a') + "\nB.ZIP b\n";
    const std::string older_backup = "older backup\r\n";
    const std::string old_descript = "old descriptions\r\n";
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("FILES.BBS", old_text);
    pass();
    const std::string new_text = file("FILES.BBS");
    const std::string new_descript = file("Descript.Ion");
    struct mode_row {
        int16_t backups;
        bool no_links;
    };
    for (mode_row m : {mode_row{0, false}, mode_row{1, false}, mode_row{1, true}}) {
        for (const fault_kind& o : every_fault_kind()) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(testing::Message() << tamble::host_op_name(o.op) << " call " << nth << " backups "
                                                << m.backups << (m.no_links ? " without second names" : ""));
                tamble::run_settings = tamble::settings{};
                tamble::run_settings.make_backups = m.backups;
                tamble::run_settings.create_4dos = 1;
                put("FILES.BBS", old_text);
                put("Descript.Ion", old_descript);
                if (m.backups)
                    put("FILES.Bak", older_backup);
                tamble::host_fail_clear();
                tamble::host_no_links(m.no_links);
                tamble::host_fail(o.op, nth, o.error);
                output out = pass();
                bool hit = tamble::host_calls(o.op) >= nth;
                tamble::host_fail_clear();
                std::string now = file("FILES.BBS");
                EXPECT_TRUE(now == old_text || now == new_text);
                if (m.backups) {
                    std::string b = file("FILES.Bak");
                    EXPECT_TRUE(b == older_backup || b == old_text) << b;
                    EXPECT_EQ(now == new_text, b == old_text);
                }
                std::string d = file("Descript.Ion");
                EXPECT_TRUE(d == old_descript || d == new_descript) << d;
                for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
                    EXPECT_NE(e.path().filename().string().substr(0, 9), "Tamble.$$") << out.err << names();
                if (hit && o.must_name) {
                    EXPECT_NE(out.err, "");
                }
                if (!hit) {
                    EXPECT_EQ(out.err, "");
                    EXPECT_EQ(now, new_text);
                    EXPECT_EQ(d, new_descript);
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tamble_test
