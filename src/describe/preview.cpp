#include "describe/preview.h"

#include "pathsvc/files/folder.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/os2/names.h"
#include "settings/console.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tamble {

namespace {

constexpr std::size_t context = 3;
// How large a piece of a change grows before the next begins.
constexpr std::size_t piece_size = 1 << 20;
// The most lines a comparison of whole texts removes and adds before it
// stops looking for lines in common: its work grows with the texts' length
// times this number.
constexpr long most_edits = 2000;

// A file of a folder: the folder, and the name exactly as stored.
using file_key = std::pair<file_id, std::string>;

file_key key_of(const folder& f, const std::string& name)
{
    file_key key;
    folder_id(f, key.first);
    key.second = name;
    return key;
}

std::set<file_key> lists_read, lists_changed, descripts_changed;
std::map<file_key, int> rewrites;
std::map<file_key, previewed_file> descripts;

// The DESCRIPT.IONs of the folder the passes are in now: as each was when
// the run came to the folder, shown against what they are once it leaves.
struct held_diffs {
    bool open = false;
    file_id folder;
    std::string prefix;   // the passes' directory prefix
    std::string spelled;  // the folder as its diffs name it
    std::map<std::string, previewed_file> before;
};
held_diffs held;
std::string pass_prefix;

// The blob of an empty file, as git names it: a file removed that holds no
// line is told so by its index line, since no hunk can say it.
const char empty_blob[] = "e69de29";

// The lines of a text, each with its line feed; the last may have none.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// One line of a hunk: its mark and its bytes, and the mark of a last line
// without its line end. Removed lines are red and added ones green where
// the console has colour.
void put_line(std::string& to, char mark, std::string_view line)
{
    const bool ended = !line.empty() && line.back() == '\n';
    const std::string_view text = ended ? line.substr(0, line.size() - 1) : line;
    const char* paint = mark == '-' ? colour(red) : mark == '+' ? colour(green) : "";
    to += paint;
    to += mark;
    to += text;
    if (*paint != '\0')
        to += colour(colour_reset);
    to += '\n';
    if (!ended)
        to += "\\ No newline at end of file\n";
}

// A hunk's range of one side as diff -u writes it: the first line and the
// count, the count left out when it is 1, and the line before an empty range.
std::string range(long first, long count)
{
    if (count == 0)
        return std::to_string(first - 1) + ",0";
    if (count == 1)
        return std::to_string(first);
    return std::to_string(first) + "," + std::to_string(count);
}

// A piece of the hunk at hand, kept as it is.
void add_piece(line_diff& d, std::string& piece)
{
    if (piece.empty())
        return;
    d.hunk.push_back(std::move(piece));
    piece.clear();
}

// The change at hand into the hunk: its removed lines, then its added ones.
void end_change(line_diff& d)
{
    for (std::vector<std::string>* side : {&d.removed, &d.added}) {
        for (std::string& piece : *side)
            add_piece(d, piece);
        side->clear();
    }
}

// A line of one side of the change at hand, in its last piece or a new one.
void put_changed(std::vector<std::string>& side, char mark, std::string_view line)
{
    if (side.empty() || side.back().size() > piece_size)
        side.emplace_back().reserve(piece_size + line.size() + 64);
    put_line(side.back(), mark, line);
}

// Context lines of the hunk, one piece for them all.
void put_context(line_diff& d, std::string_view line)
{
    if (d.hunk.empty() || d.hunk.back().empty() || d.hunk.back()[0] != ' ')
        d.hunk.emplace_back();
    put_line(d.hunk.back(), ' ', line);
    ++d.old_count;
    ++d.new_count;
}

void remember_before(line_diff& d, std::string_view line)
{
    if (d.pre_count < context) {
        d.pre[(d.pre_first + d.pre_count++) % context].assign(line);
    } else {
        d.pre[d.pre_first].assign(line);
        d.pre_first = (d.pre_first + 1) % context;
    }
}

void close_hunk(line_diff& d)
{
    if (!d.in_hunk)
        return;
    end_change(d);
    // Three of the equal lines after the last change close it; the rest
    // may open the next.
    for (std::size_t i = 0; i < context && !d.trail.empty(); ++i) {
        put_context(d, d.trail.front());
        d.trail.pop_front();
    }
    d.done.push_back("@@ -" + range(d.hunk_old, d.old_count) + " +" + range(d.hunk_new, d.new_count) + " @@\n");
    for (std::string& piece : d.hunk)
        d.done.push_back(std::move(piece));
    d.hunk.clear();
    d.in_hunk = false;
    // What is left of the trail is context before the next change.
    d.pre_count = d.pre_first = 0;
    for (const std::string& line : d.trail)
        remember_before(d, line);
    d.trail.clear();
}

void equal_line(line_diff& d, std::string_view line)
{
    ++d.old_no;
    ++d.new_no;
    if (!d.in_hunk) {
        remember_before(d, line);
        return;
    }
    end_change(d);
    d.trail.emplace_back(line);
    // Changes closer than twice the context share a hunk.
    if (d.trail.size() > 2 * context)
        close_hunk(d);
}

// The header of a file's diff, in git's form: a "diff --git" line, which
// begins every file's diff so that no two run together; a mode line for a
// file made or removed; the index line of an empty file removed, which has
// no hunk; then the "---" and "+++" lines, each name followed by a tab as
// diff -u writes it.
std::string header(const line_diff& d, bool hunks)
{
    const std::string a = quoted_name(d.old_name.empty() ? d.new_name : d.old_name);
    const std::string b = quoted_name(d.new_name.empty() ? d.old_name : d.new_name);
    std::string h = "diff --git " + a + " " + b + "\n";
    if (d.old_name.empty())
        h += "new file mode 100644\n";
    if (d.new_name.empty())
        h += std::string("deleted file mode ") + ((d.old_mode & 0100) != 0 ? "100755" : "100644") + "\n";
    if (!hunks) {
        h += std::string("index ") + empty_blob + "..0000000\n";
        return h;
    }
    h += "--- " + (d.old_name.empty() ? std::string("/dev/null") : a) + "\t\n";
    h += "+++ " + (d.new_name.empty() ? std::string("/dev/null") : b) + "\t\n";
    return h;
}

void open_hunk(line_diff& d)
{
    if (d.in_hunk) {
        // The equal lines since the last change stay in the hunk.
        for (const std::string& line : d.trail)
            put_context(d, line);
        d.trail.clear();
        return;
    }
    if (d.done.empty())
        d.done.push_back(header(d, true));
    d.in_hunk = true;
    d.hunk_old = d.old_no + 1 - static_cast<long>(d.pre_count);
    d.hunk_new = d.new_no + 1 - static_cast<long>(d.pre_count);
    d.old_count = d.new_count = 0;
    for (std::size_t i = 0; i < d.pre_count; ++i)
        put_context(d, d.pre[(d.pre_first + i) % context]);
    d.pre_count = d.pre_first = 0;
}

void removed_line(line_diff& d, std::string_view line)
{
    open_hunk(d);
    put_changed(d.removed, '-', line);
    ++d.old_count;
    ++d.old_no;
}

void added_line(line_diff& d, std::string_view line)
{
    open_hunk(d);
    put_changed(d.added, '+', line);
    ++d.new_count;
    ++d.new_no;
}

// Each line of a text, with its line feed; the last may have none.
template <typename Each>
void each_line(std::string_view text, Each each)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        each(text.substr(at, end - at));
        at = end;
    }
}

