// The block-wise line loop against the plain reference rewrite, on random
// lists: every kind of line end, Ctrl-Z and NUL, runs of spaces, words longer
// than a window, lines longer than the line buffer, and a range of settings.
#include "describe/pass.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"
#include "support/reference_rewrite.h"

#include <cstdint>
#include <filesystem>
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
    std::string word()
    {
        static const char letters[] = "abcdefghijKLMNOP.,;\t\x1a\0\r";
        std::string w;
        for (uint32_t n = 1 + (next(20) == 0 ? next(9000) : next(12)); n > 0; --n)
            w += letters[next(sizeof letters - 1)];
        return w;
    }
    std::string make()
    {
        std::string s;
        for (uint32_t lines = next(40); lines > 0; --lines) {
            uint32_t words = next(4) == 0 ? next(200) : next(12);
            for (uint32_t w = 0; w < words; ++w)
                s += word() + std::string(next(6) == 0 ? 1 + next(4) : 1, ' ');
            const char* ends[] = {"\r\n", "\n", "\r\n", "\r", ""};
            s += ends[next(5)];
        }
        if (next(4) == 0)
            s += '\x1a';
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
