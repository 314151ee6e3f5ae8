/*
 * Runs the option scanner over small command lines and checks the letters, arguments and final
 * index it gives, then checks how option numbers are read. The scanner keeps its place in globals,
 * so a new scan has to begin by setting optind to 0. The scan helper does this for each row, using
 * the option letters of the real program.
 */
#include "run/options.h"
#include "run/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamble {
namespace {

// One row of the table. results and args both have an entry for each call, including the last one
// that gives -1 or '?'.
struct scan_case {
    std::vector<std::string> elements;
    std::string results;         // letters returned in order; '.' stands for -1
    std::vector<const char*> args;  // optarg after each call (null: none)
    int optind_after_end;        // -1: the run ends at the '?'
};

// Runs the scanner the way the run driver configures it, stopping at -1 or '?'.
void scan(const scan_case& c)
{
    std::vector<std::string> storage = {"tamble"};
    storage.insert(storage.end(), c.elements.begin(), c.elements.end());
    std::vector<char*> argv;
    // argv points into the strings of storage, so storage must be complete first: growing it later
    // could move them.
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    optswchar = "/-";
    optind = 0;
    std::string got;
    std::vector<std::string> args;
    for (;;) {
        int r = getopt(static_cast<int>(storage.size()), argv.data(), option_letters());
        got += r == -1 ? '.' : static_cast<char>(r);
        args.push_back(optarg ? optarg : "<none>");
        if (r == -1 || r == '?')
            break;
    }
    SCOPED_TRACE(testing::PrintToString(c.elements));
    EXPECT_EQ(got, c.results);
    // Must stop here on a mismatch, because the loop below indexes c.args by the number of calls
    // made.
    ASSERT_EQ(args.size(), c.args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(args[i], c.args[i] ? c.args[i] : "<none>") << "call " << i;
    }
    if (c.optind_after_end >= 0) {
        EXPECT_EQ(optind, c.optind_after_end);
    }
    // Once finished, the scanner keeps answering -1.
    if (got.back() == '.') {
        EXPECT_EQ(getopt(static_cast<int>(storage.size()), argv.data(), option_letters()), -1);
    }
}

TEST(OptionScanner, ScansEveryKindOfElement)
{
    const char* no = nullptr;
    // The letter i needs an argument: the rest of its element or else the next element, even "/s"
    // or "--". The letter 4 takes one only from its own element, so "/4" "!" stops at index 2 with
    // none. "--" and "//" end the scan and are stepped over, while a lone "/" is left as the first
    // operand.
    const scan_case cases[] = {
        {{}, ".", {no}, 1},
        {{"/b", "/s"}, "bs.", {no, no, no}, 3},
        {{"-b", "-s"}, "bs.", {no, no, no}, 3},
        {{"/bs"}, "bs.", {no, no, no}, 2},
        {{"/b-s"}, "b?", {no, no}, -1},
        {{"/b/s"}, "b?", {no, no}, -1},
        {{"/B"}, "?", {no}, -1},
        {{"/i10"}, "i.", {"10", no}, 2},
        {{"/i", "10"}, "i.", {"10", no}, 3},
        {{"/i", "/s"}, "i.", {"/s", no}, 3},
        {{"/i10/s"}, "i.", {"10/s", no}, 2},
        {{"/i"}, "?", {no}, -1},
        {{"/4!"}, "4.", {"!", no}, 2},
        {{"/4", "!"}, "4.", {no, no}, 2},
        {{"/4bs"}, "4.", {"bs", no}, 2},
        {{"/s", "C:\\FILES"}, "s.", {no, no}, 2},
        {{"C:\\FILES", "/s"}, ".", {no}, 1},
        {{"--", "/s"}, ".", {no}, 2},
        {{"//", "/s"}, ".", {no}, 2},
        {{"/"}, ".", {no}, 1},
        {{"-/"}, "?", {no}, -1},
        {{"/-"}, "?", {no}, -1},
        {{"/:"}, "?", {no}, -1},
        {{""}, ".", {no}, 1},
        {{"/i", "--"}, "i.", {"--", no}, 3},
        {{"/4", "/b"}, "4b.", {no, no, no}, 3},
        {{"/?"}, "?", {no}, -1},
    };
    for (const auto& c : cases)
        scan(c);
}

TEST(OptionScanner, SettingOptindToZeroRestarts)
{
    std::string a0 = "tamble", a1 = "/b";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    optind = 0;
    EXPECT_EQ(getopt(2, argv, "b"), 'b');
    EXPECT_EQ(getopt(2, argv, "b"), -1);
    // Without this the finished scan would go on answering -1.
    optind = 0;
    EXPECT_EQ(getopt(2, argv, "b"), 'b');
}

TEST(OptionNumber, WrapsAt32Bits)
{
    // 4294967301 is 2^32 + 5, so 5 remains after wrapping. Leading blanks and a sign are accepted,
    // reading stops at the first character that is no digit, and text without a leading number
    // gives 0.
    EXPECT_EQ(option_number("4294967301"), 5);
    EXPECT_EQ(option_number("-4294967301"), -5);
    EXPECT_EQ(option_number(" \t+7x"), 7);
    EXPECT_EQ(option_number("x7"), 0);
    EXPECT_EQ(option_number("-"), 0);
}

}  // namespace
}  // namespace tamble
