// The pass's block-wise line loop against the plain reference rewrite on
// arbitrary bytes: the first four bytes choose the limits, the indent and
// the keep count, the rest is the list. Any difference is a finding.
#include "describe/pass.h"
#include "fuzz_support.h"
#include "settings/settings.h"
#include "support/reference_rewrite.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string& root = fuzz::drives();
    if (size < 4)
        return 0;
    tamble_test::rewrite_settings s;
    s.first = 20 + data[0] % 240;
    s.cont = 20 + data[1] % 100;
    s.indent = static_cast<signed char>(data[2]) % 64;
    s.keep = data[3] % 4;
    tamble::run_settings = tamble::settings{};
    tamble::run_settings.first_line_limit = s.first;
    tamble::run_settings.continuation_limit = s.cont;
    tamble::run_settings.indent = s.indent;
    tamble::run_settings.keep_count = s.keep;
    const std::string list(reinterpret_cast<const char*>(data + 4), size - 4);
    fuzz::put(root + "/c/FILES/FILES.BBS", data + 4, size - 4);
    tamble::process_description_file("C:/FILES/", "C:/FILES/FILES.BBS");
    std::ifstream f(root + "/c/FILES/FILES.BBS", std::ios::binary);
    std::ostringstream got;
    got << f.rdbuf();
    if (got.str() != tamble_test::reference_rewrite(list, s))
        std::abort();
    return 0;
}
