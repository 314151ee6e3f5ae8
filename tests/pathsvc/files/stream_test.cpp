/*
 * Checks how streams turn file bytes into text lines and back, how they seek, append and report
 * host errors, and how files are renamed and replaced. Two helpers carry the text tests: lines_of
 * puts raw bytes on the host and reads them in text mode, and written sends text through a stream
 * and returns the raw bytes. Writes are buffered, so the file's contents and any write error are
 * settled only once ts_close has returned.
 */
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/door/host.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "support/drives_fixture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamble_test {
namespace {

using tamble::_fsopen;
using tamble::os_errno;
using tamble::tstream;

class Streams : public drives_fixture {
protected:
    // Every text line of a file, as read in text mode.
    std::vector<std::string> lines_of(const std::string& bytes, size_t cap = 8192)
    {
        write_file(host('C', "IN.TXT"), bytes);
        tstream* s = _fsopen("C:/IN.TXT", "rt", 0x10);
        EXPECT_NE(s, nullptr);
        std::vector<std::string> lines;
        std::vector<char> buf(cap);
        size_t len;
        int r;
        // ts_getline gives 1 for a line, 0 at the end and -1 on failure, so the check after the
        // loop tells a finished file from a broken read. Using len keeps NUL bytes inside a line.
        while ((r = tamble::ts_getline(s, buf.data(), cap, &len)) == 1)
            lines.emplace_back(buf.data(), len);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(tamble::ts_close(s), 0);
        return lines;
    }
    std::string written(const std::string& text)
    {
        tstream* s = _fsopen("C:/OUT.TXT", "wt", 0x10);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(tamble::ts_write(s, text.data(), text.size()), 0);
        EXPECT_EQ(tamble::ts_close(s), 0);
        return read_file(host('C', "OUT.TXT"));
    }
};

using lines = std::vector<std::string>;

TEST_F(Streams, TextReadingConventions)
{
    const std::string nul("A\0B\r\n", 5);
    // CR LF becomes a line feed, a lone CR stays, and one Ctrl-Z is dropped if it is the last
    // byte: "a" with two of them keeps the first. The literal before "b" is split because b is a
    // hex digit and would join the escape.
    const std::pair<std::string, lines> rows[] = {
        {"", {}},
        {"\x1a", {}},
        {"a\r\nb\r\n", {"a\n", "b\n"}},
        {"a\nb", {"a\n", "b"}},
        {"a\rb\r\n", {"a\rb\n"}},
        {"a\r", {"a\r"}},
        {"a\r\r\n", {"a\r\n"}},
        {"a\r\n\x1a", {"a\n"}},
        {"a\x1a" "b\r\n", {"a\x1a" "b\n"}},
        {"a\x1a\x1a", {"a\x1a"}},
        {nul, {std::string("A\0B\n", 4)}},
    };
    for (const auto& [bytes, expected] : rows)
        EXPECT_EQ(lines_of(bytes), expected) << testing::PrintToString(bytes);
}

TEST_F(Streams, LinesLongerThanTheBufferContinueAsTheNextLine)
{
    // A buffer of 8192 yields at most 8191 characters. 8190 letters and the line feed just fit;
    // 8191 letters fill it, so the line feed comes alone; 9000 split into 8191 and 809.
    std::string a(8191, 'a');
    EXPECT_EQ(lines_of(a + "\r\n"), (lines{a, "\n"}));
    EXPECT_EQ(lines_of(std::string(8190, 'a') + "\r\n"), (lines{std::string(8190, 'a') + "\n"}));
    EXPECT_EQ(lines_of(std::string(9000, 'b') + "\r\n"), (lines{std::string(8191, 'b'), std::string(809, 'b') + "\n"}));
    // A CR LF pair that straddles the limit still reads as the line feed.
    EXPECT_EQ(lines_of("abc\r\nde", 5), (lines{"abc\n", "de"}));
    // With room for 4 characters, "abcd" fills the buffer and the line feed becomes a line of its
    // own. In the next row the lone CR takes the fourth place.
    EXPECT_EQ(lines_of("abcd\r\ne", 5), (lines{"abcd", "\n", "e"}));
    EXPECT_EQ(lines_of("abc\rx", 5), (lines{"abc\r", "x"}));
    // Across the stream's own buffer boundaries (256 KiB).
    std::string big;
    // The lines come to 548,890 bytes, enough to cross the 256 KiB boundary twice. The Ctrl-Z
    // inside each line stays; the one added at the very end is dropped and makes no line.
    for (int i = 0; i < 40000; ++i)
        big += "line " + std::to_string(i) + " \x1a\r\n";
    auto got = lines_of(big + "\x1a");
    ASSERT_EQ(got.size(), 40000u);
    EXPECT_EQ(got[39999], "line 39999 \x1a\n");
}

TEST_F(Streams, TextWritingConventions)
{
    EXPECT_EQ(written("a\nb"), "a\r\nb");
    // A line feed gains a CR even when one already stands before it. Reading the result in text
    // mode gives "a\r\n" back.
    EXPECT_EQ(written("a\r\n"), "a\r\r\n");
    EXPECT_EQ(written(std::string("\0\n", 2)), std::string("\0\r\n", 3));
    EXPECT_EQ(written(""), "");
    // An existing file is emptied.
    write_file(host('C', "OUT.TXT"), "old old old");
    EXPECT_EQ(written("new"), "new");
}

TEST_F(Streams, AppendDropsAFinalCtrlZ)
{
    // The Ctrl-Z at offset 5 is overwritten by the new text; left in place, it would end up in the
    // middle of the file and be read as part of a line.
    write_file(host('C', "D.ION"), "old\r\n\x1a");
    tstream* s = _fsopen("C:/d.ion", "at", 0x20);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tamble::ts_write(s, "new\n", 4), 0);
    EXPECT_EQ(tamble::ts_close(s), 0);
    EXPECT_EQ(read_file(host('C', "D.ION")), "old\r\nnew\r\n");
    s = _fsopen("C:/Fresh.Ion", "at", 0x20);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tamble::ts_close(s), 0);
    EXPECT_TRUE(exists(host('C', "Fresh.Ion")));  // created with the name as written
}

