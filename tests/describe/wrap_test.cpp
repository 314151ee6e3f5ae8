#include "describe/wrap.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tamble_test {
namespace {

using lines = std::vector<std::string>;

class Wrapper : public drives_fixture {
protected:
    void TearDown() override
    {
        tamble::run_settings = tamble::settings{};
        drives_fixture::TearDown();
    }
    // The output lines of one wrapped line; every line must end in CR LF.
    lines wrap(int f, int d, int i, const std::string& line)
    {
        tamble::run_settings.first_line_limit = f;
        tamble::run_settings.continuation_limit = d;
        tamble::run_settings.indent = i;
        tamble::tstream* s = tamble::_fsopen("C:/OUT", "wt", 0x10);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(tamble::wrap_long_line(line.data(), line.size(), s), 0);
        EXPECT_EQ(tamble::ts_close(s), 0);
        std::string bytes = read_file(host('C', "OUT"));
        lines out;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = bytes.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "unterminated output line";
            if (end == std::string::npos)
                break;
            out.push_back(bytes.substr(at, end - at));
            at = end + 2;
        }
        return out;
    }
};

struct wrap_case {
    int f, d, i;
    std::string line;
    lines expected;
};

TEST_F(Wrapper, BreaksAtTheLastSpaceOfEachWindow)
{
    const std::string editor =
        "EDITOR22.ZIP  A small full-screen text editor for OS/2 text mode. Features: unlimited undo, recordable "
        "macros, block operations, regular expression search and replace, syntax colouring for many kinds of "
        "files, split windows and configurable colours. Runs on FAT and HPFS volumes; long file names are "
        "supported on both. Includes a reference manual, a tutorial and sample macro files. Freeware.";
    ASSERT_EQ(editor.size(), 392u);
    const std::string ind31(31, ' ');
    const wrap_case cases[] = {
        {20, 20, 4, "UTIL.ZIP Disk utility with undelete and sector editor for all drives\n",
         {"UTIL.ZIP Disk", "    utility with", "    undelete and sector", "    editor for all", "    drives"}},
        {20, 20, 4, "NOTE.TXT Read me no\n", {"NOTE.TXT Read me", "    no"}},
        {20, 20, 4, "ARC.ZIP Packer for text files, and more\n",
         {"ARC.ZIP Packer for", "    text files, and", "    more"}},
        {20, 20, 4, "ARC.ZIP Packer for text files, and more", {"ARC.ZIP Packer for", "    text files, and more"}},
        {20, 20, 4, "BACKUP.ZIP Backups \n", {"BACKUP.ZIP Backups", "    "}},
        {20, 20, 4, "VIEW.ZIP A text  viewer for files\n", {"VIEW.ZIP A text ", "    viewer for files"}},
        {20, 20, 4, "VIEW.ZIP Text file  viewer\n", {"VIEW.ZIP Text file", "     viewer"}},
        {20, 20, 4, "    Long continuation text that is too long\n",
         {"    Long", "    continuation text", "    that is too long"}},
        {20, 20, 0, "UTIL.ZIP Disk utility with undelete\n", {"UTIL.ZIP Disk", "utility with", "undelete"}},
        {20, 20, 4, " LEADING.ZIPxxxxxxxxxxx\n", {"", "    LEADING.ZIPxxxxxxxxx", "    xx"}},
        {255, 48, 31, editor + "\n",
         {editor.substr(0, 249), ind31 + "Runs on FAT and HPFS volumes; long file names",
          ind31 + "are supported on both. Includes a reference", ind31 + "manual, a tutorial and sample macro files.",
          ind31 + "Freeware."}},
        // A window without a space breaks hard after its width and consumes nothing.
        {20, 20, 4, "INSTALLATIONKIT.ZIP Setup\n", {"INSTALLATIONKIT.ZI", "    P Setup"}},
        {20, 20, 4, "A.ZIP " + std::string(30, 'x') + "\n", {"A.ZIP", "    " + std::string(20, 'x'), "    xxxxxxxxxx"}},
        {20, 20, 4, "A.ZIP " + std::string(20, 'x') + "\n", {"A.ZIP", "    " + std::string(20, 'x'), "    "}},
        {20, 20, 4, std::string(45, 'y'), {std::string(18, 'y'), "    " + std::string(20, 'y'), "    yyyyyyy"}},
        // A negative indent writes none.
        {20, 20, -7, "UTIL.ZIP Disk utility with undelete\n", {"UTIL.ZIP Disk", "utility with", "undelete"}},
        // NUL is an ordinary character.
        {20, 20, 4, std::string("NUL.ZIP Has a \0 byte inside\n", 28),
         {std::string("NUL.ZIP Has a \0", 15), "    byte inside"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        lines got = wrap(c.f, c.d, c.i, c.line);
        EXPECT_EQ(got, c.expected);
        // Every output line keeps its bound.
        for (size_t k = 0; k < got.size(); ++k) {
            size_t bound = k == 0 ? static_cast<size_t>(c.f - 2) : static_cast<size_t>(std::max(c.i, 0) + c.d);
            EXPECT_LE(got[k].size(), bound);
        }
    }
}

bool valid_utf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::string without_spaces(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int k = 0; k < n; ++k)
        r += s;
    return r;
}

// A break that must fall inside a word of a UTF-8 line moves back to the
// start of the character it would cut: every output line is UTF-8, none is
// longer than its limit, and every byte is there. Characters of two, three
// and four bytes, at every offset around the break, on the first line and
// on continuations.
TEST_F(Wrapper, HardBreaksNeverCutAUtf8Character)
{
    for (const std::string c : {"\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        for (int offset = 0; offset < 5; ++offset) {
            for (const std::string& line : {std::string(offset, 'a') + repeat(c, 30) + " end\n",
                                            "UTF.ZIP " + std::string(offset, 'a') + repeat(c, 40) + " end\n"}) {
                SCOPED_TRACE(testing::PrintToString(line));
                lines got = wrap(40, 20, 4, line);
                std::string all;
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_TRUE(valid_utf8(got[k])) << k;
                    EXPECT_LE(got[k].size(), k == 0 ? 38u : 24u);
                    all += got[k];
                }
                EXPECT_EQ(without_spaces(all), without_spaces(line));
            }
        }
    }
    // The example of a continuation line that once ended in half a character.
    const std::string umlauts = repeat("\xc3\xa4\xc3\xb6\xc3\xbc", 13) + "\xc3\xa4";  // 40 characters
    EXPECT_EQ(wrap(40, 20, 4, "UTF.ZIP a" + umlauts + " end\n"),
              (lines{"UTF.ZIP", "    a" + umlauts.substr(0, 18), "    " + umlauts.substr(18, 20),
                     "    " + umlauts.substr(38, 20), "    " + umlauts.substr(58, 20), "    " + umlauts.substr(78) + " end"}));
}

