#include "describe/pass.h"
#include "pathsvc/host.h"
#include "run/settings.h"
#include "support/drives_fixture.h"

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <chrono>

namespace tamble_test {
namespace {

const std::string progress = "\x1b[1;31mNow Processing:\x1b[0m ";

class Pass : public drives_fixture {
protected:
    void SetUp() override
    {
        drives_fixture::SetUp();
        make_dirs(host('C', "FILES"));
    }
    void TearDown() override
    {
        tamble::run_settings = tamble::settings{};
        drives_fixture::TearDown();
    }
    struct output {
        std::string out, err;
    };
    output pass(const std::string& name = "FILES.BBS", const std::string& prefix = "C:/FILES/")
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tamble::process_description_file(prefix.c_str(), (prefix + name).c_str());
        output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }
    std::string file(const std::string& rel) { return read_file(host('C', "FILES/" + rel)); }
    void put(const std::string& rel, const std::string& bytes) { write_file(host('C', "FILES/" + rel), bytes); }
    // The files of the directory, by name, for "nothing else changed" checks.
    std::string names()
    {
        std::string s;
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        for (auto& n : v)
            s += n + " ";
        return s;
    }
};

struct pass_case {
    const char* what;
    int keep;
    std::string in, out;
};

TEST_F(Pass, RewritesByTheTextConventions)
{
    const std::string l253(253, 'a'), l254(254, 'b'), l255(255, 'c');
    const std::string w255 = "W.ZIP " + std::string(249, 'w');  // 255 characters, one space
    const std::string w255_out = "W.ZIP\r\n" + std::string(31, ' ') + std::string(48, 'w') + "\r\n";
    const std::string long_line = "L.ZIP " + std::string(8994, 'z');  // 9000 characters
    const pass_case cases[] = {
        {"empty file", 0, "", ""},
        {"only a Ctrl-Z", 0, "\x1a", ""},
        {"LF line ends", 0, "A.ZIP one\nB.ZIP two\n", "A.ZIP one\r\nB.ZIP two\r\n"},
        {"final Ctrl-Z", 0, "A.ZIP one\r\n\x1a", "A.ZIP one\r\n"},
        {"inner Ctrl-Z and lone CR", 0, "A\x1a\rB\r\n", "A\x1a\rB\r\n"},
        {"length 254 copied", 0, l253 + "\r\n", l253 + "\r\n"},
        {"last line 254 copied", 0, "x\r\n" + l254, "x\r\n" + l254},
        {"NUL kept", 0, std::string("N\0L.ZIP x\r\nnext\r\n", 17), std::string("N\0L.ZIP x\r\nnext\r\n", 17)},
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
    (void)w255_out;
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
    std::ifstream corpus(std::string(TAMBLE_SOURCE_DIR) + "/../shared/corpus/bfds/FILES.BBS", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(corpus)), std::istreambuf_iterator<char>());
    if (text.empty())
        text = "A.ZIP " + std::string(600, 'a') + " b c d e f g h\r\nB.ZIP short\r\n";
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
    symlink("REAL.BBS", host('C', "FILES/LINK.BBS").c_str());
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

TEST_F(Pass, WorkFileLeftByAnEarlierRunIsReused)
{
    put("Tamble.$$$", "left over");
    put("FILES.BBS", "a\n");
    output o = pass();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(names(), "FILES.BBS ");
    // The work file itself, matched by a mask, cannot be its own work file.
    put("Tamble.$$$", "list\n");
    o = pass("Tamble.$$$");
    EXPECT_EQ(o.err, "C:/FILES/Tamble.$$$: Permission denied\n");
    EXPECT_EQ(file("Tamble.$$$"), "list\n");
}

TEST_F(Pass, WaitsForAWorkFileThatAnotherRunHolds)
{
    put("FILES.BBS", "a\n");
    put("Tamble.$$$", "");
    int fd = open(host('C', "FILES/Tamble.$$$").c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::thread other([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(fd);  // the other run is done with its list
    });
    output o = pass();
    other.join();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "a\r\n");
    EXPECT_EQ(names(), "FILES.BBS ");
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

TEST_F(Pass, MissingListIsReported)
{
    output o = pass("GONE.BBS");
    EXPECT_EQ(o.out, progress + "C:/FILES/GONE.BBS\n");
    EXPECT_EQ(o.err, "C:/FILES/GONE.BBS: not a plain file, left untouched\n");
}

// Every host operation of a pass, made to fail in turn: the list and its
// backup keep exactly their old text or take exactly the new one, no work
// file stays, and each failure is named on standard error.
TEST_F(Pass, NoFailureLosesALine)
{
    const std::string old_text = "A.ZIP " + std::string(300, 'a') + "\nB.ZIP b\n";
    const std::string older_backup = "older backup\r\n";
    const std::string new_text = [&] {
        put("FILES.BBS", old_text);
        pass();
        return file("FILES.BBS");
    }();
    const std::pair<tamble::host_op, int> ops[] = {
        {tamble::host_op::open, EMFILE},   {tamble::host_op::read, EIO},     {tamble::host_op::write, ENOSPC},
        {tamble::host_op::fsync, EIO},     {tamble::host_op::close, EIO},    {tamble::host_op::link, EPERM},
        {tamble::host_op::rename, EACCES}, {tamble::host_op::remove, EBUSY},
    };
    for (int backups = 0; backups <= 1; ++backups) {
        for (auto [op, error] : ops) {
            for (int nth = 1; nth <= 6; ++nth) {
                SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " call " << nth << " backups "
                                                << backups);
                tamble::run_settings = tamble::settings{};
                tamble::run_settings.make_backups = static_cast<int16_t>(backups);
                tamble::run_settings.create_4dos = 1;
                put("FILES.BBS", old_text);
                put("A.ZIP", "");
                if (backups)
                    put("FILES.Bak", older_backup);
                tamble::host_fail_clear();
                tamble::host_fail(op, nth, error);
                output o = pass();
                bool failed = tamble::host_calls(op) >= nth;
                tamble::host_fail_clear();
                std::string now = file("FILES.BBS");
                EXPECT_TRUE(now == old_text || now == new_text);
                if (backups) {
                    std::string b = file("FILES.Bak");
                    EXPECT_TRUE(b == older_backup || b == old_text) << b;
                    EXPECT_EQ(now == new_text, b == old_text);
                }
                EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$$")));
                if (failed) {
                    EXPECT_NE(o.err, "");
                }
                if (!failed) {
                    EXPECT_EQ(now, new_text);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tamble_test
