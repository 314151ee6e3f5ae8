// The block-wise line loop against the plain reference rewrite, on random
// lists: every kind of line end, Ctrl-Z, runs of spaces, words longer than a
// window, lines longer than the line buffer, ASCII, UTF-8 and code page 437
// lines, and a range of settings.
#include "describe/pass.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"
#include "support/reference_rewrite.h"

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <gtest/gtest.h>

namespace tamble_test {
namespace {

struct random_list {
    uint64_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
    // A word of one of three kinds of text: ASCII with control characters,
    // UTF-8 with characters of two, three and four bytes, or code page 437
    // with its box-drawing and accented bytes.
    std::string word(int kind)
    {
        static const char* const ascii[] = {"a", "b", "c", "K", "L", ".", ",", ";", "\t", "\x1a", "\r"};
        static const char* const utf8[] = {"a", "z", "\xc3\xa4", "\xc3\x9f", "\xe2\x82\xac", "\xe2\x94\x80",
                                           "\xf0\x9f\x98\x80", "\xf0\x9d\x84\x9e"};
        static const char* const cp437[] = {"a", "\x84", "\x94", "\xe1", "\xc4", "\xb3", "\xda", "\xbf", "\xc9\xcd\xbb"};
        std::string w;
        for (uint32_t n = 1 + (next(20) == 0 ? next(9000) : next(12)); n > 0; --n) {
            if (kind == 1)
                w += utf8[next(std::size(utf8))];
            else if (kind == 2)
                w += cp437[next(std::size(cp437))];
            else
                w += ascii[next(std::size(ascii))];
        }
        return w;
    }
    std::string make()
    {
        std::string s;
        for (uint32_t lines = next(40); lines > 0; --lines) {
            uint32_t words = next(4) == 0 ? next(200) : next(12);
            int kind = static_cast<int>(next(3));
            for (uint32_t w = 0; w < words; ++w)
                s += word(kind) + std::string(next(6) == 0 ? 1 + next(4) : 1, ' ');
            const char* ends[] = {"\r\n", "\n", "\r\n", "\r", ""};
            s += ends[next(5)];
        }
        if (next(4) == 0)
            s += '\x1a';
        if (next(30) == 0)
            s.insert(next(static_cast<uint32_t>(s.size()) + 1), 1, '\0');  // now and then a binary file
        return s;
    }
};

class RewriteReference : public drives_fixture {};

TEST_F(RewriteReference, BlockWiseLoopGivesTheSameBytes)
{
    make_dirs(host('C', "FILES"));
    random_list r{20261216};
    for (int round = 0; round < 300; ++round) {
        rewrite_settings s;
        s.first = 20 + static_cast<int>(r.next(300));
        s.cont = 20 + static_cast<int>(r.next(r.next(8) == 0 ? 9000 : 80));
        s.indent = static_cast<int>(r.next(60)) - 5;
        s.keep = r.next(5) == 0 ? static_cast<int>(r.next(4)) : 0;
        const std::string list = r.make();
        SCOPED_TRACE(testing::Message() << "round " << round << " /f" << s.first << " /d" << s.cont << " /i"
                                        << s.indent << " /k" << s.keep);
        write_file(host('C', "FILES/FILES.BBS"), list);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.first_line_limit = s.first;
        tamble::run_settings.continuation_limit = s.cont;
        tamble::run_settings.indent = s.indent;
        tamble::run_settings.keep_count = s.keep;
        testing::internal::CaptureStdout();
        tamble::process_description_file("C:/FILES/", "C:/FILES/FILES.BBS");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(read_file(host('C', "FILES/FILES.BBS")), reference_rewrite(list, s));
    }
    tamble::run_settings = tamble::settings{};
}

}  // namespace
}  // namespace tamble_test
