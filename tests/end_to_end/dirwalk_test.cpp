// The directory walk end to end on the built program, with drives mapped to
// temporary folders.
#include "support/tree_checks.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble_test {
namespace {

// Lays out a small tree on disk, runs the built program over it and holds its standard output, its
// messages and the lists' bytes to what is expected. SetUp builds the worked example afresh for
// each test below the folders c and d, which tamble() maps to drives C: and D:, and head() gives
// the start of the expected output. A test adds its own files before the run. A list that ended in
// a bare line feed and now ends in CR LF has been processed; one that kept its line feed has not.
class DirWalk : public testing::Test {
protected:
    void SetUp() override
    {
        // The worked example: files before subdirectories, depth first.
        write_file(tmp / "c/Files/Files.Bbs", "ROOT.ZIP root\r\n");
        write_file(tmp / "c/Files/Readme.Txt", "not a list\n");
        make_dirs(tmp / "c/Files/Empty");
        write_file(tmp / "c/Files/Nest/Files.Bbs", "N.ZIP nest\n");
        write_file(tmp / "c/Files/Nest/Inner/Files.Bbs", "I.ZIP inner\n");
        write_file(tmp / "c/Files/Sub/Files.Bbs", "S.ZIP read-only\n");
        // Mode 0444 makes the walk leave this list out without a message, while Deep below the
        // same folder is still visited.
        chmod((tmp / "c/Files/Sub/Files.Bbs").c_str(), 0444);
        write_file(tmp / "c/Files/Sub/Deep/Files.Bbs", "D.ZIP deep\n");
        make_dirs(tmp / "d");
    }
    // cwd_rel counts from the temporary folder, not from drive C:, so the default "c" starts the
    // program in the root of C:.
    run_result tamble(const std::vector<std::string>& args, const std::string& cwd_rel = "c")
    {
        return run_tamble(args, {"TAMBLE_DRIVES=C=" + tmp.path + "/c;D=" + tmp.path + "/d"}, tmp / cwd_rel);
    }
    std::string head(bool recurse) { return banner() + (recurse ? "Processing subdirectories.\n" : "") + summary(); }
    temp_dir tmp;
};

TEST_F(DirWalk, VisitsTheTreeDepthFirstFilesFirst)
{
    run_result r = tamble({"/s", "C:\\Files"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the whole output fixes the order as well as the set: Nest, then Inner inside it,
    // then Deep below Sub. Empty and the read-only list in Sub leave no line.
    EXPECT_EQ(r.out, head(true) + "Working from path: C:/Files, File: Files.Bbs\n\n" + progress +
                         "C:/Files/Files.Bbs\n" + progress + "C:/Files/Nest/Files.Bbs\n" + progress +
                         "C:/Files/Nest/Inner/Files.Bbs\n" + progress + "C:/Files/Sub/Deep/Files.Bbs\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Nest/Inner/Files.Bbs"), "I.ZIP inner\r\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Sub/Files.Bbs"), "S.ZIP read-only\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Readme.Txt"), "not a list\n");
}

TEST_F(DirWalk, WithoutRecursionOnlyTheStartDirectory)
{
    // The operand is in lower case, yet the folder is found, and the output spells it as the disk
    // does.
    run_result r = tamble({"c:\\files"});
    EXPECT_EQ(r.out, head(false) + "Working from path: C:/Files, File: Files.Bbs\n\n" + progress +
                         "C:/Files/Files.Bbs\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Nest/Files.Bbs"), "N.ZIP nest\n");
}

