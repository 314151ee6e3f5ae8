/*
 * Opens files by drive path with a sharing mode and checks which opens are refused, with what
 * error, and what the disk holds afterwards. The tests create their files on the host through the
 * fixture, act on them through C:/ names, and read the host file back where its contents matter. A
 * refused open returns null and leaves its reason in os_errno, which is checked before another
 * call can change it. An open stream holds its lock and its slot until ts_close.
 */
#include "pathsvc/door/host.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "support/drives_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamble_test {
namespace {

using tamble::_fsopen;
using tamble::os_errno;
using tamble::tstream;

class SharedOpens : public drives_fixture {};

TEST_F(SharedOpens, ModesAndMissingFiles)
{
    EXPECT_EQ(_fsopen("C:/MISSING", "rt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_NOENT);
    EXPECT_EQ(_fsopen("C:/X", "xt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_INVAL);
    EXPECT_EQ(_fsopen("C:/NODIR/X", "wt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_NOENT);
    // Binary mode hands over the CR and the final Ctrl-Z unchanged, 5 bytes in all. After the seek
    // to 3, "b" and Ctrl-Z remain, hence the second read gives 2.
    write_file(host('C', "BIN"), "a\r\nb\x1a");
    tstream* s = _fsopen("C:/BIN", "rb", 0x20);
    ASSERT_NE(s, nullptr);
    char buf[16];
    EXPECT_EQ(tamble::ts_read(s, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "a\r\nb\x1a");
    EXPECT_EQ(tamble::ts_seek(s, 3), 0);
    EXPECT_EQ(tamble::ts_read(s, buf, sizeof buf), 2);
    EXPECT_EQ(tamble::ts_close(s), 0);
}

TEST_F(SharedOpens, SharingConflictsInsideOneProcess)
{
    write_file(host('C', "F.BBS"), "x");
    // Sharing mode 0x10 shuts out other readers as well as writers, so the 0x10 and the 0x20
    // attempts below both fail. The lower-case spelling reaches the same file and meets the same
    // lock.
    tstream* a = _fsopen("C:/F.BBS", "rt", 0x10);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(_fsopen("C:/f.bbs", "rt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    EXPECT_EQ(_fsopen("C:/F.BBS", "rb", 0x20), nullptr);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    // Refused while locked: the file is neither emptied nor changed.
    EXPECT_EQ(_fsopen("C:/F.BBS", "wt", 0x10), nullptr);
    EXPECT_EQ(read_file(host('C', "F.BBS")), "x");
    tamble::ts_close(a);
    // Deny writing lets other readers in, but no writer.
    tstream* r1 = _fsopen("C:/F.BBS", "rb", 0x20);
    tstream* r2 = _fsopen("C:/F.BBS", "rb", 0x20);
    EXPECT_NE(r1, nullptr);
    EXPECT_NE(r2, nullptr);
    EXPECT_EQ(_fsopen("C:/F.BBS", "at", 0x20), nullptr);
    tamble::ts_close(r1);
    tamble::ts_close(r2);
}

TEST_F(SharedOpens, FortyStreamSlotsIncludeTheStandardOnes)
{
    write_file(host('C', "F"), "");
    std::vector<tstream*> open;
    while (tstream* s = _fsopen("C:/F", "rb", 0))
        open.push_back(s);
    // 40 slots less the three standard streams leave 37. ts_streams_open does not count those
    // three, so it is back to 0 after the closes.
    EXPECT_EQ(open.size(), 37u);
    EXPECT_EQ(os_errno, tamble::E_MFILE);
    for (auto* s : open)
        tamble::ts_close(s);
    EXPECT_EQ(tamble::ts_streams_open(), 0);
}

TEST_F(SharedOpens, ReadOnlyFilesForRootToo)
{
    write_file(host('C', "RO"), "keep");
    // The host lets root write to a file of mode 0444, so under root these refusals must come from
    // looking at the mode bits, not from a failing host call.
    chmod(host('C', "RO").c_str(), 0444);
    EXPECT_EQ(_fsopen("C:/RO", "wt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    EXPECT_EQ(_fsopen("C:/RO", "at", 0x20), nullptr);
    EXPECT_EQ(tamble::remove("C:/RO"), -1);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    // A host rename asks for write permission on the directory, not on the file it replaces, so
    // the target's mode has to be checked separately.
    write_file(host('C', "NEW"), "new");
    EXPECT_EQ(tamble::replace_file("C:/NEW", "C:/RO"), -1);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    EXPECT_EQ(read_file(host('C', "RO")), "keep");
    // Renaming it is allowed.
    EXPECT_EQ(tamble::rename("C:/RO", "C:/RO2"), 0);
    EXPECT_EQ(read_file(host('C', "RO2")), "keep");
}

TEST_F(SharedOpens, PlantedLinksAreNeverWrittenThrough)
{
    write_file(host('C', "TARGET"), "precious");
    ASSERT_EQ(symlink(host('C', "TARGET").c_str(), host('C', "Tamble.$$$").c_str()), 0);
    ASSERT_EQ(symlink(host('C', "TARGET").c_str(), host('C', "Descript.Ion").c_str()), 0);
    EXPECT_EQ(_fsopen("C:/Tamble.$$$", "wt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_ACCES);
    EXPECT_EQ(_fsopen("C:/DESCRIPT.ION", "at", 0x20), nullptr);
    EXPECT_EQ(tamble::remove("C:/Descript.Ion"), 0);  // the link goes, not its target
    EXPECT_EQ(read_file(host('C', "TARGET")), "precious");
    EXPECT_EQ(tamble::kind_of("C:/Tamble.$$$"), tamble::file_kind::link);
}

// Another program puts a different file under the name between the open and
// the lock: the open locks and uses the file that the name holds then.
std::string swap_from, swap_to;
// This is the host's rename, not tamble::rename, so the swap happens behind the program's back. It
// takes no arguments, hence the two globals.
void swap_now() { rename(swap_from.c_str(), swap_to.c_str()); }

TEST_F(SharedOpens, AFileSwappedBeforeTheLockIsOpenedAgain)
{
    for (const char* mode : {"rt", "wt"}) {
        SCOPED_TRACE(mode);
        write_file(host('C', "LIST"), "old\r\n");
        write_file(host('C', "OTHER"), "new\r\n");
        swap_from = host('C', "OTHER");
        swap_to = host('C', "LIST");
        tamble::host_fail_clear();
        tamble::host_hook(tamble::host_op::lock, 1, swap_now);
        tstream* s = _fsopen("C:/LIST", mode, 0x10);
        ASSERT_NE(s, nullptr);
        if (mode[0] == 'r') {
            char buf[16];
            size_t len;
            ASSERT_EQ(tamble::ts_getline(s, buf, sizeof buf, &len), 1);
            EXPECT_EQ(std::string(buf, len), "new\n");
        } else {
            // If the stream still held the file it opened first, this text would go to a file that
            // has lost its name, and LIST would keep "new".
            EXPECT_EQ(tamble::ts_write(s, "mine\n", 5), 0);
        }
        EXPECT_EQ(tamble::ts_close(s), 0);
        if (mode[0] == 'w') {
            EXPECT_EQ(read_file(host('C', "LIST")), "mine\r\n");  // the swapped-in file, not the one it replaced
        }
    }
}

}  // namespace
}  // namespace tamble_test
