// Random lists for the tests that hold the program against the plain
// reference rewrite: every kind of line end, Ctrl-Z, runs of spaces, words
// longer than a window, lines longer than the line buffer, ASCII, UTF-8 and
// code page 437 lines, now and then a binary file. The same seed gives the
// same lists on every machine.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

namespace tamble_test {

struct random_list {
    uint64_t state;
    uint32_t next(uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
    // A word of one of three kinds of text: ASCII with control characters,
    // UTF-8 with characters of two, three and four bytes, or code page 437
    // with its box-drawing and accented bytes.
    std::string word(int kind)
    {
        static const char* const ascii[] = {"a", "b", "c", "K", "L", ".", ",", ";", "\t", "\x1a", "\r"};
        static const char* const utf8[] = {"a", "z", "\xc3\xa4", "\xc3\x9f", "\xe2\x82\xac", "\xe2\x94\x80",
                                           "\xf0\x9f\x98\x80", "\xf0\x9d\x84\x9e"};
        static const char* const cp437[] = {"a", "\x84", "\x94", "\xe1", "\xc4", "\xb3", "\xda", "\xbf", "\xc9\xcd\xbb"};
        std::string w;
        for (uint32_t n = 1 + (next(20) == 0 ? next(9000) : next(12)); n > 0; --n) {
            if (kind == 1)
                w += utf8[next(std::size(utf8))];
            else if (kind == 2)
                w += cp437[next(std::size(cp437))];
            else
                w += ascii[next(std::size(ascii))];
        }
        return w;
    }
    std::string make()
    {
        std::string s;
        for (uint32_t lines = next(40); lines > 0; --lines) {
            uint32_t words = next(4) == 0 ? next(200) : next(12);
            int kind = static_cast<int>(next(3));
            for (uint32_t w = 0; w < words; ++w)
                s += word(kind) + std::string(next(6) == 0 ? 1 + next(4) : 1, ' ');
            const char* ends[] = {"\r\n", "\n", "\r\n", "\r", ""};
            s += ends[next(5)];
        }
        if (next(4) == 0)
            s += '\x1a';
        if (next(30) == 0)
            s.insert(next(static_cast<uint32_t>(s.size()) + 1), 1, '\0');  // now and then a binary file
        return s;
    }
};

}  // namespace tamble_test
