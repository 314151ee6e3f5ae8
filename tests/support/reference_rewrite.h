// The rewrite of one list, written as plainly as its rules read: the file
// decoded one byte at a time, split into text lines, each line copied or
// wrapped one character at a time, and encoded again. The program's
// block-wise loop must give the same bytes for every input.
#pragma once

#include <string>

namespace tamble_test {

struct rewrite_settings {
    int first = 255;
    int cont = 48;
    int indent = 31;
    int keep = 0;
};

std::string reference_rewrite(const std::string& file, const rewrite_settings& s);

}  // namespace tamble_test
