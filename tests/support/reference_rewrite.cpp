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

// Whether a line is UTF-8 holding a character of more than one byte, by the
// table of well-formed byte sequences: first byte, then the range of the
// second, then 0x80-0xBF for every further byte.
bool utf8_line(const std::string& s)
{
    struct form {
        unsigned char first_lo, first_hi, second_lo, second_hi;
        size_t length;
    };
    const form forms[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
                          {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                          {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    bool wide = false;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const form* f = nullptr;
        for (const form& x : forms)
            if (c >= x.first_lo && c <= x.first_hi)
                f = &x;
        if (f == nullptr || i + f->length > s.size())
            return false;
        unsigned char second = static_cast<unsigned char>(s[i + 1]);
        if (second < f->second_lo || second > f->second_hi)
            return false;
        for (size_t k = 2; k < f->length; ++k) {
            unsigned char more = static_cast<unsigned char>(s[i + k]);
            if (more < 0x80 || more > 0xBF)
                return false;
        }
        wide = true;
        i += f->length;
    }
    return wide;
}

// A hard break after `width` characters of `s`; in a UTF-8 line, before
// the character it would otherwise cut.
size_t hard_break(const std::string& s, size_t width, bool utf8)
{
    while (utf8 && width > 0 && (static_cast<unsigned char>(s[width]) & 0xC0) == 0x80)
        --width;
    return width;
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
    const bool utf8 = utf8_line(line);
    long b = space_at_or_before(line, s.first - 2);
    // A window without a space breaks after its width, consuming nothing.
    size_t piece = b < 0 ? hard_break(line, static_cast<size_t>(s.first - 2), utf8) : static_cast<size_t>(b);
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
        piece = b < 0 ? hard_break(rest, static_cast<size_t>(s.cont), utf8) : static_cast<size_t>(b);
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
    if (file.find('\0') != std::string::npos)
        return file;  // a binary file is left as it is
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
