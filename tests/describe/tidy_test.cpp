// A nightly run over lists that are tidy already: a list whose new text
// would be byte for byte its text now is left as it is (the same file, the
// same time, no backup, nothing written or synced), and so is a DESCRIPT.ION
// that the export repeats. A list that differs in any byte is rewritten.
#include "pathsvc/door/host.h"
#include "settings/settings.h"
#include "support/other_programs.h"
#include "support/pass_fixture.h"
#include "support/tree_checks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamble_test {
namespace {

class Tidy : public Pass {};

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file is the one it was: same inode, same modification time.
void expect_untouched(const struct stat& before, const struct stat& after)
{
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(same_time(after.st_mtim, before.st_mtim));
    EXPECT_TRUE(same_time(after.st_ctim, before.st_ctim));
}

TEST_F(Tidy, TidyListsAreLeftAsTheyAre)
{
    const std::string long_line = "L.ZIP " + std::string(300, 'l');
    std::string wrapped = "L.ZIP\r\n";
    for (int piece = 0; piece < 6; ++piece)
        wrapped += std::string(31, ' ') + std::string(48, 'l') + "\r\n";
    wrapped += std::string(31, ' ') + std::string(12, 'l') + "\r\n";
    struct row {
        const char* what;
        std::string text;
        int keep;
        std::string after;  // empty: left as it is
    };
    const row rows[] = {
        {"tidy", "A.ZIP a\r\nB.ZIP b\r\n", 0, ""},
        {"empty", "", 0, ""},
        {"last line without its line end", "A.ZIP a\r\nB.ZIP b", 0, ""},
        {"inner Ctrl-Z and lone CR", "A\x1a\rB\r\n", 0, ""},
        {"a long line kept", long_line + "\r\n", 1, ""},
        {"lone LF at the start", "A.ZIP a\nB.ZIP b\r\nC.ZIP c\r\n", 0, "A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\r\n"},
        {"lone LF in the middle", "A.ZIP a\r\nB.ZIP b\nC.ZIP c\r\n", 0, "A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\r\n"},
        {"lone LF at the end", "A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\n", 0, "A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\r\n"},
        {"one byte more: a final Ctrl-Z", "A.ZIP a\r\n\x1a", 0, "A.ZIP a\r\n"},
        {"a line to wrap at the end", "A.ZIP a\r\n" + long_line + "\r\n", 0, "A.ZIP a\r\n" + wrapped},
    };
    for (int16_t backups : {0, 1}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << (backups ? ", with a backup" : ""));
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.keep_count = r.keep;
            tamble::run_settings.make_backups = backups;
            put("FILES.BBS", r.text);
            put("FILES.Bak", "older backup\r\n");
            const struct stat list = status("FILES.BBS"), backup = status("FILES.Bak");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a new file would get a later time
            tamble::host_fail_clear();
            output o = pass();
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(o.out, progress + "C:/FILES/FILES.BBS\n");
            EXPECT_EQ(names(), "FILES.BBS FILES.Bak ");
            if (r.after.empty()) {
                EXPECT_EQ(file("FILES.BBS"), r.text);
                expect_untouched(list, status("FILES.BBS"));
                expect_untouched(backup, status("FILES.Bak"));
                EXPECT_EQ(tamble::host_calls(tamble::host_op::fsync), 0);
                EXPECT_EQ(tamble::host_calls(tamble::host_op::rename), 0);
                EXPECT_EQ(tamble::host_calls(tamble::host_op::write), 0);
            } else {
                EXPECT_EQ(file("FILES.BBS"), r.after);
                EXPECT_NE(status("FILES.BBS").st_ino, list.st_ino);
                EXPECT_EQ(file("FILES.Bak"), backups ? r.text : "older backup\r\n");
            }
        }
    }
}

// With /b and no backup yet, a tidy list gets none.
TEST_F(Tidy, TidyListGetsNoBackup)
{
    tamble::run_settings.make_backups = 1;
    put("FILES.BBS", "A.ZIP a\r\n");
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(names(), "FILES.BBS ");
}

