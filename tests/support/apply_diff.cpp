/*
 * Applies a git-style unified diff to files held in memory, and lets a test run a real tool on the
 * same files on disk. apply_output() splits the text into lines, passes over those outside a diff,
 * checks each header against itself and the tree, and hands the hunks to apply_hunks(), which
 * builds the new text apart from the old. Both move one shared index, which must be left on the
 * next unread line. Diffs take effect one at a time: when a later one is refused, the earlier ones
 * stay applied. write_tree(), run_tool() and tree_of() make the same round on disk.
 */
#include "support/apply_diff.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tamble_test {

namespace {

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The lines of a text, each with its line feed; the last may have none.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // `end` is one past the line feed, so "a\nb" gives "a\n" and "b", and an empty text gives
        // no lines at all.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A name of a header at `at` in `line`: in double quotes with C's escapes,
// or up to a space, a tab or the end. Moves `at` behind it.
bool name_at(const std::string& line, size_t& at, std::string& name, std::string& why)
{
    name.clear();
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
            char c = line[at];
            if (c != '\\') {
                name += c;
                continue;
            }
            // A backslash as the last character leaves `at` at the end, which is then reported as
            // a missing closing quote.
            if (++at == line.size())
                break;
            c = line[at];
            // The two strings run in parallel: the letter at k in `simple` stands for the byte at
            // k in `meant`.
            const std::string simple = "abtnvfr\"\\", meant = "\a\b\t\n\v\f\r\"\\";
            if (size_t k = simple.find(c); k != std::string::npos) {
                name += meant[k];
            } else if (c >= '0' && c <= '3' && at + 2 < line.size()) {
                // Three octal digits make one byte: \303 gives 3 * 64 + 0 * 8 + 3 = 195. A first
                // digit of at most 3 keeps the value within 255.
                name += static_cast<char>(((c - '0') << 6) | ((line[at + 1] - '0') << 3) | (line[at + 2] - '0'));
                // Two digits are stepped over here, the third by the loop itself.
                at += 2;
            } else {
                why = "an escape GNU diff does not write: " + line;
                return false;
            }
        }
        if (at == line.size()) {
            why = "a quoted name without its end: " + line;
            return false;
        }
        ++at;
        return true;
    }
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
        name += line[at++];
    return !name.empty() || (why = "no name: " + line, false);
}

// A name of drive C: with its first component, the drive, taken off (-p1).
bool below_drive(const std::string& name, std::string& rel, std::string& why)
{
    if (name.rfind("C:/", 0) != 0) {
        why = "a name not on drive C: " + name;
        return false;
    }
    rel = name.substr(3);
    return true;
}

// The "--- " or "+++ " line of a header: a name and a tab, and nothing after.
bool side_line(const std::string& line, const char* mark, std::string& name, std::string& why)
{
    if (!starts(line, mark)) {
        why = std::string("no \"") + mark + "\" line: " + line;
        return false;
    }
    // Both marks are four characters long, so the name starts at 4.
    size_t at = 4;
    if (!name_at(line, at, name, why))
        return false;
    if (line.substr(at) != "\t") {
        why = "a name not followed by a tab alone: " + line;
        return false;
    }
    return true;
}

