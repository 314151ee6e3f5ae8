#include "describe/wrap.h"

#include "pathsvc/files/stream.h"
#include "settings/settings.h"

#include <cstdint>
#include <cstring>

namespace tamble {

namespace {

// The last space among the first `width` characters of `text`, or null.
const char* last_space(const char* text, size_t width)
{
    return static_cast<const char*>(memrchr(text, ' ', width));
}

bool continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first byte above 0x7F at or after `i`, looked for eight bytes at a
// time; `n` when there is none.
size_t next_high_byte(const unsigned char* text, size_t i, size_t n)
{
    constexpr uint64_t high_bits = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if ((word & high_bits) != 0)
            break;
    }
    while (i < n && text[i] < 0x80)
        ++i;
    return i;
}

// Whether `text` is valid UTF-8 that holds at least one character of more
// than one byte. Only such a line is known to be UTF-8: a code page 437 list
// (its box-drawing pairs included) is never valid UTF-8 as a whole, or holds
// no byte above 0x7F.
bool multibyte_utf8(const unsigned char* text, size_t n)
{
    bool multibyte = false;
    for (size_t i = next_high_byte(text, 0, n); i < n; i = next_high_byte(text, i, n)) {
        unsigned char c = text[i];
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if (!continuation_byte(text[i + k]))
                return false;
        unsigned char second = text[i + 1];
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        multibyte = true;
        i += len;
    }
    return multibyte;
}

// A hard break after `piece` characters of `text`, moved back to the start
// of the character it would cut when the line is UTF-8. Only a break before
// a byte that continues a UTF-8 character can cut one: what the line is, is
// asked there alone, once a line.
struct hard_breaks {
    const char* line;
    size_t length;
    int utf8 = -1;  // not asked yet

    size_t at(const char* text, size_t piece)
    {
        if (!continuation_byte(static_cast<unsigned char>(text[piece])))
            return piece;
        if (utf8 < 0)
            utf8 = multibyte_utf8(reinterpret_cast<const unsigned char*>(line), length) ? 1 : 0;
        if (utf8 == 1)
            while (piece > 0 && continuation_byte(static_cast<unsigned char>(text[piece])))
                --piece;
        return piece;
    }
};

}  // namespace

int wrap_long_line(const char* line, size_t length, tstream* out)
{
    const size_t first = static_cast<size_t>(run_settings.first_line_limit);
    const size_t cont = static_cast<size_t>(run_settings.continuation_limit);
    const long long indent = run_settings.indent > 0 ? run_settings.indent : 0;
    hard_breaks hard{line, length};

    // The first line: the last space at or before index F - 2 ends it. A
    // window without a space breaks hard after at most its width, consuming
    // nothing.
    const char* b = last_space(line, first - 1);
    size_t piece = b != nullptr ? static_cast<size_t>(b - line) : hard.at(line, first - 2);
    if (ts_write_line(out, 0, line, piece) != 0)
        return -1;
    const char* rest = line + piece + (b != nullptr ? 1 : 0);
    size_t n = length - static_cast<size_t>(rest - line);

    // Continuations: while the rest, its line feed counted, is longer than D,
    // the last space at or before index D ends a piece.
    while (n > cont) {
        b = last_space(rest, cont + 1);
        piece = b != nullptr ? static_cast<size_t>(b - rest) : hard.at(rest, cont);
        if (ts_write_line(out, indent, rest, piece) != 0)
            return -1;
        size_t used = piece + (b != nullptr ? 1 : 0);
        rest += used;
        n -= used;
    }
    // The last piece: the rest without its line feed.
    return ts_write_line(out, indent, rest, n > 0 && rest[n - 1] == '\n' ? n - 1 : n);
}

}  // namespace tamble
