// The preview (/n) against what a run then writes, on the random lists of
// the reference rewrite: the diffs it prints, applied to the old files by
// the test's own strict patch, give exactly the bytes a run writes, list and
// DESCRIPT.ION; and the preview changes nothing in the tree.
#include "describe/pass.h"
#include "describe/replace.h"
#include "settings/console.h"
#include "settings/settings.h"
#include "support/drives_fixture.h"
#include "support/random_list.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace tamble_test {
namespace {

namespace fs = std::filesystem;

// Applies one file's unified diff to its old bytes, strictly: every context
// and removed line must be the old file's, every hunk where its header says
// and as long; false with `why` otherwise.
bool apply_diff(const std::string& old_text, const std::string& diff, std::string& result, std::string& why)
{
    std::vector<std::string> old_lines;
    for (size_t at = 0; at < old_text.size();) {
        size_t end = old_text.find('\n', at);
        end = end == std::string::npos ? old_text.size() : end + 1;
        old_lines.push_back(old_text.substr(at, end - at));
        at = end;
    }
    std::vector<std::string> lines;  // the diff's own lines, without their line feeds
    for (size_t at = 0; at < diff.size();) {
        size_t end = diff.find('\n', at);
        if (end == std::string::npos) {
            why = "the diff ends without a line feed";
            return false;
        }
        lines.push_back(diff.substr(at, end - at));
        at = end + 1;
    }
    result.clear();
    size_t next_old = 0, i = 2;  // past the "---" and "+++" lines
    while (i < lines.size()) {
        long a = 0, b = 1, c = 0, d = 1;
        const std::string& h = lines[i];
        if (std::sscanf(h.c_str(), "@@ -%ld,%ld +%ld,%ld @@", &a, &b, &c, &d) != 4 &&
            !(std::sscanf(h.c_str(), "@@ -%ld +%ld,%ld @@", &a, &c, &d) == 3 && (b = 1)) &&
            !(std::sscanf(h.c_str(), "@@ -%ld,%ld +%ld @@", &a, &b, &c) == 3 && (d = 1)) &&
            !(std::sscanf(h.c_str(), "@@ -%ld +%ld @@", &a, &c) == 2 && (b = 1) && (d = 1))) {
            why = "no hunk header: " + h;
            return false;
        }
        const size_t first = static_cast<size_t>(b == 0 ? a : a - 1);
        if (first < next_old || first > old_lines.size()) {
            why = "a hunk out of place: " + h;
            return false;
        }
        for (; next_old < first; ++next_old)
            result += old_lines[next_old];
        long seen_old = 0, seen_new = 0;
        for (++i; i < lines.size() && lines[i].rfind("@@ ", 0) != 0; ++i) {
            const std::string& l = lines[i];
            if (l.empty()) {
                why = "an empty line in a hunk";
                return false;
            }
            const bool ended = !(i + 1 < lines.size() && lines[i + 1] == "\\ No newline at end of file");
            const std::string text = l.substr(1) + (ended ? "\n" : "");
            if (l[0] == ' ' || l[0] == '-') {
                if (next_old >= old_lines.size() || old_lines[next_old] != text) {
                    why = "a line that is not the old file's: " + l;
                    return false;
                }
                ++next_old;
                ++seen_old;
            }
            if (l[0] == ' ' || l[0] == '+') {
                result += text;
                ++seen_new;
            }
            if (l[0] != ' ' && l[0] != '-' && l[0] != '+') {
                why = "a line of no kind: " + l;
                return false;
            }
            if (!ended)
                ++i;
        }
        if (seen_old != b || seen_new != d) {
            why = "a hunk whose header does not count its lines: " + h;
            return false;
        }
    }
    for (; next_old < old_lines.size(); ++next_old)
        result += old_lines[next_old];
    return true;
}

// The diffs of a preview's output, by the file each names ("+++" side, or
// the "---" side for a file that would be removed).
std::map<std::string, std::string> diffs_in(const std::string& out)
{
    std::map<std::string, std::string> diffs;
    std::string name;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.rfind("--- ", 0) == 0 && out.compare(end, 4, "+++ ") == 0) {
            const size_t next_end = out.find('\n', end);
            const std::string plus = out.substr(end + 4, next_end - end - 4);
            name = plus == "/dev/null" ? line.substr(4, line.size() - 5) : plus;
        }
        if (!name.empty() && line.rfind("Now Processing:", 0) != 0)
            diffs[name] += line;
        at = end;
    }
    return diffs;
}