// The fewest lines of `a` removed and of `b` added that make `b` of `a`
// (Myers' greedy comparison), as marks in order: ' ', '-', '+'. Empty when
// more than `most_edits` would be needed.
std::string edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b)
{
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
    const long limit = std::min(most_edits, n + m);
    const long offset = limit + 1;
    std::vector<long> v(static_cast<std::size_t>(2 * offset + 1), 0);
    std::vector<std::vector<long>> trace;
    for (long d = 0; d <= limit; ++d) {
        trace.push_back(v);
        for (long k = -d; k <= d; k += 2) {
            long x;
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                // Back from the end to the start, one edit at a time.
                std::string marks;
                long cx = n, cy = m;
                for (long e = d; e > 0; --e) {
                    const std::vector<long>& pv = trace[static_cast<std::size_t>(e)];
                    const long ck = cx - cy;
                    const bool down = ck == -e || (ck != e && pv[offset + ck - 1] < pv[offset + ck + 1]);
                    const long pk = down ? ck + 1 : ck - 1;
                    const long px = pv[offset + pk], py = px - pk;
                    while (cx > px + (down ? 0 : 1) && cy > py + (down ? 1 : 0)) {
                        marks += ' ';
                        --cx;
                        --cy;
                    }
                    marks += down ? '+' : '-';
                    cx = px;
                    cy = py;
                }
                while (cx > 0 && cy > 0) {
                    marks += ' ';
                    --cx;
                    --cy;
                }
                std::reverse(marks.begin(), marks.end());
                return marks;
            }
        }
    }
    return {};
}

}  // namespace