// The only character of a line, with its first byte at every place of an
// eight-byte word and a hard break just inside it: the whole line is still
// read as UTF-8, and the character moves whole to the next line.
TEST_F(Wrapper, ACharacterAcrossEveryPlaceOfAWordIsNotCut)
{
    for (int first = 20; first < 36; ++first) {
        SCOPED_TRACE(first);
        const std::string before(static_cast<size_t>(first - 3), 'a');
        const std::string line = before + "\xc3\xa4" + std::string(40, 'b') + "\n";
        lines got = wrap(first, 60, 0, line);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], before);
        EXPECT_EQ(got[1], "\xc3\xa4" + std::string(40, 'b'));
    }
}

// Only a line that is UTF-8 as a whole is broken by characters: a code page
// 437 line (box art whose byte pairs can look like UTF-8 one by one) and a
// UTF-8 line with one stray byte break after exactly the window, as always.
TEST_F(Wrapper, OtherLinesBreakByTheByte)
{
    const std::string box = "\xc9" + repeat("\xcd", 36) + "\xbb";  // a frame's top line, 38 bytes
    EXPECT_EQ(wrap(20, 20, 4, "BOX.ZIP " + box + "\n"),
              (lines{"BOX.ZIP", "    " + box.substr(0, 20), "    " + box.substr(20)}));
    const std::string pairs = repeat("\xc4\xb3", 20);  // valid UTF-8 pairs, but a code page 437 line with a stray byte
    const std::string line = "CP.ZIP " + pairs + "\xb3\n";
    EXPECT_EQ(wrap(20, 20, 4, line),
              (lines{"CP.ZIP", "    " + pairs.substr(0, 20), "    " + pairs.substr(20), "    \xb3"}));
    const std::string odd = "ODD.ZIP " + repeat("\xc3\xa4", 5) + "\xff" + repeat("\xc3\xa4", 10) + "\n";
    EXPECT_EQ(wrap(20, 20, 4, odd), (lines{"ODD.ZIP", "    " + odd.substr(8, 20), "    " + odd.substr(28, 11)}));
    // The stray byte at every place of an eight-byte word, plain bytes
    // around it: the line is still no UTF-8, and breaks by the byte.
    // (15 or 16 bytes after it, so that a break falls inside a character.)
    for (size_t before = 0; before < 32; ++before) {
        SCOPED_TRACE(before);
        const std::string text =
            std::string(before % 16, 'a') + "\xff" + std::string(15 + before / 16, 'b') + repeat("\xc3\xa4", 20);
        lines got = wrap(20, 20, 4, "STRAY.ZIP " + text + "\n");
        ASSERT_GE(got.size(), 3u);
        for (size_t k = 1; k + 1 < got.size(); ++k)
            EXPECT_EQ(got[k], "    " + text.substr((k - 1) * 20, 20));
    }
}

TEST_F(Wrapper, LargeIndentsAreWrittenWithoutABufferOfTheirOwn)
{
    lines got = wrap(20, 20, 100000, "NOTE.TXT Read me now\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::string(100000, ' ') + "now");
}

}  // namespace
}  // namespace tamble_test
