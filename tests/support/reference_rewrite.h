// The rewrite of one list, written as plainly as its rules read: the file
// decoded one byte at a time, split into text lines, each line copied or
// wrapped one character at a time, and encoded again. The program's
// block-wise loop must give the same bytes for every input.
#pragma once

#include "settings/settings.h"

#include <string>

namespace tamble_test {

struct rewrite_settings {
    int first = tamble::default_first_line_limit;
    int cont = tamble::default_continuation_limit;
    int indent = tamble::default_indent;
    int keep = tamble::default_keep_count;
};

// The list's bytes after a run; a file holding a NUL byte is no list and
// stays as it is.
std::string reference_rewrite(const std::string& file, const rewrite_settings& s);

}  // namespace tamble_test