// Applies the hunks at `i` to `old_text`, strictly.
bool apply_hunks(const std::vector<std::string>& out, size_t& i, const std::string& old_text, std::string& result,
                 std::string& why)
{
    const std::vector<std::string> old_lines = lines_of(old_text);
    result.clear();
    size_t next_old = 0, new_lines = 0;
    while (i < out.size() && starts(out[i], "@@ ")) {
        long a = 0, b = 1, c = 0, d = 1;
        const std::string& h = out[i];
        // A count of 1 may be left out on either side, hence four patterns. "@@ -3 +4,2 @@" stops
        // the first after one number and fits the second, which sets b to 1; that assignment is
        // also true, so the condition holds.
        if (std::sscanf(h.c_str(), "@@ -%ld,%ld +%ld,%ld @@", &a, &b, &c, &d) != 4 &&
            !(std::sscanf(h.c_str(), "@@ -%ld +%ld,%ld @@", &a, &c, &d) == 3 && (b = 1)) &&
            !(std::sscanf(h.c_str(), "@@ -%ld,%ld +%ld @@", &a, &b, &c) == 3 && (d = 1)) &&
            !(std::sscanf(h.c_str(), "@@ -%ld +%ld @@", &a, &c) == 2 && (b = 1) && (d = 1))) {
            why = "no hunk header: " + h;
            return false;
        }
        // Index of the first old line the hunk touches. Header lines count from 1, so "-3,2" gives
        // 2; with a count of 0 the number names the line before the insertion, so "-3,0" gives 3
        // and "-0,0" gives 0.
        const size_t first = static_cast<size_t>(b == 0 ? a : a - 1);
        // Hunks must come in order and may not overlap: next_old already stands behind the last
        // old line used.
        if (first < next_old || first > old_lines.size()) {
            why = "a hunk out of place: " + h;
            return false;
        }
        // Old lines between two hunks are carried over unchanged and count on the new side too.
        for (; next_old < first; ++next_old, ++new_lines)
            result += old_lines[next_old];
        // new_lines is the number of lines in `result` so far. A hunk with "+5,2" therefore needs
        // exactly 4 before it, one with "+4,0" also 4.
        if (static_cast<size_t>(d == 0 ? c : c - 1) != new_lines) {
            why = "a hunk whose new side is out of place: " + h;
            return false;
        }
        long seen_old = 0, seen_new = 0;
        // Runs until both sides have their count. If one side overshoots while the other is still
        // short, the comparison after the loop refuses the hunk.
        for (++i; seen_old < b || seen_new < d; ++i) {
            if (i == out.size()) {
                why = "a hunk cut short: " + h;
                return false;
            }
            const std::string& l = out[i];
            if (l.empty() || (l[0] != ' ' && l[0] != '-' && l[0] != '+')) {
                why = "a line of no kind in a hunk: " + l;
                return false;
            }
            // The marker stands on the line after the one it speaks of, so it has to be looked for
            // ahead. Without a line feed the text can match only a last old line that has none
            // either.
            const bool ended = !(i + 1 < out.size() && out[i + 1] == "\\ No newline at end of file");
            const std::string text = l.substr(1) + (ended ? "\n" : "");
            // A context line passes through both this branch and the next, so it counts on both
            // sides.
            if (l[0] != '+') {
                if (next_old >= old_lines.size() || old_lines[next_old] != text) {
                    why = "a line that is not the old file's: " + l;
                    return false;
                }
                ++next_old;
                ++seen_old;
            }
            if (l[0] != '-') {
                result += text;
                ++seen_new;
                ++new_lines;
            }
            // Steps over the marker, which belongs to neither count.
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

}  // namespace

bool apply_output(const std::string& output, file_tree& tree, std::string& why)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) {
            why = "the output ends without a line feed";
            return false;
        }
        out.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < out.size();) {
        if (!starts(out[i], "diff --git ")) {
            ++i;
            continue;
        }
        const std::string git_line = out[i];
        std::string a, b;
        // The length of "diff --git ", where the first name starts.
        size_t at = 11;
        // The second call steps over the space between the names. If `why` is still empty on
        // failure, both names could be read as far as they were tried, and it was the space or the
        // end of the line that did not fit.
        if (!name_at(git_line, at, a, why) || at >= git_line.size() || git_line[at] != ' ' ||
            !name_at(git_line, ++at, b, why) || at != git_line.size())
            return why.empty() ? (why = "no two names: " + git_line, false) : false;
        bool made = false, removed = false, empty_index = false;
        for (++i; i < out.size(); ++i) {
            if (starts(out[i], "new file mode 100644"))
                made = true;
            else if (starts(out[i], "deleted file mode 100644") || starts(out[i], "deleted file mode 100755"))
                removed = true;
            else if (out[i] == "index e69de29..0000000")
                empty_index = true;
            else
                break;
        }
        std::string old_rel, new_rel;
        if (!below_drive(a, old_rel, why) || !below_drive(b, new_rel, why))
            return false;
        // Renames and copies are refused here, since their two names differ.
        if (old_rel != new_rel || (made && removed)) {
            why = "a diff that neither changes, makes nor removes one file: " + git_line;
            return false;
        }
        const auto there = tree.find(old_rel);
        // An empty file has no lines to remove, so its diff ends with the index line: no "---" and
        // "+++" lines and no hunks follow, and the tree must hold the file with no bytes.
        if (empty_index) {
            if (!removed || there == tree.end() || !there->second.empty()) {
                why = "an empty file's removal that is none: " + git_line;
                return false;
            }
            tree.erase(there);
            continue;
        }
        std::string minus, plus;
        if (i + 1 >= out.size() || !side_line(out[i], "--- ", minus, why) || !side_line(out[i + 1], "+++ ", plus, why))
            return false;
        i += 2;
        // The mode lines and the names must tell the same story: /dev/null on the old side exactly
        // when the file is made, on the new side exactly when it is removed, and otherwise the
        // names of the "diff --git" line.
        if ((minus == "/dev/null") != made || (plus == "/dev/null") != removed || (!made && minus != a) ||
            (!removed && plus != b)) {
            why = "a header that disagrees with itself: " + git_line;
            return false;
        }
        // A file to be made must be absent, and one to be changed or removed must be present; past
        // this check `there` may be dereferenced unless `made` is set.
        if (made != (there == tree.end())) {
            why = made ? "a file made that is there: " + new_rel : "a file changed that is not there: " + old_rel;
            return false;
        }
        if (i >= out.size() || !starts(out[i], "@@ ")) {
            why = "a diff without a hunk: " + git_line;
            return false;
        }
        std::string result;
        // A file being made starts from an empty text, so a hunk that expects old lines is
        // refused.
        if (!apply_hunks(out, i, made ? std::string() : there->second, result, why))
            return false;
        if (removed) {
            if (!result.empty()) {
                why = "a file removed that would keep lines: " + old_rel;
                return false;
            }
            tree.erase(old_rel);
        } else {
            tree[new_rel] = result;
        }
    }
    return true;
}

