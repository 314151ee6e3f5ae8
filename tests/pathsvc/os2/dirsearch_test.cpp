/*
 * Checks directory searches: which names a mask matches, which entries a selection lets through,
 * in what order, and with which DOS attributes. The search tests build a directory on the host and
 * compare it as one string made by listing. Attributes come from the file's kind, name and mode,
 * or from a user.DOSATTRIB value that parses. The mask and attribute parsers are also tested
 * alone, without a disk.
 */
#include "pathsvc/os2/dirsearch.h"
#include "pathsvc/os2/errors.h"
#include "support/drives_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble_test {
namespace {

using tamble::found_entry;

class DirSearch : public drives_fixture {
protected:
    // Writes each entry as name, colon and two hex digits, with L for a link, keeping the order
    // find_entries gave. A wrong order therefore fails the comparison just as a wrong attribute
    // does.
    std::string listing(const char* pattern, unsigned selection)
    {
        std::vector<found_entry> found;
        EXPECT_EQ(tamble::find_entries(pattern, selection, found), 0);
        std::string s;
        for (auto& e : found) {
            char attr[8];
            snprintf(attr, sizeof attr, "%02X", e.attr);
            s += e.name + ":" + attr + (e.link ? "L" : "") + " ";
        }
        return s;
    }
};

TEST(MaskMatching, WildcardsWithoutRegardToCase)
{
    // "*.*" also takes names without a dot, "*" may stand for no characters, and "?" needs exactly
    // one: "FILES.B?S" takes "files.bas" but not "FILES.BS".
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"Files.Bbs", "FILES.BBS", true}, {"*.*", "NODOT", true},     {"*.BBS", "x.bbs", true},
        {"*.BBS", "x.bbs.old", false},    {"FILES.B?S", "files.bas", true}, {"FILES.B?S", "FILES.BS", false},
        {"*", "", true},                   {"a*b*c", "aXbYbZc", true},  {"", "x", false},
        {"?", "xy", false},
    };
    for (auto [mask, name, match] : rows)
        EXPECT_EQ(tamble::mask_matches(mask, name), match) << mask << " ~ " << name;
}

TEST_F(DirSearch, AttributesOrderAndSelections)
{
    write_file(host('C', "A/files.bbs"), "");
    write_file(host('C', "A/Zeta.BBS"), "");
    write_file(host('C', "A/beta.bbs"), "");
    write_file(host('C', "A/.hidden.bbs"), "");
    write_file(host('C', "A/RO.BBS"), "");
    chmod(host('C', "A/RO.BBS").c_str(), 0444);
    make_dirs(host('C', "A/Sub.bbs"));
    make_dirs(host('C', "A/other"));
    make_dirs(host('C', "A/.dotdir"));
    ASSERT_EQ(symlink(host('C', "A/beta.bbs").c_str(), host('C', "A/link.bbs").c_str()), 0);
    ASSERT_EQ(symlink(host('C', "A/other").c_str(), host('C', "A/linkdir").c_str()), 0);
    mkfifo(host('C', "A/pipe.bbs").c_str(), 0644);

    // The bits are 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 directory and 0x20 archive, so
    // .hidden.bbs is 0x20 + 0x02 = 22 and the link 0x20 + 0x04 = 24. The order ignores case; in
    // byte order RO.BBS and Zeta.BBS would come before beta.bbs.
    EXPECT_EQ(listing("C:/A/*.BBS", 0x06),
              ".hidden.bbs:22 beta.bbs:20 files.bbs:20 link.bbs:24L pipe.bbs:04 RO.BBS:21 Zeta.BBS:20 ");
    // Without 0x02 and 0x04 in the selection, the hidden file, the link and the pipe drop out.
    // Read-only files are listed regardless.
    EXPECT_EQ(listing("C:/A/*.BBS", 0x00), "beta.bbs:20 files.bbs:20 RO.BBS:21 Zeta.BBS:20 ");
    // 0x10 admits directories and 0x1000 leaves out what is not one, so no plain file appears. A
    // link to a directory counts as a directory, and a leading dot does not mark a directory
    // hidden.
    EXPECT_EQ(listing("C:/A/*.*", 0x1016), ".dotdir:10 linkdir:14L other:10 Sub.bbs:10 ");
    EXPECT_EQ(listing("c:\\a\\FILES.BBS", 0x06), "files.bbs:20 ");
    // A missing directory or drive reads as no entries.
    EXPECT_EQ(listing("C:/NOSUCH/*.*", 0x16), "");
    EXPECT_EQ(listing("Q:/*.*", 0x16), "");
}

