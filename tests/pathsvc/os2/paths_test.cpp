#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"
#include "pathsvc/os2/paths.h"
#include "pathsvc/door/process.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "support/drives_fixture.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tamble_test {
namespace {

using namespace tamble;

class Paths : public drives_fixture {
protected:
    void SetUp() override
    {
        drives_fixture::SetUp();
        make_dirs(host('C', "FILES/NEW"));
        make_dirs(host('D', "DATA/SUB"));
        write_file(host('C', "FILES/FILES.BBS"), "x\r\n");
        write_file(host('C', "FILES.BBS"), "");
    }

    struct split_result {
        int rc;
        std::string dir, name;
        int error;
    };
    split_result split(const char* src)
    {
        char dir[path_buf] = "untouched", name[path_buf] = "untouched";
        os_errno = 0;
        int rc = _dt_split(src, dir, name);
        return {rc, dir, name, rc == 0 ? 0 : os_errno};
    }
    std::string cwd(char drive)
    {
        char buf[path_buf];
        EXPECT_EQ(_getcwd1(buf, drive), 0);
        return buf;
    }
};

TEST_F(Paths, SplitResolvesDirectoriesAndNames)
{
    set_current('C', "FILES", "DATA");
    struct row {
        const char* src;
        int rc;
        const char* dir;
        const char* name;
        int error;
    };
    const std::string long_rest(259, 'A');
    const row rows[] = {
        {"C:", 0, "C:/FILES", "*.*", 0},
        {"C:\\FILES\\", 0, "C:/FILES", "*.*", 0},
        {"C:\\FILES", 0, "C:/FILES", "*.*", 0},
        {"c:\\files\\files.bbs", 0, "C:/FILES", "files.bbs", 0},
        {"c:\\files\\nothere.bbs", 0, "C:/FILES", "nothere.bbs", 0},
        {"*.BBS", 0, "C:/FILES", "*.BBS", 0},
        {"\\FILES.BBS", 0, "C:/", "FILES.BBS", 0},
        {"C:\\", 0, "C:/", "*.*", 0},
        {"D:SUB\\FILES.BBS", 0, "D:/DATA/SUB", "FILES.BBS", 0},
        {"D:sub/", 0, "D:/DATA/SUB", "*.*", 0},
        {"..", 0, "C:/", "*.*", 0},
        {"NEW\\..\\FILES.BBS", 0, "C:/FILES", "FILES.BBS", 0},
        {"C:\\..", -1, "untouched", "untouched", E_INVAL},
        {"C:\\NOSUCH\\FILES.BBS", -1, "untouched", "untouched", E_NOENT},
        {"Q:\\FILES", -1, "untouched", "untouched", E_NOENT},
        {"", 0, "C:/FILES", "*.*", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.src);
        auto got = split(r.src);
        EXPECT_EQ(got.rc, r.rc);
        EXPECT_EQ(got.dir, r.dir);
        EXPECT_EQ(got.name, r.name);
        EXPECT_EQ(got.error, r.error);
        // Nothing moves: current drive and both current directories stay.
        EXPECT_EQ(_getdrive(), 'C');
        EXPECT_EQ(cwd('C'), "/FILES");
        EXPECT_EQ(cwd('D'), "/DATA");
    }
    auto too_long = split(("C:" + long_rest).c_str());
    EXPECT_EQ(too_long.rc, -1);
    EXPECT_EQ(too_long.error, E_NAMETOOLONG);
    auto fits = split(("C:" + std::string(258, 'A')).c_str());
    EXPECT_EQ(fits.rc, 0);  // looked up; the name part is kept as written
    EXPECT_EQ(fits.name, std::string(258, 'A'));
}

TEST_F(Paths, SplitOntoItsOwnSourceBuffer)
{
    set_current('C', "FILES");
    char buf[path_buf] = "D:SUB\\FILES.BBS";
    char name[path_buf];
    ASSERT_EQ(_chdir2("D:\\DATA\\"), 0);
    _chdrive('C');
    ASSERT_EQ(_dt_split(buf, buf, name), 0);
    EXPECT_STREQ(buf, "D:/DATA/SUB");
    EXPECT_STREQ(name, "FILES.BBS");
    std::strcpy(buf, "C:\\NOSUCH\\AREA.DAT");
    EXPECT_EQ(_dt_split(buf, buf, name), -1);
    EXPECT_STREQ(buf, "C:\\NOSUCH\\AREA.DAT");
}

TEST_F(Paths, CurrentDirectoryAndDrive)
{
    char buf[path_buf];
    set_current('C', "");
    EXPECT_STREQ(tamble::getwd(buf), "/");
    set_current('C', "FILES/NEW");
    EXPECT_STREQ(tamble::getwd(buf), "/FILES/NEW");
    EXPECT_EQ(tamble::getwd(nullptr), nullptr);
    EXPECT_EQ(os_errno, E_INVAL);

    set_current('C', "FILES", "");
    EXPECT_EQ(_chdir2("D:\\DATA\\"), 0);
    EXPECT_EQ(_getdrive(), 'D');
    EXPECT_EQ(cwd('D'), "/DATA");
    _chdrive('c');
    EXPECT_EQ(_chdir2("D:\\NOPE"), -1);
    EXPECT_EQ(os_errno, E_NOENT);
    EXPECT_EQ(_getdrive(), 'C');
    EXPECT_EQ(cwd('D'), "/DATA");
    // chdir changes the directory of the path's drive, never the current drive.
    EXPECT_EQ(tamble::chdir("D:SUB"), 0);
    EXPECT_EQ(_getdrive(), 'C');
    EXPECT_EQ(cwd('D'), "/DATA/SUB");
    // The names as stored on disk, whatever case they were given in.
    EXPECT_EQ(tamble::chdir("c:\\files\\new"), 0);
    EXPECT_EQ(cwd('C'), "/FILES/NEW");
    EXPECT_EQ(_fngetdrive("d:x"), 'D');
    EXPECT_EQ(_fngetdrive("x"), 0);
}

TEST_F(Paths, AccessTestsExistence)
{
    set_current('C', "FILES");
    write_file(host('C', "FILES/RO.BBS"), "");
    chmod(host('C', "FILES/RO.BBS").c_str(), 0444);
    make_dirs(host('C', "PIPE/FILES"));  // a pipe's name never reaches the disk
    const std::string over_long = "C:\\" + std::string(256, 'x') + "\\..";
    struct row {
        const char* path;
        int rc;
        int error;
    };
    const row rows[] = {
        {"/pipe/files", -1, E_NOENT},
        {"C:\\PIPE\\FILES", 0, 0},
        {over_long.c_str(), -1, E_NAMETOOLONG},  // no name is longer than 255 characters
        {"C:\\FILES", 0, 0},
        {"C:\\FILES\\", 0, 0},
        {"C:\\FILES\\FILES.BBS", 0, 0},
        {"c:/files/files.bbs", 0, 0},
        {"FILES.BBS", 0, 0},
        {"RO.BBS", 0, 0},
        {"C:\\FILES\\FILES.BBS\\", -1, E_NOTDIR},
        {"C:\\FILES\\MISSING.BBS", -1, E_NOENT},
        {"\\PIPE\\FILES", -1, E_NOENT},
        {"C:\\FILES\\FILES.BBS\\X", -1, E_NOENT},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        os_errno = 0;
        EXPECT_EQ(tamble::access(r.path, 0), r.rc);
        EXPECT_EQ(os_errno, r.error);
    }
}

TEST(RemoveExtension, CutsAtTheLastDotOfTheLastComponent)
{
    const std::pair<const char*, const char*> rows[] = {
        {"C:/FILES/FILES.BBS", "C:/FILES/FILES"}, {"A.B.C", "A.B"},
        {"NAME.", "NAME"},                         {"C:/OLD.DIR/FILES", "C:/OLD.DIR/FILES"},
        {"C:/FILES/.BBS", "C:/FILES/.BBS"},        {"C:FILES.BBS", "C:FILES"},
        {"C:/FILES/", "C:/FILES/"},                {"C:\\A.B\\C", "C:\\A.B\\C"},
    };
    for (auto [before, after] : rows) {
        char buf[path_buf];
        std::strcpy(buf, before);
        _remext(buf);
        EXPECT_STREQ(buf, after) << before;
    }
}

TEST(Perror, PrintsPrefixAndText)
{
    const std::tuple<const char*, int, const char*> rows[] = {
        {"C:\\NOPE", 2, "C:\\NOPE: No such file or directory\n"},
        {"", 2, "No such file or directory\n"},
        {nullptr, 28, "Disk full\n"},
        {"x", 38, "x: File name too long\n"},
        {"x", 39, "x: Unknown error\n"},
        {"x", -1, "x: Unknown error\n"},
    };
    for (auto [prefix, number, text] : rows) {
        os_errno = number;
        testing::internal::CaptureStderr();
        tamble::perror(prefix);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
    }
}

TEST(DriveTable, WorkingDirectoryPlacesTheCurrentDrive)
{
    temp_dir t;
    make_dirs(t / "bbs/files/new");
    make_dirs(t / "cd");
    std::string message;
    ASSERT_EQ(drives_init(("C=" + t.path + ";D=" + t.path + "/bbs/").c_str(), (t.path + "/bbs/files/new").c_str(),
                          message),
              0);
    char buf[path_buf];
    EXPECT_EQ(_getdrive(), 'D');  // the longest directory wins
    EXPECT_STREQ(tamble::getwd(buf), "/files/new");
    ASSERT_EQ(_getcwd1(buf, 'C'), 0);
    EXPECT_STREQ(buf, "/");
    // Outside every drive: the first drive, at its root.
    ASSERT_EQ(drives_init(("E=" + t.path + "/cd;C=" + t.path + "/bbs").c_str(), "/elsewhere", message), 0);
    EXPECT_EQ(_getdrive(), 'E');
    EXPECT_STREQ(tamble::getwd(buf), "/");
    // Unset: one drive C=/ and every host path is itself.
    ASSERT_EQ(drives_init(nullptr, (t.path + "/cd").c_str(), message), 0);
    EXPECT_EQ(_getdrive(), 'C');
    EXPECT_EQ(std::string(tamble::getwd(buf)), t.path + "/cd");
    // ".." never leads out of a drive's directory.
    ASSERT_EQ(drives_init(("C=" + t.path + "/bbs").c_str(), (t.path + "/bbs").c_str(), message), 0);
    EXPECT_EQ(tamble::access("C:/../cd", 0), -1);
    EXPECT_EQ(tamble::access("C:/files/../../cd", 0), -1);
}

// Names that differ only in case: the exact spelling wins, and otherwise the
// first in byte order; a name the program adds or removes is found or
// missed at once, however quickly it looks again.
TEST_F(Paths, NamesThatDifferOnlyInCase)
{
    for (const char* name : {"abc.zip", "Abc.Zip", "ABC.ZIP", "aBC.zip"})
        write_file(host('C', std::string("CASE/") + name), name);
    make_dirs(host('C', "CASE/sub/x"));
    make_dirs(host('C', "CASE/SUB/x"));
    auto stored = [](const char* path) {
        resolved_path r;
        EXPECT_EQ(resolve(path, r), 0) << path;
        return r.exists ? r.parts.back() : "<missing>";
    };
    EXPECT_EQ(stored("C:/CASE/Abc.Zip"), "Abc.Zip");
    EXPECT_EQ(stored("C:/CASE/abC.ZIP"), "ABC.ZIP");
    EXPECT_EQ(stored("c:/case/ABC.zip"), "ABC.ZIP");
    EXPECT_EQ(stored("C:/CASE/Sub/X"), "x");
    resolved_path r;
    ASSERT_EQ(resolve("C:/CASE/Sub/X", r), 0);
    EXPECT_EQ(r.parts[1], "SUB");
    EXPECT_EQ(stored("C:/CASE/NEW.ZIP"), "<missing>");
    write_file(host('C', "CASE/new.zip"), "");
    tamble::forget_name_indexes();
    EXPECT_EQ(stored("C:/CASE/NEW.ZIP"), "new.zip");
    ASSERT_EQ(tamble::rename("C:/CASE/new.zip", "C:/CASE/Newer.Zip"), 0);
    EXPECT_EQ(stored("C:/CASE/NEW.ZIP"), "<missing>");
    EXPECT_EQ(stored("C:/CASE/NEWER.ZIP"), "Newer.Zip");
    ASSERT_EQ(tamble::remove("C:/CASE/ABC.ZIP"), 0);
    EXPECT_EQ(stored("C:/CASE/abc.ZIP"), "Abc.Zip");
}

// The index of a directory's names is reused while the directory is
// unchanged; the program's own changes are put into it as they are made, so
// that it stays true even when the directory's time stamps do not move.
TEST_F(Paths, NameIndexFollowsTheProgramsOwnChanges)
{
    write_file(host('C', "IDX/ONE.ZIP"), "");
    struct timespec later;
    clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 1;  // well past the tick of the last change
    tamble::host_clock_stand_in(&later);
    tamble::forget_name_indexes();
    const std::string dir = host('C', "IDX");
    std::string found;
    ASSERT_EQ(tamble::find_name_without_case(dir, "one.zip", found), 1);
    EXPECT_EQ(found, "ONE.ZIP");
    // Told of changes that the disk does not show, the index answers by them.
    tamble::index_name_removed(dir + "/ONE.ZIP");
    EXPECT_EQ(tamble::find_name_without_case(dir, "one.zip", found), 0);
    tamble::index_name_added(dir + "/Two.Zip");
    EXPECT_EQ(tamble::find_name_without_case(dir, "TWO.ZIP", found), 1);
    EXPECT_EQ(found, "Two.Zip");
    // A change of the directory itself makes it read afresh.
    write_file(host('C', "IDX/THREE.ZIP"), "");
    EXPECT_EQ(tamble::find_name_without_case(dir, "two.zip", found), 0);
    EXPECT_EQ(tamble::find_name_without_case(dir, "three.zip", found), 1);
}

// An index built within a tick of the directory's last change may miss a
// change made in the same tick, which leaves the time stamps as they were:
// it serves until the tick is over, is then built once more, and serves on.
TEST_F(Paths, NameIndexBuiltWithinATickIsBuiltAgainOnce)
{
    write_file(host('C', "TICK/ONE.ZIP"), "");
    const std::string dir = host('C', "TICK");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    struct timespec at = st.st_mtim.tv_sec > st.st_ctim.tv_sec ||
                                 (st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec > st.st_ctim.tv_nsec)
                             ? st.st_mtim
                             : st.st_ctim;
    at.tv_nsec += 5'000'000;  // 5 ms after the change
    if (at.tv_nsec >= 1'000'000'000) {
        at.tv_nsec -= 1'000'000'000;
        ++at.tv_sec;
    }
    tamble::host_clock_stand_in(&at);
    tamble::forget_name_indexes();
    std::string found;
    ASSERT_EQ(tamble::find_name_without_case(dir, "one.zip", found), 1);
    const long built_once = tamble::host_calls(tamble::host_op::list);
    EXPECT_EQ(tamble::find_name_without_case(dir, "none.zip", found), 0);
    EXPECT_EQ(tamble::host_calls(tamble::host_op::list), built_once);  // within the tick: as built
    tamble::pause_for(20);  // the stand-in clock moves on, past the tick
    EXPECT_EQ(tamble::find_name_without_case(dir, "none.zip", found), 0);
    const long built_twice = tamble::host_calls(tamble::host_op::list);
    EXPECT_GT(built_twice, built_once);
    tamble::pause_for(1000);
    EXPECT_EQ(tamble::find_name_without_case(dir, "one.zip", found), 1);
    EXPECT_EQ(tamble::host_calls(tamble::host_op::list), built_twice);  // settled: no more building
}

// Lists that share a directory: the program's own creations, renames and
// removals there keep the index true without reading the directory again;
// a change that something else makes has it read afresh.
TEST_F(Paths, NameIndexIsReadAgainOnlyForOthersChanges)
{
    for (const char* name : {"ONE.ZIP", "L1.BBS", "L2.BBS"})
        write_file(host('C', std::string("OWN/") + name), "");
    struct timespec later;
    clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 1;
    tamble::host_clock_stand_in(&later);
    tamble::forget_name_indexes();
    const std::string dir = host('C', "OWN");
    std::string found;
    ASSERT_EQ(tamble::find_name_without_case(dir, "one.zip", found), 1);
    const long built = tamble::host_calls(tamble::host_op::list);
    tamble::tstream* work = tamble::_fsopen("C:/OWN/Tamble.$$$", "wtx", 0x10);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(tamble::ts_close(work), 0);
    ASSERT_EQ(tamble::replace_file("C:/OWN/Tamble.$$$", "C:/OWN/L1.BBS"), 0);
    ASSERT_EQ(tamble::remove("C:/OWN/L2.BBS"), 0);
    EXPECT_EQ(tamble::find_name_without_case(dir, "tamble.$$$", found), 0);
    EXPECT_EQ(tamble::find_name_without_case(dir, "l1.bbs", found), 1);
    EXPECT_EQ(tamble::find_name_without_case(dir, "l2.bbs", found), 0);
    EXPECT_EQ(tamble::host_calls(tamble::host_op::list), built);  // not read again
    write_file(host('C', "OWN/UPLOAD.ZIP"), "");
    EXPECT_EQ(tamble::find_name_without_case(dir, "upload.zip", found), 1);
    EXPECT_GT(tamble::host_calls(tamble::host_op::list), built);
}

}  // namespace
}  // namespace tamble_test
