#include "describe/export4dos.h"

#include "describe/preview.h"
#include "describe/replace.h"
#include "describe/workfile.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/names.h"
#include "pathsvc/os2/paths.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/files/memory_stream.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tamble {

namespace {

// Names the failure and stops exporting for this pass.
int export_failed(descript_export& e, const char* reason)
{
    export_abandon(e);
    report(e.path, reason);
    e.off = true;
    return -1;
}

int export_failed(descript_export& e, int error) { return export_failed(e, error_text(error)); }

// Whether a failed existence test says that the entry is not there, rather
// than that the system could not tell (then the export could not be whole).
bool not_there(int error) { return error == E_NOENT || error == E_ACCES || error == E_NOTDIR || error == E_NAMETOOLONG; }

// Whether a name without separators is an entry of the list's directory
// (a link counts when what it leads to is there): 1 yes, 0 no, -1 when that
// could not be told.
int in_directory(folder& f, const std::string& name, bool preview)
{
    if (preview && previewed_backup_there(f, name))
        return 1;  // an earlier pass of the run would have made it
    std::string stored;
    struct stat st;
    int found = folder_find(f, name, stored, st, true);
    if (found <= 0)
        return found < 0 && !not_there(os_errno) ? -1 : 0;
    if (!S_ISLNK(st.st_mode))
        return 1;
    if (h_fstatat(f.fd, stored.c_str(), &st, true) == 0)
        return 1;
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EACCES ? 0 : (os_errno = from_host_error(errno), -1);
}

// Whether the first word of a line names an entry of the directory: 1 yes,
// 0 no, -1 when that could not be found out. The DESCRIPT.ION being made
// counts as there from its first line on, as it would if it were written
// line by line; the old one, about to go, does not; the program's own work
// files, there only while it runs, never do.
int names_an_entry(const char* prefix, const descript_export& e, const char* word, size_t length)
{
    if (std::memchr(word, '\0', length) != nullptr)
        return 0;  // a name with a NUL byte in it names no file
    std::string candidate = prefix;
    candidate.append(word, length);
    const char* name = last_component(candidate.c_str());
    const bool in_directory_itself = name == candidate.c_str() + std::strlen(prefix);
    if (in_directory_itself && same_name(name, descript_name))
        return e.lines > 0 ? 1 : 0;
    if (in_directory_itself && is_work_name(name))
        return 0;
    if (in_directory_itself && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        return in_directory(*e.dir, name, e.preview);
    if (access(candidate.c_str(), access_exists) == 0)
        return 1;
    return not_there(os_errno) ? 0 : -1;
}

// The export differs from the DESCRIPT.ION there from here on: the new one
// is made under the work name, beginning with what the two have in common,
// which the old DESCRIPT.ION must still hold.
int start_new(descript_export& e)
{
    if (claim_work_names(*e.claim, true) != claimed::yes) {
        export_abandon(e);  // named by the claim, or the run stops
        e.off = true;
        return -1;
    }
    file_kind in_the_way;
    switch (lazy_diverge(e.text, *e.dir, export_work_name, e.old_name.c_str(), true, in_the_way)) {
    case diverged::yes: return 0;
    case diverged::failed:
        if (e.text.out == nullptr && in_the_way != file_kind::regular) {
            e.off = true;
            report(e.work_path, kind_text(in_the_way));
            return -1;
        }
        if (e.text.out == nullptr && os_errno == E_EXIST)
            return export_failed(e, work_name_reason(export_work_name, in_the_way, os_errno).c_str());
        return export_failed(e, os_errno);
    case diverged::changed:
        return os_errno != 0 ? export_failed(e, os_errno) : export_failed(e, "changed during the run, left untouched");
    }
    return -1;
}

// Whether the export still repeats the DESCRIPT.ION there.
bool repeating(const descript_export& e) { return e.text.out == nullptr && e.text.old != nullptr; }

// Writes `n` bytes of the export: compared with the DESCRIPT.ION there while
// they repeat it, written to the new one from the first difference on.
int put(descript_export& e, const char* bytes, size_t n)
{
    if (repeating(e)) {
        char seen[512];
        size_t done = 0;
        while (done < n) {
            size_t k = std::min(n - done, sizeof seen);
            long got = ts_read(e.text.old, seen, k);
            if (got < 0)
                return export_failed(e, os_errno);
            if (static_cast<size_t>(got) != k || std::memcmp(seen, bytes + done, k) != 0)
                break;
            done += k;
        }
        if (done == n) {
            lazy_repeats(e.text, static_cast<long long>(n));
            return 0;
        }
    }
    if (e.text.out == nullptr && start_new(e) != 0)
        return -1;
    if (ts_write_raw(e.text.out, bytes, n) != 0)
        return export_failed(e, os_errno);
    return 0;
}

// Whether the export is the DESCRIPT.ION there, byte for byte, all of it
// repeated: 1 yes, 0 no, -1 after a failure was named.
int repeats_the_old(descript_export& e)
{
    if (!repeating(e))
        return 0;
    char more;
    long got = ts_read(e.text.old, &more, 1);
    if (got < 0)
        return export_failed(e, os_errno);
    return got == 0 ? 1 : 0;
}

// The list's owner and group; access that neither the list nor an old
// DESCRIPT.ION gives no one; the old one's own user attributes (its DOS
// attributes among them).
int give_rights(descript_export& e, tstream* list, std::string& failed)
{
    file_rights of_list, of_old;
    if (ts_rights(list, keep_access_acl, of_list) != 0)
        return -1;
    if (e.text.old != nullptr && ts_rights(e.text.old, keep_access_acl | keep_user | keep_security, of_old) != 0)
        return -1;
    return ts_give_rights(e.text.out, rights_within(of_list, e.text.old != nullptr ? &of_old : nullptr), failed);
}

// The prefix of the list's directory, as the walk gave it, for messages.
std::string prefix_of(const descript_export& e) { return e.path.substr(0, e.path.size() - std::strlen(descript_name)); }

// Every DESCRIPT.ION of the directory, in any case, in byte order: in a
// preview, as the passes before would have left them.
int variants(descript_export& e, std::vector<std::string>& names)
{
    names.clear();
    if (folder_find_all(*e.dir, descript_name, names) != 0)
        return -1;
    if (!e.preview)
        return 0;
    std::erase_if(names, [&](const std::string& n) {
        const previewed_file* was = previewed(*e.dir, n);
        return was != nullptr && !was->there;
    });
    for (const std::string& made : previewed_names(*e.dir, descript_name))
        if (std::find(names.begin(), names.end(), made) == names.end())
            names.push_back(made);
    std::sort(names.begin(), names.end());
    return 0;
}

// A preview's DESCRIPT.ION of that name as it would be then: its text, its
// mode bits and the name on disk of the file it stands for; -1 after a
// failure was named.
int found_as(descript_export& e, const std::string& name, previewed_file& file)
{
    if (const previewed_file* was = previewed(*e.dir, name)) {
        file = *was;
        return 0;
    }
    file = previewed_file{true, {}, 0644, name};
    struct stat st;
    tstream* s = folder_stat(*e.dir, name, st) == 0 ? ts_open_in(*e.dir, name, "rbq", 0) : nullptr;
    if (s == nullptr && os_errno == 0)
        os_errno = from_host_error(errno);
    if (s == nullptr || ts_read_whole(s, file.text) != 0) {
        report(prefix_of(e) + name, os_errno);
        if (s != nullptr)
            ts_close(s);
        return -1;
    }
    ts_close(s);
    file.mode = st.st_mode & 0777;
    return 0;
}

// A preview of the removal of the DESCRIPT.ION `name`.
void show_removal(descript_export& e, const std::string& name)
{
    previewed_file before;
    if (found_as(e, name, before) == 0)
        preview_leaves(*e.dir, name, previewed_file{false, {}, 0644, before.origin}, before);
}

// A preview of the new DESCRIPT.ION taking the place of the one there (none
// when `old_name` is empty) under the name the program writes; a name that
// changes is shown as the old one removed and the new one made.
void show_new(descript_export& e, std::string new_text)
{
    previewed_file before;
    before.origin = descript_name;
    if (!e.old_name.empty() && found_as(e, e.old_name, before) != 0)
        return;
    const previewed_file now{true, std::move(new_text), 0644, before.origin};
    if (e.old_name.empty() || e.old_name == descript_name) {
        preview_leaves(*e.dir, descript_name, now, before);
        return;
    }
    preview_leaves(*e.dir, e.old_name, previewed_file{false, {}, 0644, before.origin}, before);
    preview_leaves(*e.dir, descript_name, now, previewed_file{false, {}, 0644, before.origin});
}

// Done with the DESCRIPT.ION that is there; -1 after a failure was named.
int close_old(descript_export& e)
{
    tstream* old = e.text.old;
    e.text.old = nullptr;
    if (old != nullptr && ts_close(old) != 0) {
        report(e.path, os_errno);
        return -1;
    }
    return 0;
}

// Leaves the DESCRIPT.ION named `kept` alone in the directory (none, when
// empty): one stored in another case, left by an older version of the
// program beside it, goes; so does the one there when none is to stay. The
// directory's entries are made durable when they changed (or `changed`).
void leave_one(descript_export& e, const std::string& kept, bool changed = false)
{
    std::vector<std::string> there;
    if (variants(e, there) != 0) {
        report(e.path, os_errno);
        return;
    }
    // Where the file system finds names without regard to case, the one kept
    // may be listed under another spelling than the run gave it, and the
    // names the program remembers may still show the spelling it replaced:
    // before another goes, the directory is read again, and only names
    // listed beside the kept one itself are others.
    const bool others = std::any_of(there.begin(), there.end(), [&](const std::string& n) { return n != kept; });
    if (others && !kept.empty() && !e.preview) {
        if (folder_find_all_afresh(*e.dir, descript_name, there) != 0) {
            report(e.path, os_errno);
            return;
        }
        if (std::find(there.begin(), there.end(), kept) == there.end())
            return;  // listed under another spelling: the one there is the one kept
    }
    for (const std::string& name : there) {
        if (name == kept)
            continue;
        if (claim_work_names(*e.claim, true) != claimed::yes)
            return;
        struct stat st;
        const std::string path = prefix_of(e) + name;
        const bool left_before = e.preview && previewed(*e.dir, name) != nullptr;
        if (!left_before && folder_stat(*e.dir, name, st) == 0 && !S_ISREG(st.st_mode))
            report(path, kind_text(kind_of_stat(st)));
        else if (e.preview && (left_before || folder_may_remove(*e.dir, name) == 0))
            show_removal(e, name);
        else if (!e.preview && folder_remove(*e.dir, name) == 0)
            changed = true;
        else if (os_errno != E_NOENT)
            report(path, os_errno);
    }
    if (changed && folder_sync(*e.dir) != 0)
        report(e.path, os_errno);
}

}  // namespace

void export_begin(descript_export& e, work_claim& claim, const char* prefix)
{
    e = descript_export{};
    e.dir = claim.dir;
    e.claim = &claim;
    e.preview = claim.preview;
    e.text.preview = claim.preview;
    folder& dir = *claim.dir;
    e.path = std::string(prefix) + descript_name;
    e.work_path = std::string(prefix) + export_work_name;
    struct stat st;
    int found = folder_find(dir, descript_name, e.old_name, st);
    if (found >= 0 && e.preview) {
        // The one the passes before would have left: found as folder_find
        // finds it, the name itself first, else the first in byte order.
        std::vector<std::string> there;
        found = variants(e, there);
        if (found == 0 && !there.empty()) {
            auto exact = std::find(there.begin(), there.end(), descript_name);
            e.old_name = exact != there.end() ? *exact : there.front();
            found = 1;
        }
        if (const previewed_file* was = found == 1 ? previewed(dir, e.old_name) : nullptr) {
            e.text.old = ts_open_text(was->text, "rb");
            return;
        }
        if (found == 1 && folder_stat(dir, e.old_name, st) != 0) {
            found = errno == ENOENT ? 0 : -1;
            os_errno = from_host_error(errno);
        }
    }
    if (found < 0) {
        export_failed(e, os_errno);
        return;
    }
    if (found == 0) {
        e.old_name.clear();  // anything exported is new
        return;
    }
    file_kind k = kind_of_stat(st);
    if (k != file_kind::regular)
        export_failed(e, kind_text(k));
    else if (folder_read_only(dir, e.old_name, st))
        export_failed(e, E_ACCES);
    else if ((e.text.old = ts_open_in(dir, e.old_name, "rbq", 0)) == nullptr)
        export_failed(e, os_errno);
}

int export_4dos_line(const char* prefix, descript_export& e, const char* line, size_t length, bool cut)
{
    if (e.off)
        return 0;
    const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
    if (space == nullptr || space == line)
        return 0;
    int named = names_an_entry(prefix, e, line, static_cast<size_t>(space - line));
    if (named < 0)
        return export_failed(e, os_errno);
    if (named == 0)
        return 0;
    // Stored as the list has it, its line feed as CR LF; a line that goes on
    // in the next line read gets a line end of its own.
    const bool ended = length > 0 && line[length - 1] == '\n';
    const size_t text = ended ? length - 1 : length;
    if (put(e, line, text) != 0 || ((ended || cut) && put(e, "\r\n", 2) != 0))
        return -1;
    ++e.lines;
    return 1;
}

namespace {

// Gives the export up over its new DESCRIPT.ION's rights, named with the
// part that could not be given (`failed`) or the error.
void rights_not_given(descript_export& e, int error, const std::string& failed)
{
    export_abandon(e);
    e.off = true;
    report(e.path, failed.empty() ? error_text(error) : (failed + ", left untouched").c_str());
}

// A preview of the new DESCRIPT.ION: the run's check that its owner and
// group can be given, and what it would hold, shown.
void foresee_new(descript_export& e, tstream* list)
{
    file_rights of_list;
    std::string failed;
    if (ts_rights(list, keep_access_acl, of_list) != 0 ||
        owner_and_group_givable(*e.dir, rights_within(of_list, nullptr), failed) != 0) {
        rights_not_given(e, os_errno, failed);
        return;
    }
    show_new(e, ts_memory_take(e.text.out));
    export_abandon(e);
    leave_one(e, descript_name);
}

// One DESCRIPT.ION at every moment: the new one takes the old one's name in
// one step, and then the name as the program writes it, as if the old one
// had been removed and the new one written.
void put_new_in_place(descript_export& e)
{
    const std::string& name = e.old_name.empty() ? std::string(descript_name) : e.old_name;
    if (folder_replace(*e.dir, export_work_name, name) != 0) {
        export_failed(e, os_errno);
        return;
    }
    lazy_hand_over(e.text, true);  // it is DESCRIPT.ION now
    tstream* out = e.text.out;
    e.text.out = nullptr;
    if (ts_close(out) != 0)
        report(e.path, os_errno);
    if (name != descript_name && folder_replace(*e.dir, name, descript_name) != 0)
        report(e.path, os_errno);
    leave_one(e, descript_name, true);
}

}  // namespace

void export_finish(descript_export& e, tstream* list)
{
    if (e.off)
        return;
    if (e.lines == 0) {
        // No line named an entry: no DESCRIPT.ION.
        export_abandon(e);
        if (!e.old_name.empty())
            leave_one(e, "");
        return;
    }
    int same = repeats_the_old(e);
    if (same != 0) {
        if (same > 0 && close_old(e) == 0)
            leave_one(e, e.old_name);  // the same text: left as it is
        return;
    }
    if (e.text.out == nullptr && start_new(e) != 0)
        return;
    if (e.preview) {
        foresee_new(e, list);
        return;
    }
    // Made durable whole, with the owner and access it was just given, as
    // the new list is: not its data alone.
    std::string failed;
    if (give_rights(e, list, failed) != 0 || ts_sync_all(e.text.out) != 0) {
        rights_not_given(e, os_errno, failed);
        return;
    }
    if (!e.old_name.empty() && close_old(e) != 0) {
        export_abandon(e);
        e.off = true;
        return;
    }
    put_new_in_place(e);
}

void export_abandon(descript_export& e)
{
    if (e.text.old != nullptr)
        ts_close(e.text.old);
    e.text.old = nullptr;
    if (e.dir != nullptr)
        lazy_abandon(e.text, *e.dir, export_work_name);
}

}  // namespace tamble