TEST_F(DirWalk, PassesOverHiddenLinkedAndSystemFiles)
{
    write_file(tmp / "c/Files/Hidden/Files.Bbs", "H\n");
    // The size 5 counts the four characters and the closing NUL. Some file systems refuse user
    // attributes; the result is kept because the list is then an ordinary one, and the expected
    // output below must include its progress line.
    bool xattrs = setxattr((tmp / "c/Files/Hidden/Files.Bbs").c_str(), "user.DOSATTRIB", "0x22", 5, 0) == 0;
    make_dirs(tmp / "c/Files/Linked");
    // A link's target is resolved from the folder that holds the link, so this one leads to the
    // list in Files itself.
    ASSERT_EQ(symlink("../Files.Bbs", (tmp / "c/Files/Linked/Files.Bbs").c_str()), 0);
    ASSERT_EQ(symlink("Nest", (tmp / "c/Files/LoopToNest").c_str()), 0);
    // A link to its own folder: a walk that followed it would meet Nest again inside Nest, level
    // after level.
    ASSERT_EQ(symlink(".", (tmp / "c/Files/Nest/Self").c_str()), 0);
    // Opening a FIFO to read can block until a writer comes, so a walk that took this for a list
    // could hang here.
    mkfifo((tmp / "c/Files/Empty/Files.Bbs").c_str(), 0644);
    run_result r = tamble({"/s", "C:\\Files\\"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, head(true) + "Working from path: C:/Files, File: Files.Bbs\n\n" + progress +
                         "C:/Files/Files.Bbs\n" + (xattrs ? "" : progress + "C:/Files/Hidden/Files.Bbs\n") +
                         progress + "C:/Files/Nest/Files.Bbs\n" + progress + "C:/Files/Nest/Inner/Files.Bbs\n" +
                         progress + "C:/Files/Sub/Deep/Files.Bbs\n");
}

TEST_F(DirWalk, RootStartDirectory)
{
    write_file(tmp / "d/FILES.BBS", "R.ZIP root of D\n");
    write_file(tmp / "d/AREA/files.bbs", "A.ZIP area\n");
    run_result r = tamble({"/s", "D:\\"});
    // A root keeps its slash in the start line, unlike C:/Files. The mask Files.Bbs finds both
    // FILES.BBS and files.bbs, since case does not count, and each is printed as stored.
    EXPECT_EQ(r.out, head(true) + "Working from path: D:/, File: Files.Bbs\n\n" + progress + "D:/FILES.BBS\n" +
                         progress + "D:/AREA/files.bbs\n");
    EXPECT_EQ(read_file(tmp / "d/FILES.BBS"), "R.ZIP root of D\r\n");
}

TEST_F(DirWalk, WildcardMaskAndBackupsOfEarlierRuns)
{
    write_file(tmp / "c/Files/Files.Bak", "old backup\n");
    // The mask takes in Files.Bak as well as Files.Bbs. The backup of a list has the extension
    // Bak, so that of Files.Bak would be the file itself; it gets its progress line and is then
    // refused.
    run_result r = tamble({"/b", "C:\\Files\\Files.B?*"});
    EXPECT_EQ(r.err, "C:/Files/Files.Bak: is its own backup name, left untouched\n");
    EXPECT_EQ(r.out, banner() + "Making backups of description files.\n" + summary() +
                         "Working from path: C:/Files, File: Files.B?*\n\n" + progress + "C:/Files/Files.Bak\n" +
                         progress + "C:/Files/Files.Bbs\n");
    // The list is tidy already: left as it is, and its backup from an earlier
    // run with it.
    EXPECT_EQ(read_file(tmp / "c/Files/Files.Bak"), "old backup\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Files.Bbs"), "ROOT.ZIP root\r\n");
    // Untidy again, so that the second run has something to change and must replace the old backup
    // with the bytes from before its rewrite.
    write_file(tmp / "c/Files/Files.Bbs", "ROOT.ZIP root\n");
    r = tamble({"/b", "C:\\Files\\Files.B?*"});
    EXPECT_EQ(read_file(tmp / "c/Files/Files.Bak"), "ROOT.ZIP root\n");
    EXPECT_EQ(read_file(tmp / "c/Files/Files.Bbs"), "ROOT.ZIP root\r\n");
}

