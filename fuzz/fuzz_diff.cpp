// The preview's diff on old and new texts made of lines that end in LF, in
// CR LF, in a lone CR or in nothing at the end, with long runs of equal
// lines and, now and then, more differing lines than the comparison's bound
// on its work: applied by the tests' strict patch to the old text, it must
// give the new one. The first byte chooses how the diff is made (the two
// whole texts, or stretch by stretch as a pass makes it) and whether the
// file is made or removed; the rest, up to a byte 0xFF, builds the old text
// and, after it, the new one.
#include "describe/preview.h"
#include "settings/console.h"
#include "support/apply_diff.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The lines a byte below 0x80 picks; 0x80 and up repeats the last line
// (the byte's low bits times 16 times); a numbered line is unlike any other.
// At most 2500 lines a side: enough to go past the comparison's bound of 2000
// lines removed and added.
std::vector<std::string> lines_of_program(const unsigned char* at, const unsigned char* end)
{
    static const char* const kinds[] = {"A.ZIP a\r\n", "B.ZIP b\n", "C\r", "\r\n", "\n", "D.ZIP  d \r\n", "\x1a\r\n", "E"};
    std::vector<std::string> lines;
    constexpr size_t most = 2500;
    for (unsigned number = 0; at < end && lines.size() < most; ++at) {
        const unsigned char b = *at;
        if (b >= 0x80 && !lines.empty()) {
            for (int i = (b & 0x7f) * 16; i > 0 && lines.size() < most; --i)
                lines.push_back(lines.back());
        } else if (b % 9 == 8) {
            lines.push_back("N" + std::to_string(number++) + (b & 1 ? "\n" : "\r\n"));
        } else {
            lines.push_back(kinds[b % 9 % 8]);
        }
    }
    // Only the last line may lack its line end.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].back() != '\n')
            lines[i] += '\n';
    return lines;
}

std::string joined(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string s;
    for (size_t i = from; i < to && i < lines.size(); ++i)
        s += lines[i];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1)
        return 0;
    tamble::console.colour = false;
    const unsigned char how = data[0];
    const unsigned char* split = data + 1;
    while (split < data + size && *split != 0xff)
        ++split;
    std::vector<std::string> old_lines = lines_of_program(data + 1, split);
    std::vector<std::string> new_lines = lines_of_program(split < data + size ? split + 1 : split, data + size);
    const bool made = (how & 2) != 0, removed = !made && (how & 4) != 0;
    if (made)
        old_lines.clear();
    if (removed)
        new_lines.clear();
    const std::string old_text = joined(old_lines, 0, old_lines.size());
    const std::string new_text = joined(new_lines, 0, new_lines.size());
    if (made && new_text.empty())
        return 0;  // no run makes an empty file

    tamble::line_diff d;
    tamble::diff_begin(d, made ? "" : "C:/FILES/X", removed ? "" : "C:/FILES/X");
    if ((how & 1) == 0 || made || removed) {
        tamble::diff_texts(d, old_text, new_text);
    } else {
        // Stretch by stretch, as a pass shows a list: equal lines where both
        // sides have the same line, else a few old lines and a few new ones.
        size_t i = 0, j = 0;
        for (unsigned step = how >> 3; i < old_lines.size() || j < new_lines.size(); ++step) {
            if (i < old_lines.size() && j < new_lines.size() && old_lines[i] == new_lines[j] &&
                (i + 1 < old_lines.size()) == (j + 1 < new_lines.size())) {
                tamble::diff_stretch(d, old_lines[i], new_lines[j]);
                ++i, ++j;
                continue;
            }
            const size_t take_old = i + 1 < old_lines.size() ? 1 + step % 3 : old_lines.size() - i;
            const size_t take_new = j + 1 < new_lines.size() ? step % 4 : new_lines.size() - j;
            // The last old line goes with the rest of the new text, as the
            // pass ends; only whole lines otherwise.
            const bool last = i + take_old >= old_lines.size();
            const size_t new_to = last ? new_lines.size() : j + take_new;
            tamble::diff_stretch(d, joined(old_lines, i, i + take_old), joined(new_lines, j, new_to));
            i += take_old;
            j = new_to;
        }
    }
    const bool shows = tamble::diff_end(d);
    const std::string diff = tamble::diff_take(d);
    if (shows != (old_text != new_text || removed))
        std::abort();
    tamble_test::file_tree tree;
    if (!made)
        tree["FILES/X"] = old_text;
    std::string why;
    if (!tamble_test::apply_output("Now Processing: C:/FILES/X\n" + diff + "1 of 1 lists would change.\n", tree, why))
        std::abort();
    tamble_test::file_tree expected;
    if (!removed)
        expected["FILES/X"] = new_text;
    if (tree != expected)
        std::abort();
    return 0;
}
