// What an operator reads on standard error when part of a tree cannot be
// done: every failure named where it happened, the rest of the run going on.
// End to end on the built program, standard output, standard error and the
// disk compared byte for byte.
#include "support/tree_checks.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tamble_test {
namespace {

const std::string long_line = "A.ZIP " + std::string(300, 'a') + "\r\n";

// The first line of a rewritten list.
std::string head_of(const std::string& path) { return read_file(path).substr(0, 7); }

class Failures : public testing::Test {
protected:
    std::vector<std::string> env() const { return {"TAMBLE_DRIVES=C=" + tmp.path + "/c"}; }
    std::string c(const std::string& rel) const { return tmp / ("c/" + rel); }
    temp_dir tmp;
};

TEST_F(Failures, UnreadableDirectoryIsNamedAndTheTreeGoesOn)
{
    for (const char* rel : {"bbs/FILES.BBS", "bbs/deeper/FILES.BBS", "bbs/deeper/locked/FILES.BBS",
                            "bbs/deeper/locked/inner/FILES.BBS", "bbs/zlast/FILES.BBS"})
        write_file(c(rel), long_line);
    ASSERT_EQ(chmod(c("bbs/deeper/locked").c_str(), 0), 0);
    run_result r = run_tamble_bound_by_permissions({"/s", "C:\\bbs"}, env(), c(""));
    chmod(c("bbs/deeper/locked").c_str(), 0755);
    if (r.status == 126)
        GTEST_SKIP() << "a run as root cannot be bound by permissions here";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "C:/bbs/deeper/locked: Permission denied\n");
    EXPECT_EQ(r.out, banner() + "Processing subdirectories.\n" + summary() +
                         "Working from path: C:/bbs, File: Files.Bbs\n\n" + progress + "C:/bbs/FILES.BBS\n" + progress +
                         "C:/bbs/deeper/FILES.BBS\n" + progress + "C:/bbs/zlast/FILES.BBS\n");
    for (const char* rel : {"bbs/FILES.BBS", "bbs/deeper/FILES.BBS", "bbs/zlast/FILES.BBS"})
        EXPECT_EQ(head_of(c(rel)), "A.ZIP\r\n") << rel;
    EXPECT_EQ(read_file(c("bbs/deeper/locked/FILES.BBS")), long_line);
    EXPECT_EQ(read_file(c("bbs/deeper/locked/inner/FILES.BBS")), long_line);

    // A start directory that cannot be read is named, and nothing is done.
    ASSERT_EQ(chmod(c("bbs").c_str(), 0), 0);
    r = run_tamble_bound_by_permissions({"/s", "C:\\bbs"}, env(), c(""));
    chmod(c("bbs").c_str(), 0755);
    EXPECT_EQ(r.err, "C:/bbs: Permission denied\n");
    EXPECT_EQ(r.out, banner() + "Processing subdirectories.\n" + summary() +
                         "Working from path: C:/bbs, File: Files.Bbs\n\n");
}

// Seventy nested levels d01/d02/...: lists up to level 60 fit the program's
// 259 characters; the lists of levels 61 and 62 do not, and the directory of
// level 63 leaves no room for any name. Each is named once; nothing deeper
// is looked at.
TEST_F(Failures, NothingIsPassedOverInSilence)
{
    std::string rel = "deep/";
    std::vector<std::string> dirs = {rel};
    for (int level = 1; level <= 70; ++level) {
        char name[8];
        std::snprintf(name, sizeof name, "d%02d/", level);
        rel += name;
        dirs.push_back(rel);
    }
    for (const std::string& d : dirs)
        write_file(c(d + "FILES.BBS"), "X.ZIP x\r\n");
    run_result r = run_tamble({"/s", "C:\\deep"}, env(), c(""));
    EXPECT_EQ(r.status, 2);
    std::string expected_out =
        banner() + "Processing subdirectories.\n" + summary() + "Working from path: C:/deep, File: Files.Bbs\n\n";
    for (int level = 0; level <= 60; ++level)
        expected_out += progress + "C:/" + dirs[level] + "FILES.BBS\n";
    EXPECT_EQ(r.out, expected_out);
    const std::string list61 = "C:/" + dirs[61] + "FILES.BBS", list62 = "C:/" + dirs[62] + "FILES.BBS";
    ASSERT_EQ(list61.size(), 261u);
    const std::string dir63 = "C:/" + dirs[63].substr(0, dirs[63].size() - 1);
    ASSERT_EQ(dir63.size(), 259u);
    EXPECT_EQ(r.err, list61 + ": File name too long\n" + list62 + ": File name too long\n" +
                         dir63 + ": File name too long\n");
}

// Without a current directory, a run that needs it says so and does nothing.
TEST_F(Failures, CurrentDirectoryThatCannotBeUsed)
{
    // Removed while the program starts in it.
    make_dirs(c("gone"));
    run_result r = run_tamble({"-c", "rmdir \"$PWD\" && exec " TAMBLE_EXE}, env(), c("gone"), "/bin/sh");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Current directory: No such file or directory\n");
    EXPECT_EQ(r.out, banner() + summary());

    // Deeper than the program's paths reach: /deep/d01/... of 261 characters.
    std::string rel = "deep";
    while (rel.size() + 1 < 261)
        rel += "/d" + std::to_string(rel.size() % 10) + std::to_string(rel.size() % 7);
    make_dirs(c(rel));
    write_file(c(rel + "/FILES.BBS"), long_line);
    r = run_tamble({}, env(), c(rel));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Current directory: File name too long\n");
    EXPECT_EQ(r.out, banner() + summary());
    EXPECT_EQ(read_file(c(rel + "/FILES.BBS")), long_line);
}

}  // namespace
}  // namespace tamble_test