TEST_F(DirWalk, StartDirectoryThatCannotBeEntered)
{
    // The closing backslash makes Readme.Txt a folder to enter, not a mask. The message repeats
    // the operand as typed, and the start line has neither path nor file to show.
    run_result r = tamble({"/s", "C:\\Files\\Readme.Txt\\"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:\\Files\\Readme.Txt\\: No such file or directory\n");
    EXPECT_EQ(r.out, head(true) + "Working from path: , File: \n\n");
}

TEST_F(DirWalk, NamesComeLowerCasedFromFatAndCdfsDrives)
{
    // The first round tidies both lists, but a tidy list gets its progress line too, so the later
    // rounds can expect the same output. Just the list's own name is lower-cased; the folders
    // Files and Nest keep their case.
    for (const char* fs : {"FAT", "CDFS", "HPFS"}) {
        run_result r = run_tamble({"/s", "C:\\Files\\Nest"},
                                  {"TAMBLE_DRIVES=C=" + tmp.path + "/c", std::string("TAMBLE_FS_NAME=") + fs}, tmp / "c",
                                  TAMBLE_FAULTY_EXE);
        bool lower = std::string(fs) != "HPFS";
        EXPECT_EQ(r.out, head(true) + "Working from path: C:/Files/Nest, File: Files.Bbs\n\n" + progress +
                             (lower ? "C:/Files/Nest/files.bbs\n" : "C:/Files/Nest/Files.Bbs\n") + progress +
                             (lower ? "C:/Files/Nest/Inner/files.bbs\n" : "C:/Files/Nest/Inner/Files.Bbs\n"))
            << fs;
    }
    // The files keep their names on disk.
    EXPECT_EQ(read_file(tmp / "c/Files/Nest/Inner/Files.Bbs"), "I.ZIP inner\r\n");
}

TEST_F(DirWalk, CurrentDirectoryByDefault)
{
    run_result r = tamble({}, "c/Files/Nest");
    // The start line shows the current directory without its drive, while the progress line has
    // it.
    EXPECT_EQ(r.out, head(false) + "Working from path: /Files/Nest, File: Files.Bbs\n\n" + progress +
                         "C:/Files/Nest/Files.Bbs\n");
}

// Host names that the platform's paths cannot hold as one component: a
// folder "a\b" would read as a/b (processed twice, its own list never),
// and a folder "C:" as the root of drive C:, outside the tree. Each is
// named once and passed over; nothing is joined into a path.
TEST_F(DirWalk, NamesThePathsCannotHoldArePassedOver)
{
    temp_dir t;
    const std::string outside = t / "outside/x/FILES.BBS";
    write_file(outside, "O.ZIP outside\n");
    write_file(t / "bbs/a/b/FILES.BBS", "AB.ZIP a then b\n");
    write_file(t / "bbs/a\\b/FILES.BBS", "BS.ZIP backslash\n");
    // The folders below "C:" repeat the temporary folder's path, so a walk that took the name for
    // the drive would arrive at the real list in outside.
    write_file(t / ("bbs/C:" + t.path + "/outside/x/FILES.BBS"), "CC.ZIP colon\n");
    // This name does not match the default mask, so the first run says nothing of it; the second
    // run's mask, o*.bbs, does match it.
    write_file(t / "bbs/odd:name.bbs", "N.ZIP odd\n");
    // With no drive table given, drive C: here is the host's root, so the temporary folder's
    // absolute path can follow "C:" directly.
    run_result r = run_tamble({"/s", "C:" + t.path + "/bbs"}, {}, t.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:" + t.path + "/bbs/a\\b: name holds a \"\\\" or a \":\", passed over\n" +
                         "C:" + t.path + "/bbs/C:: name holds a \"\\\" or a \":\", passed over\n");
    EXPECT_EQ(r.out, head(true) + "Working from path: C:" + t.path + "/bbs, File: Files.Bbs\n\n" + progress + "C:" +
                         t.path + "/bbs/a/b/FILES.BBS\n");
    EXPECT_EQ(read_file(t / "bbs/a/b/FILES.BBS"), "AB.ZIP a then b\r\n");
    EXPECT_EQ(read_file(t / "bbs/a\\b/FILES.BBS"), "BS.ZIP backslash\n");
    EXPECT_EQ(read_file(outside), "O.ZIP outside\n");
    EXPECT_FALSE(exists(t / "bbs/a/b/FILES.Bak"));
    // A matching file with such a name is named too; without /s folders are
    // not looked into, and none is named.
    r = run_tamble({"C:" + t.path + "/bbs/o*.bbs"}, {}, t.path);
    EXPECT_EQ(r.err, "C:" + t.path + "/bbs/odd:name.bbs: name holds a \"\\\" or a \":\", passed over\n");
    EXPECT_EQ(read_file(t / "bbs/odd:name.bbs"), "N.ZIP odd\n");
}

}  // namespace
}  // namespace tamble_test
