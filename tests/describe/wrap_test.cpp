#include "describe/wrap.h"
#include "pathsvc/stream.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"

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

TEST_F(Wrapper, LargeIndentsAreWrittenWithoutABufferOfTheirOwn)
{
    lines got = wrap(20, 20, 100000, "NOTE.TXT Read me now\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::string(100000, ' ') + "now");
}

}  // namespace
}  // namespace tamble_test
