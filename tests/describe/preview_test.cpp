// The preview (/n) against what a run then writes: on the random lists of
// the reference rewrite, and on random trees of several folders whose lists
// are passed over in a run's order (a list named twice, two lists of one
// folder with /4, names with spaces and code page 437 bytes, lists named in
// a case other than on disk, DESCRIPT.IONs in other cases and empty), the
// whole output, applied to the old files by the tests' own strict patch, by
// git apply and by GNU patch, gives exactly what a run leaves; the preview
// changes nothing, names what the run names, and takes no lock or lease.
// The diff's headers and names as GNU diff and git write them.
#include "describe/pass.h"
#include "describe/preview.h"
#include "describe/replace.h"
#include "pathsvc/door/host.h"
#include "settings/console.h"
#include "settings/settings.h"
#include "support/apply_diff.h"
#include "support/drives_fixture.h"
#include "support/tree_checks.h"
#include "support/random_list.h"
#include "walk/areawalk.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tamble_test {
namespace {

namespace fs = std::filesystem;


class Preview : public drives_fixture {
protected:
    void SetUp() override
    {
        drives_fixture::SetUp();
        colour = tamble::console.colour;
        tamble::console.colour = false;
    }
    void TearDown() override
    {
        tamble::console.colour = colour;
        tamble::run_settings = tamble::settings{};
        drives_fixture::TearDown();
    }
    struct output {
        std::string out, err;
    };
    // One run, preview or not, over the lists in the order given: each a
    // directory prefix and the path the walk hands the pass.
    output run(const tamble::settings& s, bool preview, const std::vector<std::pair<std::string, std::string>>& lists)
    {
        tamble::run_settings = s;
        tamble::run_settings.preview = preview ? 1 : 0;
        tamble::forget_backups_made();
        tamble::forget_preview();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (const auto& [prefix, path] : lists)
            tamble::process_description_file(prefix.c_str(), path.c_str());
        tamble::preview_show_held();
        output o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        tamble::run_settings = tamble::settings{};
        return o;
    }
    bool colour = false;
};

// What a run leaves, but the backups it makes, which the preview does not
// show: as they were before.
file_tree without_new_backups(file_tree after, const file_tree& before)
{
    for (auto it = after.begin(); it != after.end();) {
        const std::string& name = it->first;
        const bool backup = name.size() > 4 && (name.substr(name.size() - 4) == ".Bak");
        if (backup && before.count(name) == 0)
            it = after.erase(it);
        else if (backup)
            (it->second = before.at(name), ++it);
        else
            ++it;
    }
    return after;
}

// Where two trees differ, by name, for a message that fits a screen.
std::string difference(const file_tree& got, const file_tree& expected)
{
    std::string s;
    for (const auto& [name, bytes] : got)
        if (expected.count(name) == 0)
            s += "  not expected: " + name + "\n";
        else if (expected.at(name) != bytes)
            s += "  differs: " + name + " (" + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(expected.at(name).size()) + ")\n";
    for (const auto& [name, bytes] : expected)
        if (got.count(name) == 0)
            s += "  missing: " + name + "\n";
    return s;
}

// Applies a preview's whole output to a copy of the old tree by the tests'
// own strict patch, git apply -p1 and patch -p1 --binary, each run in the
// folder of drive C:, and holds each result to what the run left.
void expect_output_applies(const std::string& out, const file_tree& before, const file_tree& expected,
                           const std::string& scratch, bool by_tools = true)
{
    file_tree patched = before;
    std::string why;
    ASSERT_TRUE(apply_output(out, patched, why)) << why << "\n" << out.substr(0, 3000);
    if (!(patched == expected)) { write_file("/tmp/q32/dbg.out", out); for (auto& [k,v] : expected) if (k.find("FILES.BBS") != std::string::npos) { write_file("/tmp/q32/dbg.exp", v); write_file("/tmp/q32/dbg.got", patched[k]); write_file("/tmp/q32/dbg.old", before.at(k)); } }
    ASSERT_TRUE(patched == expected) << difference(patched, expected) << out.substr(0, 3000);
    const std::string diff = scratch + "/preview.out";
    write_file(diff, out);
    for (const char* tool : {"git", "patch"}) {
        if (!by_tools || !tool_present(tool) || out.find("\ndiff --git ") == std::string::npos)
            continue;
        const std::string drive = scratch + "/" + tool;
        write_tree(drive, before);
        const tool_result r = tool == std::string("git") ? run_tool({"git", "apply", "-p1", diff}, drive, "/dev/null")
                                                           : run_tool({"patch", "-p1", "--binary", "--force"}, drive, diff);
        ASSERT_EQ(r.status, 0) << tool << ": " << r.said << "\n" << out;
        EXPECT_EQ(r.said.find("Hunk #"), std::string::npos) << tool << ": " << r.said;  // fuzz, an offset, a failure
        if (!(tree_of(drive) == expected)) write_file("/tmp/q32/tool.out", out);
        ASSERT_TRUE(tree_of(drive) == expected) << tool << ": " << r.said << "\n" << difference(tree_of(drive), expected);
    }
}

TEST_F(Preview, ItsDiffAppliedGivesWhatARunWrites)
{
    make_dirs(host('C', "FILES"));
    const std::string dir = host('C', "FILES");
    temp_dir scratch;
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
        const std::string before_state = tree_state(dir);
        const file_tree before = tree_of(host('C', ""));

        const std::vector<std::pair<std::string, std::string>> lists = {{"C:/FILES/", "C:/FILES/FILES.BBS"}};
        const output preview = run(s, true, lists);
        ASSERT_EQ(tree_state(dir), before_state) << "the preview wrote";
        const output real = run(s, false, lists);
        EXPECT_EQ(real.err, preview.err) << "a run names what its preview named";
        const file_tree after = tree_of(host('C', ""));
        changed += after.at("FILES/FILES.BBS") != list ? 1 : 0;
        expect_output_applies(preview.out, before, without_new_backups(after, before), scratch.path, round % 10 == 0);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(changed, 100);
}

// Random trees passed over in a run's order: the output composes, each diff
// made against what the passes before it would have left.
TEST_F(Preview, ItsWholeOutputAppliedGivesWhatARunLeavesOnRandomTrees)
{
    temp_dir scratch;
    random_list r{20261218};
    const char* const folders[] = {"FILES", "NEW UPLOADS", "Uploads \xe9t\xe9", "Q\"UOTE"};
    const char* const lists_named[] = {"FILES.BBS", "UPLOAD.BBS"};
    const char* const descripts[] = {"DESCRIPT.ION", "descript.ion", "Descript.Ion"};
    int composed = 0;
    struct {
        int made = 0, emptied = 0, refused = 0;
    } shown;
    for (int round = 0; round < 150; ++round) {
        fs::remove_all(host('C', ""));
        make_dirs(host('C', ""));
        tamble::settings s;
        // Now and then settings under which a second pass changes a list again.
        const bool unsettled = r.next(3) == 0;
        s.first_line_limit = unsettled ? 40 : 20 + static_cast<int>(r.next(200));
        s.continuation_limit = unsettled ? 40 : 20 + static_cast<int>(r.next(60));
        s.indent = unsettled ? 8 : static_cast<int>(r.next(30));
        s.create_4dos = r.next(4) != 0;
        s.only_4dos = s.create_4dos && r.next(6) == 0;
        s.make_backups = r.next(4) == 0;
        std::vector<std::pair<std::string, std::string>> order;
        for (const char* folder : folders) {
            if (r.next(2) == 0)
                continue;
            const std::string dir = host('C', folder);
            make_dirs(dir);
            for (const char* name : lists_named) {
                if (name != lists_named[0] && r.next(2) == 0)
                    continue;
                std::string list = r.make().substr(0, 3000);
                list.erase(std::remove(list.begin(), list.end(), '\0'), list.end());
                if (unsettled)
                    list += "W.ZIP " + std::string(60, 'w') + " w\r\n";
                write_file(dir + "/" + name, list);
                for (size_t at = 0; at < list.size();) {
                    size_t end = list.find('\n', at);
                    end = end == std::string::npos ? list.size() : end + 1;
                    const std::string word = list.substr(at, list.find(' ', at) - at);
                    if (list.find(' ', at) < end && !word.empty() &&
                        word.find_first_of("/\\:\r\n\t\x1a") == std::string::npos && word.size() < 100 &&
                        r.next(2) == 0 && word != "." && word != ".." && !exists(dir + "/" + word))
                        write_file(dir + "/" + word, "");
                    at = end;
                }
                // The walk hands the pass the name as the area file has it,
                // in any case.
                std::string path = std::string("C:/") + folder + "/" + name;
                if (r.next(3) == 0)
                    std::transform(path.begin(), path.end(), path.begin(), [](char c) {
                        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                    });
                order.emplace_back(std::string("C:/") + folder + "/", path);
            }
            for (const char* descript : descripts)
                if (r.next(3) == 0)
                    write_file(dir + "/" + descript, r.next(3) == 0 ? std::string() : r.make().substr(0, 300));
            // Now and then what the run refuses: a work name or a
            // DESCRIPT.ION taken by a directory, a read-only list.
            if (r.next(6) == 0) {
                const char* in_the_way[] = {"Tamble.$$$", "Tamble.$$D", "Tamble.$$L", "Tamble.$$B", "dEsCrIpT.iOn"};
                const uint32_t which = r.next(std::size(in_the_way) + 1);
                if (which < std::size(in_the_way))
                    make_dirs(dir + "/" + in_the_way[which]);
                else
                    chmod((dir + "/FILES.BBS").c_str(), 0444);
            }
        }
        // A list named again, later in the run.
        if (!order.empty() && r.next(2) == 0) {
            order.push_back(order[r.next(static_cast<uint32_t>(order.size()))]);
            ++composed;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " /f" << s.first_line_limit << " /d"
                                        << s.continuation_limit << " /i" << s.indent
                                        << (s.create_4dos ? (s.only_4dos ? " /4!" : " /4") : "")
                                        << (s.make_backups ? " /b" : "") << ", " << order.size() << " passes");
        const std::string before_state = tree_state(host('C', ""));
        const file_tree before = tree_of(host('C', ""));
        const output preview = run(s, true, order);
        ASSERT_EQ(tree_state(host('C', "")), before_state) << "the preview wrote";
        const output real = run(s, false, order);
        EXPECT_EQ(real.err, preview.err) << "a run names what its preview named";
        shown.made += preview.out.find("/Descript.Ion\"\nnew file mode") != std::string::npos ||
                         preview.out.find("/Descript.Ion\nnew file mode") != std::string::npos;
        shown.emptied += preview.out.find("index e69de29..0000000") != std::string::npos;
        shown.refused += !preview.err.empty();
        expect_output_applies(preview.out, before, without_new_backups(tree_of(host('C', "")), before), scratch.path,
                              round % 3 == 0);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(composed, 30);
    EXPECT_GT(shown.made, 10);
    EXPECT_GT(shown.emptied, 5);
    EXPECT_GT(shown.refused, 5);
}

// The count line counts each file once, however often a run passes over it.
TEST_F(Preview, CountsEachFileOnce)
{
    write_file(host('C', "FILES/FILES.BBS"), "A.ZIP " + std::string(60, 'a') + " a\r\n");
    write_file(host('C', "FILES/UPLOAD.BBS"), "A.ZIP a\n");
    write_file(host('C', "FILES/A.ZIP"), "");
    write_file(host('C', "FILES/DESCRIPT.ION"), "OLD old\r\n");
    write_file(host('C', "FILES/descript.ion"), "");
    tamble::settings s;
    s.first_line_limit = s.continuation_limit = 40;
    s.indent = 8;
    s.create_4dos = 1;
    tamble::run_settings = s;
    tamble::run_settings.preview = 1;
    tamble::forget_preview();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* list : {"C:/FILES/FILES.BBS", "C:/FILES/UPLOAD.BBS", "C:/FILES/FILES.BBS"})
        tamble::process_description_file("C:/FILES/", list);
    tamble::preview_show_held();
    tamble::print_preview_summary(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "2 of 2 lists and 2 DESCRIPT.IONs would change.\n")
        << out;
}

// No lock, lease or share-mode lock of any kind: not on a list, on
// DESCRIPT.ION, on a backup or on the area file; a run over the same tree
// takes them, so the call log would show them.
TEST_F(Preview, TakesNoLockOrLease)
{
    write_file(host('C', "FILES/FILES.BBS"), "A.ZIP " + std::string(300, 'a') + "\n");
    write_file(host('C', "FILES/A.ZIP"), "");
    write_file(host('C', "FILES/DESCRIPT.ION"), "A.ZIP old\r\n");
    write_file(host('C', "FILES/FILES.Bak"), "older\r\n");
    write_file(host('C', "MAX/AREA.DAT"), area_record(1248, 0, "", "C:\\FILES\\FILES.BBS") +
                                              area_record(1248, 0, "", "C:/files/files.bbs"));
    const std::string before = tree_state(host('C', ""));
    std::string named[2];
    for (bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "preview" : "run");
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        tamble::run_settings.make_backups = 1;
        tamble::run_settings.preview = preview ? 1 : 0;
        tamble::forget_backups_made();
        tamble::forget_preview();
        tamble::host_log_on(true);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(tamble::walk_area_file("C:/MAX/AREA.DAT"));
        tamble::preview_show_held();
        testing::internal::GetCapturedStdout();
        named[preview ? 0 : 1] = testing::internal::GetCapturedStderr();
        std::vector<std::string> log = tamble::host_log_take();
        tamble::host_log_on(false);
        std::vector<std::string> held;
        for (const std::string& call : log)
            if (call.rfind("lock ", 0) == 0 || call.rfind("lease ", 0) == 0)
                held.push_back(call);
        EXPECT_NE(std::find(log.begin(), log.end(), "open " + host('C', "MAX/AREA.DAT")), log.end());
        if (preview) {
            EXPECT_EQ(held, std::vector<std::string>{});
            EXPECT_EQ(tree_state(host('C', "")), before);
        } else {
            EXPECT_FALSE(held.empty()) << "the call log shows no lock of a run";
        }
    }
    EXPECT_EQ(named[0], named[1]);
    tamble::run_settings = tamble::settings{};
}