std::string tree_state(const std::string& dir)
{
    std::string s;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        struct stat st {};
        lstat(n.c_str(), &st);
        s += n + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_nsec) + " " + read_file(n) + "\n";
    }
    return s;
}

class Preview : public drives_fixture {};

TEST_F(Preview, ItsDiffAppliedGivesWhatARunWrites)
{
    make_dirs(host('C', "FILES"));
    const std::string dir = host('C', "FILES");
    const bool colour = tamble::console.colour;
    tamble::console.colour = false;
    random_list r{20261217};
    int changed = 0;
    for (int round = 0; round < 200; ++round) {
        for (auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
        tamble::settings s;
        s.first_line_limit = 20 + static_cast<int>(r.next(300));
        s.continuation_limit = 20 + static_cast<int>(r.next(r.next(8) == 0 ? 9000 : 80));
        s.indent = static_cast<int>(r.next(60)) - 5;
        s.keep_count = r.next(5) == 0 ? static_cast<int>(r.next(4)) : 0;
        s.create_4dos = r.next(2);
        s.only_4dos = s.create_4dos && r.next(4) == 0;
        s.make_backups = r.next(3) == 0;
        const std::string list = r.make();
        SCOPED_TRACE(testing::Message() << "round " << round << " /f" << s.first_line_limit << " /d"
                                        << s.continuation_limit << " /i" << s.indent << " /k" << s.keep_count
                                        << (s.create_4dos ? (s.only_4dos ? " /4!" : " /4") : "")
                                        << (s.make_backups ? " /b" : ""));
        write_file(dir + "/FILES.BBS", list);
        // Files that some lines name, and now and then an old DESCRIPT.ION.
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find('\n', at);
            end = end == std::string::npos ? list.size() : end + 1;
            const std::string word = list.substr(at, list.find(' ', at) - at);
            if (list.find(' ', at) < end && !word.empty() && word.find_first_of("/\\:\r\n\t\x1a") == std::string::npos &&
                word.find('\0') == std::string::npos && word.size() < 100 && r.next(2) == 0 && word != "." &&
                word != "..")
                write_file(dir + "/" + word, "");
            at = end;
        }
        if (r.next(2) == 0)
            write_file(dir + "/DESCRIPT.ION", r.make().substr(0, 2000));
        const std::string before = tree_state(dir);
        const std::string old_descript = fs::exists(dir + "/DESCRIPT.ION") ? read_file(dir + "/DESCRIPT.ION") : "";

        tamble::run_settings = s;
        tamble::run_settings.preview = 1;
        tamble::forget_backups_made();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tamble::process_description_file("C:/FILES/", "C:/FILES/FILES.BBS");
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(tree_state(dir), before) << "the preview wrote";

        tamble::run_settings = s;
        tamble::forget_backups_made();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tamble::process_description_file("C:/FILES/", "C:/FILES/FILES.BBS");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), err) << "a run names what its preview named";

        std::map<std::string, std::string> diffs = diffs_in(out);
        std::string result, why;
        ASSERT_TRUE(apply_diff(list, diffs["C:/FILES/FILES.BBS"], result, why)) << why << "\n" << out;
        ASSERT_EQ(result, read_file(dir + "/FILES.BBS"));
        changed += result != list ? 1 : 0;
        for (const char* name : {"C:/FILES/DESCRIPT.ION", "C:/FILES/Descript.Ion"}) {
            if (diffs.count(name) == 0)
                continue;
            ASSERT_TRUE(apply_diff(old_descript, diffs[name], result, why)) << why << "\n" << out;
            const std::string now = fs::exists(dir + "/Descript.Ion") ? read_file(dir + "/Descript.Ion")
                                    : fs::exists(dir + "/DESCRIPT.ION") ? read_file(dir + "/DESCRIPT.ION")
                                                                        : "";
            ASSERT_EQ(result, now);
        }
    }
    EXPECT_GT(changed, 100);
    tamble::console.colour = colour;
    tamble::run_settings = tamble::settings{};
}

}  // namespace
}  // namespace tamble_test