// DESCRIPT.ION is replaced only where the export differs from it, its name
// in any case; the list may be tidy while DESCRIPT.ION is not, and the
// other way round. With /4! the list is never written.
TEST_F(Tidy, DescriptIonThatTheExportRepeatsIsLeftAsItIs)
{
    struct row {
        const char* what;
        const char* name;
        std::string before;
        int16_t only;
        bool replaced;
    };
    const std::string exported = "A.ZIP a\r\nB.ZIP b\r\n";
    const row rows[] = {
        {"equal", "Descript.Ion", exported, 0, false},
        {"equal, another case", "DESCRIPT.ION", exported, 0, false},
        {"equal, /4!", "descript.ion", exported, 1, false},
        {"one byte more", "Descript.Ion", exported + "x", 0, true},
        {"one byte less", "Descript.Ion", exported.substr(0, exported.size() - 1), 0, true},
        {"a byte in the middle", "Descript.Ion", "A.ZIP a\r\nB.ZIP c\r\n", 0, true},
        {"a byte at the start", "Descript.Ion", "a.ZIP a\r\nB.ZIP b\r\n", 1, true},
        {"stale", "Descript.Ion", "OLD.ZIP gone\r\n", 0, true},
    };
    put("A.ZIP", "");
    put("B.ZIP", "");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        tamble::run_settings.only_4dos = r.only;
        put("FILES.BBS", "A.ZIP a\r\nB.ZIP b\r\n");
        put(r.name, r.before);
        const struct stat list = status("FILES.BBS"), before = status(r.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tamble::host_fail_clear();
        output o = pass();
        EXPECT_EQ(o.err, "");
        expect_untouched(list, status("FILES.BBS"));
        if (r.replaced) {
            EXPECT_EQ(names(), "A.ZIP B.ZIP Descript.Ion FILES.BBS ");
            EXPECT_EQ(file("Descript.Ion"), exported);
            EXPECT_NE(status("Descript.Ion").st_ino, before.st_ino);
        } else {
            EXPECT_EQ(names(), std::string(r.name) == "descript.ion" ? "A.ZIP B.ZIP FILES.BBS descript.ion "
                                                                     : std::string("A.ZIP B.ZIP ") + r.name + " FILES.BBS ");
            EXPECT_EQ(file(r.name), exported);
            expect_untouched(before, status(r.name));
            EXPECT_EQ(tamble::host_calls(tamble::host_op::fsync), 0);
        }
        std::filesystem::remove(host('C', std::string("FILES/") + (r.replaced ? "Descript.Ion" : r.name)));
    }
    // A list to rewrite, whose DESCRIPT.ION stays the same.
    tamble::run_settings = tamble::settings{};
    tamble::run_settings.create_4dos = 1;
    put("FILES.BBS", "A.ZIP a\nB.ZIP b\n");
    put("Descript.Ion", exported);
    const struct stat before = status("Descript.Ion");
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(file("FILES.BBS"), exported);
    expect_untouched(before, status("Descript.Ion"));
}

// A tidy list makes no work file of its own, so the pass clears those that
// a killed run left beside it; while another run works in the directory,
// they stay.
TEST_F(Tidy, TidyListClearsWorkFilesThatKilledRunsLeft)
{
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("FILES.BBS", "A.ZIP a\r\n");
    put("Descript.Ion", "A.ZIP a\r\n");
    put("Tamble.$$$", "A.ZIP a\r\n");
    put("Tamble.$$B", "A.ZIP a\r\n");
    put("Tamble.$$D", "left by a killed run\r\n");
    // While another run works in the directory, they may be its own: the
    // tidy list, which needs nothing written, neither waits nor says a word.
    int fd = hold_directory(host('C', "FILES"));
    ASSERT_GE(fd, 0);
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(tamble::host_calls(tamble::host_op::wait), 0);
    let_go_of_directory(host('C', "FILES"), fd);
    EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS Tamble.$$$ Tamble.$$B Tamble.$$D ");
    // Left by a killed run that held the lock too.
    put("Tamble.$$L", "");
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(names(), "A.ZIP Descript.Ion FILES.BBS ");
}

// A tidy list that never stops growing while it is read is left as it is,
// with every line added, once the bound is reached: nothing was written.
std::string growing_list;
void append_a_line()
{
    std::ofstream(growing_list, std::ios::app | std::ios::binary) << "NEW.ZIP new\r\n";
    tamble::host_hook(tamble::host_op::stat, 1, append_a_line);
}

TEST_F(Tidy, TidyListThatNeverStopsGrowingIsLeftAsItIs)
{
    growing_list = host('C', "FILES/FILES.BBS");
    put("FILES.BBS", "OLD.ZIP old\r\n");
    const struct stat before = status("FILES.BBS");
    tamble::host_hook(tamble::host_op::stat, 1, append_a_line);
    output o = pass();
    tamble::host_fail_clear();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(status("FILES.BBS").st_ino, before.st_ino);
    const std::string now = file("FILES.BBS");
    EXPECT_EQ(now.substr(0, 13), "OLD.ZIP old\r\n");
    EXPECT_EQ((now.size() - 13) % 13, 0u);
    EXPECT_GT((now.size() - 13) / 13, 64u);
    EXPECT_EQ(names(), "FILES.BBS ");
}

}  // namespace
}  // namespace tamble_test