TEST_F(Streams, RenameNeverReplaces)
{
    write_file(host('C', "A.BBS"), "a");
    // The stored name is in lower case, so a case-sensitive host would see no clash with
    // FILES.BAK. The refused renames must leave A.BBS in place, as the replacement below uses it.
    write_file(host('C', "files.bak"), "b");
    write_file(host('D', "X"), "x");
    EXPECT_EQ(tamble::rename("C:/A.BBS", "C:/FILES.BAK"), -1);
    EXPECT_EQ(os_errno, tamble::E_EXIST);
    EXPECT_EQ(read_file(host('C', "A.BBS")), "a");
    EXPECT_EQ(read_file(host('C', "files.bak")), "b");
    EXPECT_EQ(tamble::rename("C:/A.BBS", "D:/A.BBS"), -1);
    EXPECT_EQ(os_errno, tamble::E_XDEV);
    EXPECT_EQ(tamble::rename("C:/MISSING", "C:/B"), -1);
    EXPECT_EQ(os_errno, tamble::E_NOENT);
    // Replacing keeps the name the file has on disk.
    EXPECT_EQ(tamble::replace_file("C:/A.BBS", "C:/FILES.BAK"), 0);
    EXPECT_EQ(read_file(host('C', "files.bak")), "a");
    EXPECT_FALSE(exists(host('C', "FILES.BAK")));
}

// Binary reads across the stream's buffer (256 KiB), then positioning back:
// each read gives the bytes of its place in the file.
TEST_F(Streams, PositioningAfterTheBufferWasFilledAnew)
{
    std::string bytes(300000, '\0');
    // Each run of 26 letters is shifted by one from the run before, so the pattern repeats only
    // after 676 bytes and a read from a slightly wrong place shows up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    write_file(host('C', "AREA.DAT"), bytes);
    tstream* s = _fsopen("C:/AREA.DAT", "rb", 0x20);
    ASSERT_NE(s, nullptr);
    std::string got(1248, '\0');
    // The reads at 261000 and 262000 cross the buffer boundary at 262144, and the offsets after
    // them go both back and forward. At 299000 only 1000 bytes are left, so that read is short.
    for (long long at : {0LL, 261000LL, 1248LL, 262000LL, 299000LL, 100LL}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(tamble::ts_seek(s, at), 0);
        ASSERT_EQ(tamble::ts_read(s, got.data(), got.size()), 1000 + (at == 299000 ? 0 : 248));
        EXPECT_EQ(got.substr(0, 1000), bytes.substr(static_cast<size_t>(at), 1000));
    }
    EXPECT_EQ(tamble::ts_close(s), 0);
}

TEST_F(Streams, FailuresOfTheHostAreReported)
{
    write_file(host('C', "F"), "abc\r\n");
    // The failure is set before the open, yet the open succeeds: the host is first read when a
    // line is asked for.
    tamble::host_fail(tamble::host_op::read, 1, EIO);
    tstream* s = _fsopen("C:/F", "rt", 0x10);
    ASSERT_NE(s, nullptr);
    char buf[64];
    size_t len;
    EXPECT_EQ(tamble::ts_getline(s, buf, sizeof buf, &len), -1);
    EXPECT_EQ(os_errno, tamble::E_IO);
    tamble::ts_close(s);

    tamble::host_fail(tamble::host_op::write, 1, ENOSPC);
    s = _fsopen("C:/G", "wt", 0x10);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tamble::ts_write(s, "x\n", 2), 0);  // buffered
    EXPECT_EQ(tamble::ts_close(s), -1);
    EXPECT_EQ(os_errno, tamble::E_NOSPC);

    tamble::host_fail(tamble::host_op::open, 1, EMFILE);
    EXPECT_EQ(_fsopen("C:/F", "rt", 0x10), nullptr);
    EXPECT_EQ(os_errno, tamble::E_MFILE);
    // The stream whose close failed has given up its slot too.
    EXPECT_EQ(tamble::ts_streams_open(), 0);
}

}  // namespace
}  // namespace tamble_test
