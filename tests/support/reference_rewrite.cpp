#include "support/reference_rewrite.h"

#include <vector>

namespace tamble_test {

namespace {

constexpr size_t longest_line = 8191;

// CR LF reads as LF; a Ctrl-Z that is the last byte is not read.
std::string decode(const std::string& file)
{
    std::string text;
    for (size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
            continue;
        if (c == '\x1a' && i + 1 == file.size())
            break;
        text += c;
    }
    return text;
}

std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        line += c;
        if (c == '\n' || line.size() == longest_line) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The nearest space at or before `from`, or -1.
long space_at_or_before(const std::string& s, long from)
{
    while (from >= 0 && s[static_cast<size_t>(from)] != ' ')
        --from;
    return from;
}

void wrap(const std::string& line, const rewrite_settings& s, std::string& out)
{
    const std::string indent(static_cast<size_t>(s.indent > 0 ? s.indent : 0), ' ');
    long b = space_at_or_before(line, s.first - 2);
    // A window without a space breaks after exactly its width, consuming nothing.
    size_t piece = b < 0 ? static_cast<size_t>(s.first - 2) : static_cast<size_t>(b);
    out += line.substr(0, piece) + "\n";
    std::string rest = line.substr(b < 0 ? piece : piece + 1);
    for (;;) {
        if (rest.size() <= static_cast<size_t>(s.cont)) {
            if (!rest.empty() && rest.back() == '\n')
                rest.pop_back();
            out += indent + rest + "\n";
            return;
        }
        b = space_at_or_before(rest, s.cont);
        piece = b < 0 ? static_cast<size_t>(s.cont) : static_cast<size_t>(b);
        out += indent + rest.substr(0, piece) + "\n";
        rest = rest.substr(b < 0 ? piece : piece + 1);
    }
}

std::string encode(const std::string& text)
{
    std::string file;
    for (char c : text) {
        if (c == '\n')
            file += '\r';
        file += c;
    }
    return file;
}

}  // namespace

std::string reference_rewrite(const std::string& file, const rewrite_settings& s)
{
    std::string out;
    long kept = 0;
    for (const std::string& line : text_lines(decode(file))) {
        bool keep = kept < s.keep;
        if (keep)
            ++kept;
        if (keep || line.size() < static_cast<size_t>(s.first))
            out += line;
        else
            wrap(line, s, out);
    }
    return encode(out);
}

}  // namespace tamble_test
