// The block-wise line loop against the plain reference rewrite, on random
// lists: every kind of line end, Ctrl-Z, runs of spaces, words longer than a
// window, lines longer than the line buffer, ASCII, UTF-8 and code page 437
// lines, and a range of settings.
#include "describe/pass.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"
#include "support/random_list.h"
#include "support/reference_rewrite.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace tamble_test {
namespace {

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