void diff_begin(line_diff& d, const std::string& old_name, const std::string& new_name, unsigned old_mode)
{
    d = line_diff{};
    d.old_name = old_name;
    d.new_name = new_name;
    d.old_mode = old_mode;
}

void diff_stretch(line_diff& d, std::string_view old_bytes, std::string_view new_bytes)
{
    if (old_bytes == new_bytes) {
        each_line(old_bytes, [&](std::string_view line) { equal_line(d, line); });
        return;
    }
    each_line(old_bytes, [&](std::string_view line) { removed_line(d, line); });
    each_line(new_bytes, [&](std::string_view line) { added_line(d, line); });
}

void diff_texts(line_diff& d, std::string_view old_text, std::string_view new_text)
{
    const std::vector<std::string_view> a = lines_of(old_text), b = lines_of(new_text);
    // Lines in common at the start and the end need no search.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    for (std::size_t i = 0; i < head; ++i)
        equal_line(d, a[i]);
    const std::vector<std::string_view> mid_a(a.begin() + static_cast<long>(head), a.end() - static_cast<long>(tail));
    const std::vector<std::string_view> mid_b(b.begin() + static_cast<long>(head), b.end() - static_cast<long>(tail));
    const std::string marks = edits(mid_a, mid_b);
    if (marks.empty() && !(mid_a.empty() && mid_b.empty())) {
        for (std::string_view line : mid_a)
            removed_line(d, line);
        for (std::string_view line : mid_b)
            added_line(d, line);
    } else {
        std::size_t i = 0, j = 0;
        for (char mark : marks) {
            if (mark == ' ') {
                equal_line(d, mid_a[i++]);
                ++j;
            } else if (mark == '-') {
                removed_line(d, mid_a[i++]);
            } else {
                added_line(d, mid_b[j++]);
            }
        }
    }
    for (std::size_t i = a.size() - tail; i < a.size(); ++i)
        equal_line(d, a[i]);
}

bool diff_end(line_diff& d)
{
    close_hunk(d);
    if (d.done.empty() && d.new_name.empty() && !d.old_name.empty())
        d.done.push_back(header(d, false));
    return !d.done.empty();
}

void diff_print(line_diff& d)
{
    for (const std::string& piece : d.done)
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    d.done.clear();
}

std::string diff_take(line_diff& d)
{
    std::string all;
    for (const std::string& piece : d.done)
        all += piece;
    d.done.clear();
    return all;
}