TEST(PreviewNames, AreQuotedAsGnuDiffQuotesThem)
{
    const std::pair<std::string, std::string> rows[] = {
        {"C:/FILES/FILES.BBS", "C:/FILES/FILES.BBS"},
        {"C:/FILES/NEW UPLOADS/FILES.BBS", "\"C:/FILES/NEW UPLOADS/FILES.BBS\""},
        {"C:/a\tb", "\"C:/a\\tb\""},
        {"C:/q\"q", "\"C:/q\\\"q\""},
        {"C:/b\\s", "\"C:/b\\\\s\""},
        {std::string("C:/\a\b\n\v\f\r"), "\"C:/\\a\\b\\n\\v\\f\\r\""},
        {"C:/\x01\x1b\x1f", "\"C:/\\001\\033\\037\""},
        {"C:/\x7f~", "\"C:/\\177~\""},
        {"C:/h\xe9", "\"C:/h\\351\""},
        {"C:/\xc3\xa4\xff", "\"C:/\\303\\244\\377\""},
    };
    for (const auto& [name, quoted] : rows)
        EXPECT_EQ(tamble::quoted_name(name), quoted);
}

// Each file's diff in git's form: a "diff --git" line first, the mode of a
// file made or removed, the index line of an empty file removed (which has
// no hunk), and a tab after each name of "---" and "+++".
TEST(PreviewDiffs, AreHeadedAsGitWritesThem)
{
    const bool colour = tamble::console.colour;
    tamble::console.colour = false;
    struct row {
        const char* what;
        std::string old_name, new_name, old_text, new_text;
        unsigned mode;
        std::string diff;
    };
    const row rows[] = {
        {"a change", "C:/F/L", "C:/F/L", "a\r\nb\r\n", "a\r\nc\r\n", 0644,
         "diff --git C:/F/L C:/F/L\n--- C:/F/L\t\n+++ C:/F/L\t\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
        {"no change", "C:/F/L", "C:/F/L", "a\n", "a\n", 0644, ""},
        {"a file made", "", "C:/F/Descript.Ion", "", "a\r\n", 0644,
         "diff --git C:/F/Descript.Ion C:/F/Descript.Ion\nnew file mode 100644\n--- /dev/null\t\n"
         "+++ C:/F/Descript.Ion\t\n@@ -0,0 +1 @@\n+a\r\n"},
        {"a file removed", "C:/N U/DESCRIPT.ION", "", "a", "", 0755,
         "diff --git \"C:/N U/DESCRIPT.ION\" \"C:/N U/DESCRIPT.ION\"\ndeleted file mode 100755\n"
         "--- \"C:/N U/DESCRIPT.ION\"\t\n+++ /dev/null\t\n@@ -1 +0,0 @@\n-a\n\\ No newline at end of file\n"},
        {"an empty file removed", "C:/F/DESCRIPT.ION", "", "", "", 0600,
         "diff --git C:/F/DESCRIPT.ION C:/F/DESCRIPT.ION\ndeleted file mode 100644\nindex e69de29..0000000\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tamble::line_diff d;
        tamble::diff_begin(d, r.old_name, r.new_name, r.mode);
        tamble::diff_texts(d, r.old_text, r.new_text);
        EXPECT_EQ(tamble::diff_end(d), !r.diff.empty());
        EXPECT_EQ(tamble::diff_take(d), r.diff);
    }
    tamble::console.colour = colour;
}

}  // namespace
}  // namespace tamble_test
