#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/paths.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"
#include "walk/dirtree.h"
#include "walk/dirwalk.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble_test {
namespace {

using tamble::dir_node;

// The tree as text: name[attr]{sub list}, nodes separated by blanks.
std::string show(const dir_node* n)
{
    std::string s;
    for (; n != nullptr; n = n->next) {
        char attr[8];
        snprintf(attr, sizeof attr, "%02X", n->attr);
        s += std::string(n->name) + "[" + attr + "]";
        if (n->error != 0)
            s += "!" + std::to_string(n->error);
        if (n->sub)
            s += "{" + show(n->sub) + "}";
        if (n->next)
            s += " ";
    }
    return s;
}

class DirTree : public drives_fixture {
protected:
    void SetUp() override
    {
        drives_fixture::SetUp();
        write_file(host('C', "Files/Files.Bbs"), "");
        write_file(host('C', "Files/Readme.Txt"), "");
        make_dirs(host('C', "Files/Empty"));
        write_file(host('C', "Files/Nest/Files.Bbs"), "");
        write_file(host('C', "Files/Nest/Inner/Files.Bbs"), "");
        write_file(host('C', "Files/Sub/Files.Bbs"), "");
        chmod(host('C', "Files/Sub/Files.Bbs").c_str(), 0444);
        write_file(host('C', "Files/Sub/Deep/Files.Bbs"), "");
        make_dirs(host('C', "Files/Files.Bbs.d"));
    }
};

TEST_F(DirTree, ReadsMatchingFilesThenSubdirectories)
{
    tamble::dir_tree* t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(t->root),
              "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10]{Files.Bbs[20] Inner[10]{Files.Bbs[20]}} "
              "Sub[10]{Files.Bbs[21] Deep[10]{Files.Bbs[20]}}");
    tamble::_dt_free(t);
    t = tamble::_dt_read("C:/Files", "Files.Bbs", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(t->root), "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10] Sub[10]");
    tamble::_dt_free(t);
    // A missing directory reads as an empty tree; an empty mask matches nothing.
    t = tamble::_dt_read("C:/Nowhere", "Files.Bbs", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->root, nullptr);
    tamble::_dt_free(t);
    t = tamble::_dt_read("C:/Files/Nest/Inner", "", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->root, nullptr);
    tamble::_dt_free(t);
}

// A start directory that cannot be read fails the reading; a subdirectory
// that cannot be read is marked, keeps no list, and the rest is read.
TEST_F(DirTree, ReadingGoesOnPastDirectoriesThatFail)
{
    // A start directory longer than the program's paths hold (259) fails;
    // one of 259 that does not exist reads as empty.
    for (size_t length : {261, 260}) {
        tamble::os_errno = 0;
        EXPECT_EQ(tamble::_dt_read(("C:/" + std::string(length - 3, 'x')).c_str(), "Files.Bbs", 0),
                  nullptr);
        EXPECT_EQ(tamble::os_errno, tamble::E_NAMETOOLONG) << length;
    }
    tamble::dir_tree* empty = tamble::_dt_read(("C:/" + std::string(256, 'x')).c_str(), "Files.Bbs", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->root, nullptr);
    tamble::_dt_free(empty);
    tamble::host_fail(tamble::host_op::list, 1, EACCES);
    EXPECT_EQ(tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND), nullptr);
    EXPECT_EQ(tamble::os_errno, tamble::E_ACCES);
    int opens_before_nest = 0;
    for (int nth = 1;; ++nth) {
        tamble::host_fail_clear();
        tamble::host_fail(tamble::host_op::list, nth, EIO);
        tamble::dir_tree* t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND);
        bool hit = tamble::host_calls(tamble::host_op::list) >= nth;
        if (t == nullptr) {
            EXPECT_LE(nth, 3);  // the start directory: its open and its reads
            continue;
        }
        std::string tree = show(t->root);
        tamble::_dt_free(t);
        if (tree.find("Nest[10]!5 ") != std::string::npos) {
            EXPECT_EQ(tree, "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10]!5 Sub[10]{Files.Bbs[21] Deep[10]{Files.Bbs[20]}}");
            opens_before_nest = nth;
        }
        if (!hit)
            break;
    }
    EXPECT_GT(opens_before_nest, 0);
}

// A directory whose lists could not be named in the program's paths is not
// read; it is marked, to be named by the walk.
TEST_F(DirTree, DirectoriesTooDeepForThePathsAreMarked)
{
    // C:/Files/ and a/ and b/ take 251 characters; after cccccc/ a name of
    // one character still fits in 259, after ccccccc/ none does.
    const std::string a(120, 'a'), b(120, 'b');
    write_file(host('C', "Files/" + a + "/" + b + "/cccccc/Files.Bbs"), "");
    write_file(host('C', "Files/" + a + "/" + b + "/ccccccc/Files.Bbs"), "");
    tamble::dir_tree* t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND);
    ASSERT_NE(t, nullptr);
    std::string tree = show(t->root);
    EXPECT_NE(tree.find(a + "[10]{" + b + "[10]{cccccc[10]{Files.Bbs[20]} ccccccc[10]!38}}"), std::string::npos)
        << tree;
    tamble::_dt_free(t);
}

// A subdirectory that another program replaces by a link to elsewhere after
// its parent was read: the reading goes through the parent's handle and
// does not follow the link, so nothing outside the tree is read as its own.
std::string swap_from, swap_aside, swap_to;
void swap_for_a_link()
{
    ASSERT_EQ(rename(swap_from.c_str(), swap_aside.c_str()), 0);
    ASSERT_EQ(symlink(swap_to.c_str(), swap_from.c_str()), 0);
}

TEST_F(DirTree, SubdirectorySwappedForALinkIsNotFollowed)
{
    write_file(host('C', "Elsewhere/Files.Bbs"), "");
    swap_from = host('C', "Files/Nest");
    swap_aside = host('C', "Files/Nest.Old");
    swap_to = host('C', "Elsewhere");
    tamble::host_log_on(true);
    tamble::_dt_free(tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND));
    int nth = 0, opening_nest = 0;
    for (const std::string& entry : tamble::host_log_take()) {
        if (entry.rfind("list ", 0) == 0)
            ++nth;
        if (entry == "list " + swap_from && opening_nest == 0)
            opening_nest = nth;
    }
    ASSERT_GT(opening_nest, 0);
    tamble::host_fail_clear();
    tamble::host_hook(tamble::host_op::list, opening_nest, swap_for_a_link);
    tamble::dir_tree* t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::READ_DESCEND);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(t->root),
              "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10] Sub[10]{Files.Bbs[21] Deep[10]{Files.Bbs[20]}}");
    tamble::_dt_free(t);
}

TEST_F(DirTree, WalkReportsAStartDirectoryItCannotRead)
{
    tamble::run_settings.recurse = 1;
    tamble::host_fail(tamble::host_op::list, 1, EIO);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tamble::walk_directory("C:/Files", "Files.Bbs");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    tamble::run_settings = tamble::settings{};
    EXPECT_EQ(out, "Working from path: C:/Files, File: Files.Bbs\n\n");
    EXPECT_EQ(err, "C:/Files: I/O error\n");
    EXPECT_EQ(read_file(host('C', "Files/Files.Bbs")), "");
}

}  // namespace
}  // namespace tamble_test
