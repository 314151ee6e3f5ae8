#include "describe/pass_state.h"

#include "pathsvc/files/memory_stream.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/os2/errors.h"

namespace tamble::pass_parts {

namespace {

// The list's text as earlier passes of the preview would have left it,
// made again: the rewrite depends on the list and the settings alone.
std::string rewritten(const pass_state& p, std::string text)
{
    pass_state again;
    again.prefix = p.prefix;
    again.path = p.path;
    again.preview = true;
    again.list = ts_open_text(std::move(text), "rt");
    again.text.old = again.list;
    again.text.preview = true;
    again.text.out = ts_open_memory("wt");
    if (read_list(again) < 0 || take_pending(again) != 0)
        return {};
    return ts_memory_take(again.text.out);
}

}  // namespace

int open_previewed_list(pass_state& p)
{
    folder_spell_without_links(p.dir);
    const std::string name = folder_spelled(p.dir, p.place.list);
    diff_begin(p.diff, name, name);
    if (int passes = p.rewrite ? previewed_rewrites(p.dir, p.place.list) : 0; passes > 0) {
        std::string text;
        if (ts_read_whole(p.list, text) != 0) {
            report(p.path, os_errno);
            return -1;
        }
        for (int i = 0; i < passes; ++i)
            text = rewritten(p, std::move(text));
        p.on_disk = p.list;
        p.list = ts_open_text(std::move(text), "rt");
    }
    return 0;
}

// The stretch of old lines read so far, and what the new text made of it,
// to the diff.
void show_stretch(pass_state& p)
{
    const std::string_view written = p.text.out != nullptr ? ts_memory_view(p.text.out) : std::string_view();
    if (p.new_lines.empty()) {
        diff_stretch(p.diff, p.old_lines, written);
    } else {
        p.new_lines += written;
        diff_stretch(p.diff, p.old_lines, p.new_lines);
    }
    p.old_lines.clear();
    p.new_lines.clear();
    if (p.text.out != nullptr)
        ts_memory_clear(p.text.out);
}

// A preview's diff gets each line of the list as it was (its CR LF back, as
// the reader counted it) with what the new text made of it: the same bytes
// when it is `repeated` and not written; a line cut at the longest line
// goes with its rest.
void show_line(pass_state& p, const char* line, size_t len, long long read, bool ended, bool repeated)
{
    if (!p.showing)
        return;
    const size_t at = p.old_lines.size();
    if (ended && read == static_cast<long long>(len) + 1) {
        p.old_lines.append(line, len - 1);
        p.old_lines += "\r\n";
    } else {
        p.old_lines.append(line, len);
    }
    if (repeated)
        p.new_lines.append(p.old_lines, at);
    p.diffed += read;
    if (!ended)
        return;  // goes with what follows: the new bytes wait
    show_stretch(p);
}

// A preview of replace_list: what the run checks before the new text takes
// the list's place and can be known without holding anything, checked in
// the same order and named as the run names it; then the list's diff.
// 0, or -1 after the list was given up.
int foresee_replace(pass_state& p)
{
    // An unended last line is taken as it is at the moment of the change.
    if (take_pending(p) != 0)
        return -1;
    file_rights given;
    std::string failed;
    if (ts_rights(p.on_disk != nullptr ? p.on_disk : p.list, keep_access_acl | keep_user | keep_security, given) != 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    if (owner_and_group_givable(p.dir, given, failed) != 0) {
        give_up(p, failed + ", left untouched");
        return -1;
    }
    if (!p.place.backup.empty() &&
        (backup_admitted(p.dir, p.place) != 0 || backup_work_names_free(p.dir, p.place) != 0)) {
        give_up(p, "");
        return -1;
    }
    // A final Ctrl-Z, which the reader hides and the new text leaves out.
    if (ts_bytes_read(p.list) > p.diffed)
        p.old_lines += '\x1a';
    show_stretch(p);
    if (diff_end(p.diff))
        diff_print(p.diff);
    if (!p.place.backup.empty())
        remember_previewed_backup(p.dir, p.place);
    preview_rewrote(p.dir, p.place.list);
    return 0;
}

}  // namespace tamble::pass_parts
