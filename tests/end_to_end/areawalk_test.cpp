// Source selection and the area file walk end to end on the built program,
// with drives C: and D: mapped to temporary folders and C:\FILES current.
#include "support/tree_checks.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble_test {
namespace {


class Sources : public testing::Test {
protected:
    void SetUp() override
    {
        write_file(tmp / "c/FILES/FILES.BBS", "F.ZIP files\n");
        write_file(tmp / "c/FILES/FILES.LST", "L.ZIP list\n");
        write_file(tmp / "c/Files.Bbs", "R.ZIP root\n");
        write_file(tmp / "c/MAX/AREA.DAT", area_record(1248, 0, "", "C:\\FILES\\FILES.LST"));
        make_dirs(tmp / "d/A");
        make_dirs(tmp / "d/LISTS");
    }
    run_result tamble(const std::vector<std::string>& args)
    {
        return run_tamble(args, {"TAMBLE_DRIVES=C=" + tmp.path + "/c;D=" + tmp.path + "/d"}, tmp / "c/FILES");
    }
    temp_dir tmp;
};

TEST_F(Sources, CommandTailsChooseTheWalk)
{
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{}, "/FILES, File: Files.Bbs"},
        {{"C:\\FILES"}, "C:/FILES, File: Files.Bbs"},
        {{"C:\\FILES\\*.BBS"}, "C:/FILES, File: Files.Bbs"},
        {{"C:\\FILES\\FILES.LST"}, "C:/FILES, File: FILES.LST"},
        {{"C:\\FILES\\FILES.B?S"}, "C:/FILES, File: FILES.B?S"},
        {{"FILES.LST"}, "C:/FILES, File: FILES.LST"},
        {{"C:"}, "C:/FILES, File: Files.Bbs"},
        {{"C:\\"}, "C:/, File: Files.Bbs"},
        {{""}, "C:/FILES, File: Files.Bbs"},
        {{"--", "/s"}, "C:/, File: s"},
    };
    for (const auto& [args, start] : rows) {
        SCOPED_TRACE(testing::PrintToString(args));
        run_result r = tamble(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string line = "Working from path: " + start + "\n\n";
        EXPECT_EQ(r.out.substr(banner().size() + summary().size(), line.size()), line);
    }
}

// Operands the run does not use (more than one, options after the path,
// any with /m) are named on one line with where the run works instead; the
// run goes on so and fails, so that a nightly job shows it.
TEST_F(Sources, OperandsThatAreNotUsedAreNamed)
{
    write_file(tmp / "c/A/FILES.BBS", "A.ZIP a\n");
    write_file(tmp / "c/A/SUB/FILES.BBS", "S.ZIP s\n");
    const std::string here = "Working from path: /FILES, File: Files.Bbs\n\n" + progress + "C:/FILES/FILES.BBS\n";
    const std::string subdirectories = "Processing subdirectories.\n";
    const std::string area = "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n";
    struct row {
        std::vector<std::string> args;
        std::string out_after_banner, err;
        int status;
    };
    const row rows[] = {
        {{"C:/A", "/s"}, summary() + here,
         "C:/A /s: more than one path given; none is used, working from the current directory\n", 2},
        {{"C:/A", "C:/B"}, summary() + here,
         "C:/A C:/B: more than one path given; none is used, working from the current directory\n", 2},
        {{"C:/A", "--", "/s"}, summary() + here,
         "C:/A -- /s: more than one path given; none is used, working from the current directory\n", 2},
        {{"/s", "C:/A"},
         subdirectories + summary() + "Working from path: C:/A, File: Files.Bbs\n\n" + progress +
             "C:/A/FILES.BBS\n" + progress + "C:/A/SUB/FILES.BBS\n",
         "", 0},
        {{"--", "/s"}, summary() + "Working from path: C:/, File: s\n\n", "", 0},
        {{"/mC:/MAX", "C:/X"}, area + summary() + progress + "C:\\FILES\\FILES.LST\n",
         "C:/X: not used with /m; working from the area file\n", 2},
        {{"/mC:/MAX", "C:/X", "/s"}, area + summary() + progress + "C:\\FILES\\FILES.LST\n",
         "C:/X /s: not used with /m; working from the area file\n", 2},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(testing::PrintToString(w.args));
        run_result r = tamble(w.args);
        EXPECT_EQ(r.out, banner() + w.out_after_banner);
        EXPECT_EQ(r.err, w.err);
        EXPECT_EQ(r.status, w.status);
    }
}

