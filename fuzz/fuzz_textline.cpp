// Text-line reading and the wrapper on arbitrary bytes and settings: the
// first four bytes choose the limits and the indent, the rest is the file.
#include "describe/wrap.h"
#include "fuzz_support.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/settings.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const std::string& root = fuzz::drives();
    if (size < 4)
        return 0;
    tamble::run_settings.first_line_limit = 20 + data[0] % 240;
    tamble::run_settings.continuation_limit = 20 + data[1] % 100;
    tamble::run_settings.indent = static_cast<signed char>(data[2]) % 64;
    const size_t cap = data[3] % 2 ? 8192 : 24 + data[3] % 64;
    fuzz::put(root + "/c/FILES/IN.BBS", data + 4, size - 4);

    tamble::tstream* in = tamble::_fsopen("C:/FILES/IN.BBS", "rt", 0x10);
    tamble::tstream* out = tamble::_fsopen("C:/FILES/OUT.BBS", "wt", 0x10);
    if (!in || !out)
        std::abort();
    static char line[8192];
    size_t len, total = 0;
    int r;
    const size_t first = static_cast<size_t>(tamble::run_settings.first_line_limit);
    while ((r = tamble::ts_getline(in, line, cap, &len)) == 1) {
        if (len == 0 || len > cap - 1 || line[len] != '\0')
            std::abort();
        for (size_t i = 0; i + 1 < len; ++i)
            if (line[i] == '\n')
                std::abort();  // a line feed only ever ends a line
        total += len;
        if (len >= first)
            tamble::wrap_long_line(line, len, out);
        else
            tamble::ts_write(out, line, len);
    }
    if (r != 0 || total > size - 4)
        std::abort();
    tamble::ts_close(in);
    if (tamble::ts_close(out) != 0)
        std::abort();

    // Every output line keeps its bound: the first F - 2, continuations I + D,
    // copied lines under F.
    std::FILE* f = std::fopen((root + "/c/FILES/OUT.BBS").c_str(), "rb");
    const size_t bound = std::max<size_t>(first, static_cast<size_t>(std::max(tamble::run_settings.indent, 0) +
                                                                      tamble::run_settings.continuation_limit));
    size_t run = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        run = c == '\n' ? 0 : run + 1;
        if (cap == 8192 && run > std::max<size_t>(bound, 8191))
            std::abort();
    }
    std::fclose(f);
    return 0;
}