file_tree tree_of(const std::string& dir)
{
    file_tree tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // is_regular_file() looks through a link to its target, so links have to be left out by a
        // test of their own.
        if (e.is_regular_file() && !e.is_symlink())
            tree[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
    }
    return tree;
}

void write_tree(const std::string& dir, const file_tree& tree)
{
    std::filesystem::remove_all(dir);
    make_dirs(dir);
    for (const auto& [rel, bytes] : tree) {
        make_dirs(std::filesystem::path(dir + "/" + rel).parent_path().string());
        write_file(dir + "/" + rel, bytes);
    }
}

bool tool_present(const char* name)
{
    const char* path = std::getenv("PATH");
    // Takes one directory off the front at a time; empty entries, as in "/a::/b", are passed over.
    for (std::string dirs = path != nullptr ? path : ""; !dirs.empty();) {
        const size_t colon = dirs.find(':');
        const std::string dir = dirs.substr(0, colon);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
    }
    return false;
}

tool_result run_tool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input)
{
    tool_result r;
    int ends[2];
    if (pipe(ends) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        int in = open(input.c_str(), O_RDONLY);
        // The input is opened before the change of directory, so a relative path counts from the
        // test's own directory. Standard output and error share one pipe, which keeps them in the
        // order written.
        if (in < 0 || dup2(in, 0) < 0 || dup2(ends[1], 1) < 0 || dup2(ends[1], 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // No repository around the folder: git apply then works on the
        // folder's files as patch does.
        setenv("GIT_CEILING_DIRECTORIES", std::filesystem::path(cwd).parent_path().c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp() finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent kept its own writing end open, the read loop below would never see the end
    // of the pipe.
    close(ends[1]);
    char buf[4096];
    // Everything is read before the wait: a tool that fills the pipe would otherwise block and
    // never end.
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
        r.said.append(buf, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal gets the shell's form of status: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace tamble_test