TEST_F(Sources, AreaFileFromTheMOption)
{
    const std::string listed = progress + "C:\\FILES\\FILES.LST\n";
    const std::string head = banner() + "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n" + summary();
    for (std::string tail : {"/mC:\\MAX", "/mC:\\MAX\\AREA.DAT", "/mC:\\MAX\\*.DAT", "/mc:/max/"}) {
        run_result r = tamble({tail});
        EXPECT_EQ(r.status, 0) << tail;
        EXPECT_EQ(r.err, "") << tail;
        EXPECT_EQ(r.out, head + listed) << tail;
    }
    // An area file reached through a link is read like any other.
    std::filesystem::rename(tmp / "c/MAX/AREA.DAT", tmp / "c/MAX/REAL.DAT");
    std::filesystem::create_symlink("REAL.DAT", tmp / "c/MAX/AREA.DAT");
    EXPECT_EQ(tamble({"/mC:\\MAX"}).out, head + listed);
    write_file(tmp / "c/Area.Dat", area_record(1248, 0, "", "C:\\FILES\\FILES.LST"));
    run_result r = tamble({"/s", "/mC:\\"});
    EXPECT_EQ(r.out, head + listed);
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP list\r\n");
}

TEST_F(Sources, PathsThatCannotBeSplit)
{
    run_result r = tamble({"/s", "C:\\NOSUCH\\FILES.BBS"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:\\NOSUCH\\FILES.BBS: No such file or directory\n");
    EXPECT_EQ(r.out, banner() + "Processing subdirectories.\n" + summary() + "Working from path: , File: \n\n");
    r = tamble({"/mC:\\NOSUCH\\AREA.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "C:\\NOSUCH\\AREA.DAT: No such file or directory\n"
                     "C:\\NOSUCH\\AREA.DAT/: No such file or directory\n" +
                         usage_text());
    r = tamble({"C:\\FILES\\.."});
    EXPECT_EQ(r.err, "");
    r = tamble({"\\.."});
    EXPECT_EQ(r.err, "\\..: Invalid argument\n");
    // A directory whose joined area file path does not fit the path buffer.
    const std::string deep(250, 'x');
    make_dirs(tmp / ("c/" + deep));
    r = tamble({"/mC:\\" + deep});
    const std::string joined = "C:/" + deep + "/Area.Dat";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, joined + ": File name too long\n" + usage_text());
    r = tamble({"/mC:\\MAX\\MISSING.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "C:/MAX/MISSING.DAT: No such file or directory\n" + usage_text());
}

class AreaWalk : public Sources {
protected:
    run_result walk(const std::string& area_bytes)
    {
        write_file(tmp / "c/MAX/AREA.DAT", area_bytes);
        run_result r = tamble({"/b", "/mC:\\MAX"});
        EXPECT_EQ(r.status, r.err.empty() ? 0 : 2);  // a failure named is a failure
        const std::string head = banner() + "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n" +
                                 "Making backups of description files.\n" + summary();
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        r.out = r.out.substr(std::min(head.size(), r.out.size()));
        return r;
    }
};

TEST_F(AreaWalk, RecordsInOrderSkippingMarkedAndMissingAreas)
{
    write_file(tmp / "c/FILES/AREA1/Files.Bbs", "A1.ZIP one\n");
    write_file(tmp / "d/LISTS/AREA7.LST", "A7.ZIP seven\n");
    std::string area = area_record(1248, 0, "C:\\FILES\\AREA1\\", "") +   // area directory and Files.Bbs
                       area_record(1248, 1, "", "C:\\FILES\\FILES.BBS") +  // skipped
                       area_record(1248, 0, "", "D:\\LISTS\\AREA7.LST") +  // elsewhere
                       area_record(1248, 0, "C:\\FILES\\AREA1", "") +      // no separator: no such file
                       area_record(1248, 0, "", "FILES.LST") +             // relative to C:\FILES
                       area_record(1248, 0, "", "C:\\Files.Bbs") +         // root of a drive
                       area_record(1248, 0, "", "d:\\lists\\area7.lst");   // the same file again
    run_result r = walk(area);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, progress + "C:\\FILES\\AREA1\\Files.Bbs\n" + progress + "D:\\LISTS\\AREA7.LST\n" + progress +
                         "FILES.LST\n" + progress + "C:\\Files.Bbs\n" + progress + "d:\\lists\\area7.lst\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/AREA1/Files.Bak"), "A1.ZIP one\n");
    // Named twice, rewritten once: the second pass finds it tidy, and its
    // backup still holds the text from before the run.
    EXPECT_EQ(read_file(tmp / "d/LISTS/AREA7.Bak"), "A7.ZIP seven\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.Bak"), "L.ZIP list\n");
    EXPECT_EQ(read_file(tmp / "c/Files.Bak"), "R.ZIP root\n");
    EXPECT_FALSE(exists(tmp / "c/FILES/Tamble.$$$"));
}

// An area whose list is gone while what an interrupted run left beside it
// holds text (the only copy of that text, perhaps): named, and all left as
// it is. Where nothing holds text, a missing list is passed over as ever.
TEST_F(AreaWalk, MissingListBesideTextOfAnInterruptedRunIsNamed)
{
    write_file(tmp / "c/FILES/AREA1/Tamble.$$$", "A1.ZIP one\r\n");
    write_file(tmp / "c/FILES/AREA2/Tamble.$$$", "");
    run_result r = walk(area_record(1248, 0, "C:\\FILES\\AREA1\\", "") + area_record(1248, 0, "C:\\FILES\\AREA2\\", ""));
    EXPECT_EQ(r.err, "C:\\FILES\\AREA1\\Files.Bbs: is not there, while files that an interrupted run left beside it "
                     "hold text: all left as they are\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(tmp / "c/FILES/AREA1/Tamble.$$$"), "A1.ZIP one\r\n");
    EXPECT_EQ(work_files(tmp / "c/FILES/AREA1"), 1);
}

TEST_F(AreaWalk, RecordLengthFromTheFirstRecord)
{
    // 1500-byte records: only the first 1248 bytes of each are read.
    std::string area = area_record(1500, 0, "", "C:\\FILES\\FILES.BBS") + area_record(1500, 0, "", "FILES.LST");
    run_result r = walk(area);
    EXPECT_EQ(r.out, progress + "C:\\FILES\\FILES.BBS\n" + progress + "FILES.LST\n");
    // A record length of 0, or one shorter than the part of a record that is
    // read (records would overlap), is a damaged file that holds no areas.
    for (unsigned length : {0u, 1u, 700u, 1247u}) {
        r = walk(area_record(length, 0, "", "C:\\FILES\\FILES.BBS") + area_record(1248, 0, "", "FILES.LST"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "C:/MAX/Area.Dat: no valid area file (record length " + std::to_string(length) + ")\n");
    }
}

// An area file that holds no whole record walks nothing, and one that ends
// inside a record walks it as far as it goes; both are named, so that a
// nightly job shows the night as failed.
TEST_F(AreaWalk, AreaFilesCutShort)
{
    const std::string whole = area_record(1248, 0, "", "C:\\FILES\\FILES.BBS");
    const std::string second = area_record(1248, 0, "", "D:\\LISTS\\AREA7.LST");
    const std::string no_record = "C:/MAX/Area.Dat: holds no whole area record (";
    const std::string cut = "C:/MAX/Area.Dat: ends inside a record; the last area may be wrong\n";
    const std::string both = progress + "C:\\FILES\\FILES.BBS\n" + progress + "D:\\LISTS\\AREA7.LST\n";
    struct row {
        const char* what;
        std::string bytes, out, err;
        int status;
    };
    const row rows[] = {
        {"empty", "", "", no_record + "0 bytes), no area processed\n", 2},
        {"1 byte", "\x01", "", no_record + "1 byte), no area processed\n", 2},
        {"1247 bytes", whole.substr(0, 1247), "", no_record + "1247 bytes), no area processed\n", 2},
        {"one record and 700 bytes", whole + second.substr(0, 700), both, cut, 2},
        {"two whole records", whole + second, both, "", 0},
        // Records longer than the 1248 bytes read: the end of the file may
        // fall in the part of the last record that is never read.
        {"a 1500-byte record and 1248 bytes", area_record(1500, 0, "", "C:\\FILES\\FILES.BBS") + second,
         both, cut, 2},
        {"two whole 1500-byte records",
         area_record(1500, 0, "", "C:\\FILES\\FILES.BBS") + area_record(1500, 0, "", "D:\\LISTS\\AREA7.LST"), both, "", 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        write_file(tmp / "c/FILES/FILES.BBS", "F.ZIP files\n");
        write_file(tmp / "d/LISTS/AREA7.LST", "A7.ZIP seven\n");
        run_result r = walk(w.bytes);
        EXPECT_EQ(r.out, w.out);
        EXPECT_EQ(r.err, w.err);
        EXPECT_EQ(r.status, w.status);
        const bool walked = !w.out.empty();
        EXPECT_EQ(read_file(tmp / "c/FILES/FILES.BBS"), walked ? "F.ZIP files\r\n" : "F.ZIP files\n");
        EXPECT_EQ(read_file(tmp / "d/LISTS/AREA7.LST"), walked ? "A7.ZIP seven\r\n" : "A7.ZIP seven\n");
    }
}

TEST_F(AreaWalk, RecordCutShortByTheEndOfTheFile)
{
    // The last record is cut short by the end of the file, but all it reads
    // (skip byte, description path and its NUL) lies inside: it is processed,
    // with nothing of the block before.
    std::string cut = area_record(1248, 0, "", "C:\\FILES\\FILES.BBS") + area_record(1248, 0, "", "FILES.LST").substr(0, 700);
    run_result r = walk(cut);
    EXPECT_EQ(r.out, progress + "C:\\FILES\\FILES.BBS\n" + progress + "FILES.LST\n");
    // A block that ends before the description path's NUL is not processed,
    // and nothing of the block before carries over.
    cut = area_record(1248, 0, "", "FILES.LST") + area_record(1248, 0, "", "C:\\FILES\\FILES.BBS").substr(0, 645);
    r = walk(cut);
    EXPECT_EQ(r.out, progress + "FILES.LST\n");
    // Cut exactly behind the description path, before its NUL: the path is
    // not whole, however the buffer behind it is filled.
    cut = area_record(1248, 0, "", "FILES.LST") + area_record(1248, 0, "", "C:\\FILES\\FILES.BBS").substr(0, 638 + 18);
    r = walk(cut);
    EXPECT_EQ(r.out, progress + "FILES.LST\n");
    EXPECT_EQ(r.err, "C:/MAX/Area.Dat: ends inside a record; the last area may be wrong\n");
}

// Only a plain file the program may trust is read as the area file; anything
// else ends the run with one line that names it and the usage text.
TEST_F(Sources, AreaFilesThatAreRefused)
{
    make_dirs(tmp / "c/DIRMAX/Area.Dat");
    make_dirs(tmp / "c/EMPTY");
    make_dirs(tmp / "c/FIFOMAX");
    ASSERT_EQ(mkfifo((tmp / "c/FIFOMAX/AREA.DAT").c_str(), 0644), 0);
    const std::pair<std::string, std::string> rows[] = {
        {"/mC:\\EMPTY", "C:/EMPTY/Area.Dat: No such file or directory\n"},
        {"/mC:\\DIRMAX", "C:/DIRMAX/Area.Dat: is a directory\n"},
        {"/mC:\\FIFOMAX", "C:/FIFOMAX/Area.Dat: not a plain file\n"},
        {"/mD:\\null", "D:/null: not a plain file\n"},
        // A separator after a file name: behind a file there is nothing.
        {"/mC:\\MAX\\AREA.DAT\\",
         "C:\\MAX\\AREA.DAT\\: No such file or directory\nC:\\MAX\\AREA.DAT\\/: No such file or directory\n"},
    };
    for (const auto& [arg, message] : rows) {
        SCOPED_TRACE(arg);
        run_result r = run_tamble({arg}, {"TAMBLE_DRIVES=C=" + tmp.path + "/c;D=/dev"}, tmp / "c/FILES");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, banner() + "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n" + summary());
        EXPECT_EQ(r.err, message + usage_text());
    }
    // Held by another program that keeps others from reading it.
    int fd = open((tmp / "c/MAX/AREA.DAT").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    run_result r = tamble({"/mC:\\MAX"});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "C:/MAX/Area.Dat: Permission denied\n" + usage_text());
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP list\n");
}

// A run as root never takes its orders from an area file that another user
// could have written: such a file named /etc/passwd once.
TEST_F(Sources, RootRunRefusesAnAreaFileOthersMayWrite)
{
    if (!running_as_root())
        GTEST_SKIP() << "only a run as root refuses such an area file";
    const std::string area = tmp / "c/MAX/AREA.DAT";
    const std::string refused = "C:/MAX/Area.Dat: may be written by users other than root, not read in a run as root\n";
    struct row {
        mode_t mode;
        uid_t owner;
        bool refused;
    };
    for (row r : {row{0666, 0, true}, row{0620, 0, true}, row{0644, 65534, true}, row{0644, 0, false}}) {
        SCOPED_TRACE(testing::Message() << std::oct << r.mode << " owner " << std::dec << r.owner);
        ASSERT_EQ(chmod(area.c_str(), r.mode), 0);
        ASSERT_EQ(chown(area.c_str(), r.owner, 0), 0);
        run_result run = tamble({"/mC:\\MAX"});
        EXPECT_EQ(run.status, r.refused ? 1 : 0);
        EXPECT_EQ(run.err, r.refused ? refused + usage_text() : "");
        EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), r.refused ? "L.ZIP list\n" : "L.ZIP list\r\n");
    }
    // A link is followed only to a file of the link's own owner: no user can
    // point the run at root's area file, or at anything of root's.
    write_file(tmp / "c/FILES/FILES.LST", "L.ZIP list\n");
    ASSERT_EQ(chmod(area.c_str(), 0644), 0);
    std::filesystem::rename(area, tmp / "c/MAX/REAL.DAT");
    std::filesystem::create_symlink("REAL.DAT", area);
    ASSERT_EQ(lchown(area.c_str(), 65534, 65534), 0);
    run_result run = tamble({"/mC:\\MAX"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "C:/MAX/Area.Dat: is a link to a file of another owner, not followed in a run as root\n" +
                           usage_text());
    ASSERT_EQ(lchown(area.c_str(), 0, 0), 0);
    run = tamble({"/mC:\\MAX"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP list\r\n");
}

// The one read-only rule in area mode: a list that Samba's DOS attributes
// mark read-only is not rewritten without /b; with /b it is, and keeps the
// mark.
TEST_F(Sources, ReadOnlyByDosAttributesInAreaMode)
{
    const std::string list = tmp / "c/FILES/FILES.LST";
    if (setxattr(list.c_str(), "user.DOSATTRIB", "0x21", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    run_result r = tamble({"/mC:\\MAX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:\\FILES\\FILES.LST: Permission denied\n");
    EXPECT_EQ(read_file(list), "L.ZIP list\n");
    r = tamble({"/b", "/mC:\\MAX"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(list), "L.ZIP list\r\n");
    char v[8] = {};
    EXPECT_EQ(getxattr(list.c_str(), "user.DOSATTRIB", v, sizeof v), 4);
    EXPECT_EQ(std::string(v), "0x21");
}

// Lists of one run that would share a backup: FILES.BBS and FILES.LST by a
// mask, and a list that an AREA.DAT names twice under settings that change
// it on every run. The backup made first keeps the first list's old text.
TEST_F(Sources, ABackupIsNeverReplacedInTheRunThatMadeIt)
{
    run_result r = tamble({"/b", "C:\\FILES\\FILES.*"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/FILES/FILES.LST: its backup C:/FILES/FILES.Bak holds the old text of C:/FILES/FILES.BBS "
                     "from this run, left untouched\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.BBS"), "F.ZIP files\r\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.Bak"), "F.ZIP files\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP list\n");

    write_file(tmp / "c/FILES/FILES.LST", "L.ZIP abcdefghijkl mnopqrstuvwx\n");
    write_file(tmp / "c/MAX/AREA.DAT", area_record(1248, 0, "", "C:\\FILES\\FILES.LST") +
                                           area_record(1248, 0, "", "c:/files/files.lst"));
    r = tamble({"/b", "/f20", "/d20", "/i10", "/mC:\\MAX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "c:/files/files.lst: its backup c:/files/files.Bak holds the old text of C:\\FILES\\FILES.LST "
                     "from this run, left untouched\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP abcdefghijkl\r\n          mnopqrstuvwx\r\n");
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.Bak"), "L.ZIP abcdefghijkl mnopqrstuvwx\n");
}

// The area file named as a list, the /m forgotten: it holds NUL bytes, so it
// is no list, and stays as it is.
TEST_F(Sources, AreaFileGivenWithoutTheMOptionIsLeftAlone)
{
    const std::string before = read_file(tmp / "c/MAX/AREA.DAT");
    run_result r = tamble({"/b", "C:\\MAX\\AREA.DAT"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/MAX/AREA.DAT: is a binary file (it holds a NUL byte), left untouched\n");
    EXPECT_EQ(r.out, banner() + "Making backups of description files.\n" + summary() +
                         "Working from path: C:/MAX, File: AREA.DAT\n\n" + progress + "C:/MAX/AREA.DAT\n");
    EXPECT_EQ(read_file(tmp / "c/MAX/AREA.DAT"), before);
    EXPECT_FALSE(exists(tmp / "c/MAX/AREA.Bak"));
}

// An area file larger than the stream's buffer (256 KiB): every record is
// read from its own place, also after the buffer has been filled anew.
TEST_F(AreaWalk, RecordsBeyondTheFirstBufferFull)
{
    for (const char* name : {"A0", "A209", "A210", "A299"})
        write_file(tmp / ("c/FILES/" + std::string(name) + ".BBS"), "x\n");
    std::string area;
    for (int k = 0; k < 300; ++k) {
        std::string listed = "C:\\FILES\\A" + std::to_string(k) + ".BBS";
        bool named = k == 0 || k == 209 || k == 210 || k == 299;
        area += area_record(1248, named ? 0 : 1, "", listed);
    }
    run_result r = walk(area);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, progress + "C:\\FILES\\A0.BBS\n" + progress + "C:\\FILES\\A209.BBS\n" + progress +
                         "C:\\FILES\\A210.BBS\n" + progress + "C:\\FILES\\A299.BBS\n");
}

TEST_F(AreaWalk, ReadErrorOfTheAreaFileIsNamed)
{
    run_result r = run_tamble({"/mC:\\MAX"}, {"TAMBLE_DRIVES=C=" + tmp.path + "/c", "TAMBLE_FAULT=read:1:5"},
                              tmp / "c/FILES", TAMBLE_FAULTY_EXE);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/MAX/Area.Dat: I/O error\n");
    EXPECT_EQ(r.out, banner() + "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n" + summary());
    EXPECT_EQ(read_file(tmp / "c/FILES/FILES.LST"), "L.ZIP list\n");
    // The third read asks whether the file reaches the end of its last
    // 1500-byte record (the stream's first read took the whole file, the
    // second found its end): its failure is named, not taken for an end.
    write_file(tmp / "c/MAX/AREA.DAT", area_record(1500, 0, "", "C:\\NO\\A.BBS") + area_record(1248, 0, "", "C:\\NO\\B.BBS"));
    r = run_tamble({"/mC:\\MAX"}, {"TAMBLE_DRIVES=C=" + tmp.path + "/c", "TAMBLE_FAULT=read:3:5"}, tmp / "c/FILES",
                   TAMBLE_FAULTY_EXE);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/MAX/Area.Dat: I/O error\n");
}

TEST_F(AreaWalk, DescriptionPathThatCannotBeSplit)
{
    // The file exists, but its directory part names a file.
    run_result r = walk(area_record(1248, 0, "", "C:\\FILES\\FILES.LST\\."));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "C:\\FILES\\FILES.LST\\.: No such file or directory\n");
    // An existing list whose path is longer than a path buffer holds.
    std::string a(200, 'a'), b(100, 'b');
    write_file(tmp / ("c/" + a + "/" + b + "/FILES.BBS"), "x\n");
    std::string long_path = "C:\\" + a + "\\" + b + "\\FILES.BBS";
    r = walk(area_record(1248, 0, "", long_path));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, long_path + ": File name too long\n");
    EXPECT_EQ(read_file(tmp / ("c/" + a + "/" + b + "/FILES.BBS")), "x\n");
    // One that does not exist is named too: it was passed over for its length.
    std::string missing = "C:\\" + std::string(300, 'm') + "\\FILES.BBS";
    r = walk(area_record(1248, 0, "", missing));
    EXPECT_EQ(r.err, missing + ": File name too long\n");
}

// A directory of 259 characters, the most a path buffer holds, leaves no room
// for the "/" of a directory prefix: its lists are passed over, and nothing
// is written past a buffer.
TEST(LongestDirectory, ListsInItArePassedOver)
{
    temp_dir tmp;
    const std::string deep = std::string(200, 'a') + "/" + std::string(55, 'b');  // C:/ and this: 259
    write_file(tmp / ("c/" + deep + "/FILES.BBS"), "x\n");
    write_file(tmp / "c/MAX/AREA.DAT", area_record(1248, 0, "", "FILES.BBS"));  // relative to the current directory
    const std::vector<std::string> env = {"TAMBLE_DRIVES=C=" + tmp.path + "/c"};
    run_result walk = run_tamble({}, env, tmp / ("c/" + deep));
    EXPECT_EQ(walk.status, 2);
    const std::string full = "C:/" + deep + "/FILES.BBS";  // 269 characters
    EXPECT_EQ(walk.err, full + ": File name too long\n");
    EXPECT_EQ(walk.out, banner() + summary() + "Working from path: /" + deep + ", File: Files.Bbs\n\n");
    run_result area = run_tamble({"/mC:\\MAX"}, env, tmp / ("c/" + deep));
    EXPECT_EQ(area.status, 2);
    EXPECT_EQ(area.err, "FILES.BBS: File name too long\n");
    EXPECT_EQ(area.out, banner() + "Processing datafiles from Maximus-CBCS(tm) AREA.DAT\n" + summary());
    EXPECT_EQ(read_file(tmp / ("c/" + deep + "/FILES.BBS")), "x\n");
}

}  // namespace
}  // namespace tamble_test