TEST_F(DirSearch, DosAttributesKeptBySamba)
{
    write_file(host('C', "S/OLD.BBS"), "");
    write_file(host('C', "S/NEW.BBS"), "");
    write_file(host('C', "S/BAD.BBS"), "");
    // Not every file system stores user attributes, so the test is skipped where the first one
    // cannot be set. The length 5 includes the closing NUL.
    if (setxattr(host('C', "S/OLD.BBS").c_str(), "user.DOSATTRIB", "0x21", 5, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    // Samba 4.11 and later: empty text, version 5 twice, valid flags, attribute.
    const unsigned char v5[] = {0, 0, 5, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x02, 0, 0, 0};
    setxattr(host('C', "S/NEW.BBS").c_str(), "user.DOSATTRIB", v5, sizeof v5, 0);
    setxattr(host('C', "S/BAD.BBS").c_str(), "user.DOSATTRIB", "junk", 4, 0);
    // A stored value replaces the computed one entirely: NEW.BBS shows 02, without the archive
    // bit. "junk" does not parse, so BAD.BBS keeps its computed 20.
    EXPECT_EQ(listing("C:/S/*.BBS", 0x06), "BAD.BBS:20 NEW.BBS:02 OLD.BBS:21 ");
}

// The forms of user.DOSATTRIB: the old text form, and the binary form of
// Samba 4.11 and later; what does not parse (or overflows) is ignored (-1).
TEST(DosAttrib, FormsThatParseAndFormsThatDoNot)
{
    using bytes = std::vector<unsigned char>;
    auto text = [](const char* t, bool nul) {
        bytes b(t, t + std::strlen(t));
        if (nul)
            b.push_back(0);
        return b;
    };
    // The binary rows are little-endian: two bytes of empty text, the version twice, then two
    // 32-bit words. In version 5 the first word says whether the second, the attribute, is valid.
    // "0x100000020" needs 33 bits; cut to 32 it would pass for 0x20, so it must be refused.
    const std::pair<bytes, int> rows[] = {
        {text("0x20", true), 0x20},
        {text("0x21", false), 0x21},
        {text("0X3f", true), 0x27},  // only the bits 0x01, 0x02, 0x04 and 0x20
        {text("0x00000022", true), 0x22},
        {text("0x100000020", true), -1},  // more than 32 bits
        {text("0xFFFFFFFFFFFFFFFF21", true), -1},
        {text("0x", true), -1},
        {text("0x2g", true), -1},
        {text("junk", false), -1},
        {bytes{0, 0, 5, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}, 0x22},  // version 5, valid
        {bytes{0, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0}, -1},    // version 4, not valid
        {bytes{0, 0, 3, 0, 3, 0, 0, 0, 0x01, 0, 0, 0, 0x21, 0, 0, 0}, 0x21},  // version 3: the second word
        {bytes{0, 0, 1, 0, 1, 0, 0, 0, 0x02, 0, 0, 0, 0x21, 0, 0, 0}, 0x02},  // version 1: the first word
        {bytes{0, 0, 5, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}, -1},       // versions that differ
        {bytes{0, 0, 5, 0, 5, 0, 0, 0, 1, 0, 0}, -1},                         // cut short
        {bytes{0, 0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}, -1},       // unknown version
        {bytes{}, -1},
    };
    for (const auto& [value, attributes] : rows)
        EXPECT_EQ(tamble::parse_dos_attrib(value.data(), value.size()), attributes) << testing::PrintToString(value);
}

}  // namespace
}  // namespace tamble_test
