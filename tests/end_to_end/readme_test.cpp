// The README's examples of runs, run on a copy of the sample tree with drive
// C: mapped to it: what a reader is shown is what the program prints.
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace tamble_test {
namespace {

struct example {
    std::vector<std::string> args;   // after "tamble"
    std::vector<std::string> shown;  // the lines shown below the command
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Every indented block of the README whose first line is "$ tamble ...": the
// command, and the lines below it to the end of the block (an empty line
// belongs to the block when an indented one follows it).
std::vector<example> examples_in(const std::string& readme)
{
    const std::string prompt = "    $ tamble ", indent = "    ";
    const std::vector<std::string> lines = lines_of(readme);
    std::vector<example> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prompt, 0) != 0)
            continue;
        example e;
        std::istringstream words(lines[i].substr(prompt.size()));
        for (std::string word; words >> word;)
            e.args.push_back(word);
        for (++i; i < lines.size(); ++i) {
            if (lines[i].rfind(indent, 0) == 0)
                e.shown.push_back(lines[i].substr(indent.size()));
            else if (lines[i].empty() && i + 1 < lines.size() && lines[i + 1].rfind(indent, 0) == 0)
                e.shown.push_back("");
            else
                break;
        }
        found.push_back(e);
    }
    return found;
}

TEST(Readme, ExamplesShowWhatTheProgramPrints)
{
    const std::string source = TAMBLE_SOURCE_DIR;
    const std::vector<example> examples = examples_in(read_file(source + "/README.md"));
    bool preview_shown = false;
    for (const example& e : examples) {
        SCOPED_TRACE(testing::PrintToString(e.args));
        preview_shown |= !e.args.empty() && e.args[0] == "/n";
        temp_dir tmp;
        std::filesystem::copy(source + "/examples/bbs", tmp.path, std::filesystem::copy_options::recursive);
        run_result r = run_tamble(e.args, {"TAMBLE_DRIVES=C=" + tmp.path, "NO_COLOR=1"}, tmp.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The lists end their lines in CR LF, which the README does not show.
        std::vector<std::string> printed = lines_of(r.out);
        for (std::string& line : printed)
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        // "..." stands for what comes before the next line shown: the banner
        // and the settings.
        std::vector<std::string> shown = e.shown;
        if (!shown.empty() && shown[0] == "...") {
            shown.erase(shown.begin());
            auto next = std::find(printed.begin(), printed.end(), shown.empty() ? "" : shown[0]);
            ASSERT_NE(next, printed.end());
            printed.erase(printed.begin(), next);
        }
        EXPECT_EQ(joined(printed), joined(shown));
    }
    EXPECT_TRUE(preview_shown) << "the README shows no run of /n";
}

}  // namespace
}  // namespace tamble_test
