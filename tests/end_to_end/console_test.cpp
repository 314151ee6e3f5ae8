// What the console shows on today's Linux: colour only where standard
// output is a terminal (NO_COLOR and CLICOLOR_FORCE as ls and grep honour
// them), the banner's beta sign in the locale's character set, and every
// other byte the same either way. The built program, byte for byte.
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tamble_test {
namespace {

const std::string plain_banner = "TAMBLE v0.99\xe1"
                                 "4 - FILES.BBS reformatter.\n"
                                 "                 Linux edition by the Tamble developers.\n\n";

class Console : public testing::Test {
protected:
    void SetUp() override { write_file(tmp / "FILES.BBS", "A.ZIP a\r\n"); }
    std::vector<std::string> env(std::vector<std::string> more) const
    {
        more.push_back("TAMBLE_DRIVES=C=" + tmp.path);
        return more;
    }
    // The whole standard output of a run over the one list, in colour or not.
    std::string expected(bool in_colour) const
    {
        const std::string tail = summary() + "Working from path: /, File: Files.Bbs\n\n";
        if (in_colour)
            return banner() + tail + "\x1b[1;31mNow Processing:\x1b[0m C:/FILES.BBS\n";
        return plain_banner + tail + "Now Processing: C:/FILES.BBS\n";
    }
    temp_dir tmp;
};

TEST_F(Console, ColourOnlyOnATerminalOrWhenAskedFor)
{
    struct row {
        const char* what;
        bool terminal;
        std::vector<std::string> env;
        bool colour;
    };
    const row rows[] = {
        {"terminal", true, {}, true},
        {"pipe", false, {"CLICOLOR_FORCE="}, false},
        {"pipe, forced", false, {"CLICOLOR_FORCE=1"}, true},
        {"pipe, forced with 0", false, {"CLICOLOR_FORCE=0"}, false},
        {"terminal, NO_COLOR", true, {"NO_COLOR=1"}, false},
        {"terminal, empty NO_COLOR", true, {"NO_COLOR="}, true},
        {"pipe, NO_COLOR wins over forcing", false, {"NO_COLOR=yes", "CLICOLOR_FORCE=1"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        run_result run = r.terminal ? run_tamble_on_terminal({}, env(r.env), tmp.path)
                                    : run_tamble({}, env(r.env), tmp.path);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, expected(r.colour));
    }
}

// Code page 437's sharp s where the locale is not UTF-8, the same character
// in UTF-8 where it is; paths and lists stay bytes whatever the locale.
TEST_F(Console, BetaSignInTheLocalesCharacterSet)
{
    const std::string utf8_banner = "TAMBLE v0.99\xc3\x9f"
                                    "4 - FILES.BBS reformatter.\n"
                                    "                 Linux edition by the Tamble developers.\n\n";
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{}, plain_banner},
        {{"LANG=C"}, plain_banner},
        {{"LANG=C.UTF-8"}, utf8_banner},
        {{"LANG=C", "LC_ALL=C.UTF-8"}, utf8_banner},
        {{"LANG=C.UTF-8", "LC_CTYPE=C"}, plain_banner},
        {{"LANG=xx_NOWHERE.UTF-8"}, plain_banner},  // a locale this system does not have
    };
    write_file(tmp / "\xe4\xf6.BBS", "\xc3\xa4.ZIP \xe1\r\n");
    for (const auto& [locale, banner_bytes] : rows) {
        SCOPED_TRACE(testing::PrintToString(locale));
        std::vector<std::string> e = locale;
        e.push_back("CLICOLOR_FORCE=0");
        run_result r = run_tamble({"C:/\xe4\xf6.BBS"}, env(e), tmp.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, banner_bytes + summary() + "Working from path: C:/, File: \xe4\xf6.BBS\n\n" +
                             "Now Processing: C:/\xe4\xf6.BBS\n");
        EXPECT_EQ(read_file(tmp / "\xe4\xf6.BBS"), "\xc3\xa4.ZIP \xe1\r\n");
    }
}

// Names that a user of the host may choose print so that none can forge a
// line or send the terminal an escape: control characters shown escaped,
// wherever a name is printed; every other byte as it is.
TEST_F(Console, NamesWithControlCharactersCannotForgeALine)
{
    const std::string forged = "x\nC:\\FILES\\BANK: all lists handled\x1b[8m";
    const std::string escaped = "x\\nC:\\FILES\\BANK: all lists handled\\033[8m";
    write_file(tmp / ("AREA/" + forged + "/FILES.BBS"), "A.ZIP a\r\n");
    const std::string odd = "new\tuploads\x7f\x01\xe1";
    write_file(tmp / ("AREA/" + odd + "/FILES.BBS"), std::string("A.ZIP a\0\r\n", 10));
    run_result r = run_tamble({"/s", "C:/AREA"}, env({"CLICOLOR_FORCE=0"}), tmp.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, plain_banner + "Processing subdirectories.\n" + summary() +
                         "Working from path: C:/AREA, File: Files.Bbs\n\n"
                         "Now Processing: C:/AREA/new\\tuploads\\177\\001\xe1/FILES.BBS\n");
    EXPECT_EQ(r.err, "C:/AREA/new\\tuploads\\177\\001\xe1/FILES.BBS: is a binary file (it holds a NUL byte), left "
                     "untouched\n"
                     "C:/AREA/" + escaped + ": name holds a \"\\\" or a \":\", passed over\n");
    // The operand's own control characters too, in the start line.
    r = run_tamble({"C:/AREA/x\x1b[2J"}, env({"CLICOLOR_FORCE=0"}), tmp.path);
    EXPECT_EQ(r.out, plain_banner + summary() + "Working from path: C:/AREA, File: x\\033[2J\n\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tamble_test
