/*
 * Gives each test two empty drives on temporary folders, and turns program paths into host paths
 * below them.
 */
#include "support/drives_fixture.h"

#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/paths.h"

namespace tamble_test {

void drives_fixture::SetUp()
{
    make_dirs(tmp / "c");
    make_dirs(tmp / "d");
    std::string message;
    ASSERT_EQ(tamble::drives_init(("C=" + tmp.path + "/c;D=" + tmp.path + "/d").c_str(), "/", message), 0) << message;
    // Last in the set-up, so that a test starts without faults or an error left by it.
    tamble::host_fail_clear();
    tamble::os_errno = 0;
}

void drives_fixture::TearDown() { tamble::host_fail_clear(); }

std::string drives_fixture::host(char drive, const std::string& rel) const
{
    return tmp.path + (drive == 'C' ? "/c/" : "/d/") + rel;
}

void drives_fixture::set_current(char drive, const std::string& c_dir, const std::string& d_dir)
{
    // An empty name means the drive's root. A failed assertion returns from here with the current
    // drive unchanged.
    ASSERT_EQ(tamble::chdir(("C:/" + c_dir).c_str()), 0);
    ASSERT_EQ(tamble::chdir(("D:/" + d_dir).c_str()), 0);
    tamble::_chdrive(drive);
}

}  // namespace tamble_test
