#include "pathsvc/errors.h"
#include "pathsvc/host.h"
#include "pathsvc/paths.h"
#include "run/settings.h"
#include "support/drives_fixture.h"
#include "walk/dirtree.h"
#include "walk/dirwalk.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    tamble::dir_tree* t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::DT_NO_DOTS | tamble::DT_DESCEND);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(t->root),
              "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10]{Files.Bbs[20] Inner[10]{Files.Bbs[20]}} "
              "Sub[10]{Files.Bbs[21] Deep[10]{Files.Bbs[20]}}");
    tamble::_dt_free(t);
    t = tamble::_dt_read("C:/Files", "Files.Bbs", tamble::DT_NO_DOTS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(show(t->root), "Files.Bbs[20] Empty[10] Files.Bbs.d[10] Nest[10] Sub[10]");
    tamble::_dt_free(t);
    // A missing directory reads as an empty tree; an empty mask matches nothing.
    t = tamble::_dt_read("C:/Nowhere", "Files.Bbs", tamble::DT_NO_DOTS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->root, nullptr);
    tamble::_dt_free(t);
    t = tamble::_dt_read("C:/Files/Nest/Inner", "", tamble::DT_NO_DOTS);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->root, nullptr);
    tamble::_dt_free(t);
}

TEST_F(DirTree, ReadingIsAllOrNothing)
{
    EXPECT_EQ(tamble::_dt_read(("C:/" + std::string(258, 'x')).c_str(), "Files.Bbs", tamble::DT_NO_DOTS), nullptr);
    EXPECT_EQ(tamble::os_errno, tamble::E_NAMETOOLONG);
    for (int nth = 1; nth <= 6; ++nth) {
        tamble::host_fail_clear();
        tamble::host_fail(tamble::host_op::open, nth, EIO);
        EXPECT_EQ(tamble::_dt_read("C:/Files", "Files.Bbs", tamble::DT_NO_DOTS | tamble::DT_DESCEND), nullptr);
        EXPECT_EQ(tamble::os_errno, tamble::E_IO);
    }
}

TEST_F(DirTree, WalkReportsATreeItCannotRead)
{
    tamble::run_settings.recurse = 1;
    tamble::host_fail(tamble::host_op::open, 3, EIO);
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