std::string quoted_name(std::string_view name)
{
    const auto needs = [](unsigned char c) { return c == ' ' || c == '"' || c == '\\' || c < 0x20 || c >= 0x7f; };
    if (std::none_of(name.begin(), name.end(), needs))
        return std::string(name);
    std::string q = "\"";
    for (const unsigned char c : name) {
        const char* escape = c == '\a'   ? "\\a"
                             : c == '\b' ? "\\b"
                             : c == '\t' ? "\\t"
                             : c == '\n' ? "\\n"
                             : c == '\v' ? "\\v"
                             : c == '\f' ? "\\f"
                             : c == '\r' ? "\\r"
                             : c == '"'  ? "\\\""
                             : c == '\\' ? "\\\\"
                                          : nullptr;
        if (escape != nullptr) {
            q += escape;
        } else if (c == ' ' || !needs(c)) {
            q += static_cast<char>(c);
        } else {
            q += '\\';
            q += static_cast<char>('0' + (c >> 6));
            q += static_cast<char>('0' + ((c >> 3) & 7));
            q += static_cast<char>('0' + (c & 7));
        }
    }
    return q + "\"";
}

int previewed_rewrites(const folder& f, const std::string& list)
{
    auto it = rewrites.find(key_of(f, list));
    return it == rewrites.end() ? 0 : it->second;
}

void preview_rewrote(const folder& f, const std::string& list) { ++rewrites[key_of(f, list)]; }

const previewed_file* previewed(const folder& f, const std::string& name)
{
    auto it = descripts.find(key_of(f, name));
    return it == descripts.end() ? nullptr : &it->second;
}

std::vector<std::string> previewed_names(const folder& f, const std::string& name)
{
    std::vector<std::string> names;
    file_id id;
    folder_id(f, id);
    for (auto it = descripts.lower_bound({id, std::string()}); it != descripts.end() && !(id < it->first.first); ++it)
        if (it->second.there && same_name(it->first.second, name))
            names.push_back(it->first.second);
    return names;
}

void preview_leaves(const folder& f, const std::string& name, const previewed_file& now, const previewed_file& before)
{
    file_id id;
    folder_id(f, id);
    if (held.open && (id < held.folder || held.folder < id))
        preview_show_held();
    if (!held.open) {
        held.open = true;
        held.folder = id;
        held.prefix = pass_prefix;
        held.spelled = f.spelled;
    }
    held.before.emplace(name, before);  // the first stays: as the folder was
    descripts[key_of(f, name)] = now;
}

void preview_pass_begins(const char* prefix)
{
    if (held.open && !same_name(held.prefix, prefix))
        preview_show_held();
    pass_prefix = prefix;
}

void preview_show_held()
{
    if (!held.open)
        return;
    const std::string dir = held.spelled + (!held.spelled.empty() && held.spelled.back() == '/' ? "" : "/");
    for (const auto& [name, before] : held.before) {
        const previewed_file& now = descripts[{held.folder, name}];
        if (now.there == before.there && now.text == before.text)
            continue;
        line_diff d;
        diff_begin(d, before.there ? dir + name : "", now.there ? dir + name : "", before.mode);
        diff_texts(d, before.text, now.text);
        if (diff_end(d)) {
            diff_print(d);
            descripts_changed.insert({held.folder, before.there ? before.origin : now.origin});
        }
    }
    held = held_diffs{};
}

void preview_list_read(const folder& f, const std::string& list, bool would_change)
{
    lists_read.insert(key_of(f, list));
    if (would_change)
        lists_changed.insert(key_of(f, list));
}


void print_preview_summary(bool descript_ions)
{
    std::printf("%zu of %zu lists", lists_changed.size(), lists_read.size());
    if (descript_ions)
        std::printf(" and %zu DESCRIPT.ION%s", descripts_changed.size(), descripts_changed.size() == 1 ? "" : "s");
    std::printf(" would change.\n");
}

void forget_preview()
{
    lists_read.clear();
    lists_changed.clear();
    descripts_changed.clear();
    rewrites.clear();
    descripts.clear();
    held = held_diffs{};
    pass_prefix.clear();
}

}  // namespace tamble
