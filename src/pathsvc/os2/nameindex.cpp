#include "pathsvc/os2/nameindex.h"

#include "pathsvc/door/clock.h"
#include "pathsvc/os2/dirlist.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/names.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tamble {

namespace {

// A few directories are indexed at a time: the directories of one path that
// all miss their exact spelling stay indexed together.
constexpr size_t kept_indexes = 8;

// A directory changed within a tick of the file system's clock before its
// index was built may change again within the same tick, leaving its time
// stamps as they were: such an index serves until that tick is surely over,
// and is then built once more.

struct name_index {
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool racy = false;  // built within a tick of a change: to be built again once the tick is over
    nanoseconds tick_over = 0;
    std::vector<std::string> names;  // ordered as compare_names orders them
    unsigned long used = 0;
    bool true_before_change = false;  // true when the program's own change began
    bool own_times = false;           // the time stamps are those of the program's own last change
};

std::vector<name_index> indexes;
unsigned long use_clock = 0;

bool unchanged(const name_index& x, const struct stat& st)
{
    return x.device == st.st_dev && x.inode == st.st_ino && same_time(x.modified, st.st_mtim) &&
           same_time(x.changed, st.st_ctim);
}

// Whether the tick in which the directory last changed is surely over;
// when the time cannot be told, it is not.
bool tick_over_by(nanoseconds now, nanoseconds tick_over) { return now >= 0 && now >= tick_over; }

// Builds the index of `dir`, whose state before the reading is `st`.
int build(name_index& x, const std::string& dir, const struct stat& st, int dirfd)
{
    // Time stamps of the program's own change, taken as the index's before,
    // hide nothing that the index does not know.
    const bool ours = x.own_times && x.dir == dir && unchanged(x, st);
    nanoseconds now = time_now();
    std::vector<dir_entry> entries;
    int fd = dirfd >= 0 ? read_directory_at(dirfd, ".", entries) : read_directory(dir, entries);
    if (fd == -2) {
        os_errno = E_NOENT;
        return -1;
    }
    if (fd < 0)
        return -1;
    h_close_dir(fd);
    x.dir = dir;
    x.device = st.st_dev;
    x.inode = st.st_ino;
    x.modified = st.st_mtim;
    x.changed = st.st_ctim;
    x.tick_over = last_change(st) + clock_tick;
    x.racy = !ours && !tick_over_by(now, x.tick_over);
    x.own_times = ours;
    x.names.clear();
    x.names.reserve(entries.size());
    for (auto& e : entries)
        x.names.push_back(std::move(e.name));
    std::sort(x.names.begin(), x.names.end(),
              [](const std::string& a, const std::string& b) { return compare_names(a, b) < 0; });
    return 0;
}

name_index& slot_for(const std::string& dir)
{
    for (auto& x : indexes)
        if (x.dir == dir)
            return x;
    if (indexes.size() < kept_indexes) {
        indexes.emplace_back();
        return indexes.back();
    }
    return *std::min_element(indexes.begin(), indexes.end(),
                             [](const name_index& a, const name_index& b) { return a.used < b.used; });
}

}  // namespace

int find_name_without_case(const std::string& dir, const std::string& name, std::string& found)
{
    struct stat st;
    if (h_stat(dir.c_str(), &st) != 0) {
        os_errno = from_host_error(errno);
        return -1;
    }
    return find_name_without_case(dir, st, name, found);
}

namespace {

// The index of `dir`, whose stat says `st` now, true: built again when the
// directory changed. Null on failure (os_errno).
name_index* true_index(const std::string& dir, const struct stat& st, int dirfd)
{
    name_index& x = slot_for(dir);
    // A racy index is built again once the tick is over, and every time
    // while the time cannot be told.
    bool stale = x.dir != dir || !unchanged(x, st);
    if (!stale && x.racy) {
        nanoseconds now = time_now();
        stale = now < 0 || tick_over_by(now, x.tick_over);
    }
    if (stale && build(x, dir, st, dirfd) != 0) {
        x = name_index{};
        return nullptr;
    }
    x.used = ++use_clock;
    return &x;
}

// The first of the names that equal `name` without regard to case: they sit
// together, the first in byte order first; end() when there is none.
std::vector<std::string>::const_iterator first_without_case(const name_index& x, const std::string& name)
{
    auto at = std::lower_bound(x.names.begin(), x.names.end(), name, [](const std::string& a, const std::string& b) {
        return compare_names(a, b) < 0 && !same_name(a, b);
    });
    return at != x.names.end() && same_name(*at, name) ? at : x.names.end();
}

}  // namespace

int find_name_without_case(const std::string& dir, const struct stat& st, const std::string& name, std::string& found,
                           int dirfd)
{
    name_index* x = true_index(dir, st, dirfd);
    if (x == nullptr)
        return -1;
    auto at = first_without_case(*x, name);
    if (at == x->names.end())
        return 0;
    // The name as written wins over the others that differ from it in case.
    for (auto same = at; same != x->names.end() && same_name(*same, name); ++same)
        if (*same == name) {
            at = same;
            break;
        }
    found = *at;
    return 1;
}

int find_names_without_case(const std::string& dir, const struct stat& st, const std::string& name,
                            std::vector<std::string>& found, int dirfd)
{
    found.clear();
    name_index* x = true_index(dir, st, dirfd);
    if (x == nullptr)
        return -1;
    for (auto at = first_without_case(*x, name); at != x->names.end() && same_name(*at, name); ++at)
        found.push_back(*at);
    return 0;
}

namespace {

bool in_byte_order_among_equals(const std::string& a, const std::string& b) { return compare_names(a, b) < 0; }

// The index of the directory that holds a host path, if there is one.
name_index* index_of(const std::string& host_path, std::string& name)
{
    size_t cut = host_path.find_last_of('/');
    if (cut == std::string::npos)
        return nullptr;
    std::string dir = cut == 0 ? "/" : host_path.substr(0, cut);
    name = host_path.substr(cut + 1);
    for (auto& x : indexes)
        if (x.dir == dir && !x.dir.empty())
            return &x;
    return nullptr;
}

// After the program's own change: the directory's new time stamps are the
// index's when nothing else had changed the directory before.
void take_own_change(name_index& x)
{
    struct stat st;
    if (x.true_before_change && h_stat(x.dir.c_str(), &st) == 0 && st.st_dev == x.device && st.st_ino == x.inode) {
        x.modified = st.st_mtim;
        x.changed = st.st_ctim;
        x.own_times = true;
    }
    x.true_before_change = false;
}

}  // namespace

void index_change_begins(const std::string& host_path)
{
    std::string name;
    name_index* x = index_of(host_path, name);
    if (x == nullptr || x->true_before_change)
        return;
    struct stat st;
    x->true_before_change = h_stat(x->dir.c_str(), &st) == 0 && unchanged(*x, st);
}

void index_name_added(const std::string& host_path)
{
    std::string name;
    name_index* x = index_of(host_path, name);
    if (x == nullptr)
        return;
    auto at = std::lower_bound(x->names.begin(), x->names.end(), name, in_byte_order_among_equals);
    if (at == x->names.end() || *at != name)
        x->names.insert(at, name);
    take_own_change(*x);
}

void index_name_removed(const std::string& host_path)
{
    std::string name;
    name_index* x = index_of(host_path, name);
    if (x == nullptr)
        return;
    auto at = std::lower_bound(x->names.begin(), x->names.end(), name, in_byte_order_among_equals);
    if (at != x->names.end() && *at == name)
        x->names.erase(at);
    take_own_change(*x);
}

void forget_name_indexes() { indexes.clear(); }

}  // namespace tamble
