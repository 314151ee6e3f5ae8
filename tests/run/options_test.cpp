// The option table against what a reader is told: the usage text is made
// from it; the README's table and synopsis and the manual page's options and
// synopsis are written by hand, and must name the same options.
#include "run/options.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace tamble {
namespace {

std::string source_file(const char* name)
{
    std::ifstream in(std::string(TAMBLE_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each option as a reader sees it: "/x" and, for one that takes an
// argument, what stands for it ("#" for a number).
std::string table_as_written(const char* number, const char* text)
{
    std::string out;
    for (const option_row& row : option_rows()) {
        out += '/';
        out += row.letter;
        if (row.argument == takes::number)
            out += number;
        else if (row.argument == takes::text)
            out += text;
        out += ' ';
    }
    return out;
}

// Every match of `pattern`'s first group, in order, each followed by a blank.
std::string all_of(const std::string& text, const std::regex& pattern)
{
    std::string out;
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
        out += (*m)[1].str() + (*m)[2].str() + " ";
    return out;
}

// The letters of a synopsis, sorted: its order is the reader's.
std::string letters_of(std::string synopsis)
{
    std::string letters;
    for (size_t at = synopsis.find('/'); at != std::string::npos; at = synopsis.find('/', at + 1))
        letters += synopsis[at + 1];
    std::sort(letters.begin(), letters.end());
    return letters;
}

std::string table_letters()
{
    std::string letters;
    for (const option_row& row : option_rows())
        letters += row.letter;
    std::sort(letters.begin(), letters.end());
    return letters;
}

TEST(Options, ReadmeNamesEachOptionOfTheTable)
{
    const std::string readme = source_file("README.md");
    EXPECT_EQ(all_of(readme, std::regex(R"(\n\| (/\S)(#|P)? +\|)")), table_as_written("#", "P"));
    std::smatch synopsis;
    ASSERT_TRUE(std::regex_search(readme, synopsis, std::regex(R"(\n    tamble \[([^\]]*)\])")));
    EXPECT_EQ(letters_of(synopsis[1].str()), table_letters());
}

TEST(Options, ManualPageNamesEachOptionOfTheTable)
{
    const std::string page = source_file("tamble.1");
    const std::string options = page.substr(page.find(".SH OPTIONS"));
    EXPECT_EQ(all_of(options.substr(0, options.find("\n.SH", 1)), std::regex(R"(\n\.TP\n\.BI? (/\S)(?: (#|path))?\n)")),
              table_as_written("#", "path"));
    std::smatch synopsis;
    ASSERT_TRUE(std::regex_search(page, synopsis, std::regex(R"(\.SH SYNOPSIS\n\.B tamble\n\[(.*)\]\n)")));
    std::string plain = std::regex_replace(synopsis[1].str(), std::regex(R"(\\f[BRI])"), "");
    EXPECT_EQ(letters_of(plain), table_letters());
}

}  // namespace
}  // namespace tamble
