// A list's directory, opened once. Every file that a pass touches beside
// the list is looked up, opened, created, renamed, linked, removed and made
// durable through this one handle: whatever is renamed or swapped for a
// link meanwhile, nothing lands outside the directory that was opened.
#pragma once

#include "pathsvc/os2/files.h"

#include <string>
#include <vector>
#include <sys/stat.h>

namespace tamble {

struct folder {
    int fd = -1;        // the directory, open for reading its entries
    char drive = 0;
    std::string host;   // the host path it was reached by: for the name index, never opened again
    // The directory as the program names it from its drive's root, each
    // component as its directory entry spells it: "C:/FILES/NEW UPLOADS", "C:/".
    std::string spelled;
    int lock_fd = -1;       // the lock file this run holds, which owns the directory's work files
    std::string lock_name;  // its name
    int lock_fault = 0;     // why the lock file made could not be opened to the directory's other writers
    // What the lock file held when this run took it: the note of a run that
    // was killed while it held it (see folder_lock_note); empty: none.
    std::string lock_note_found;
};

// Opens the directory that holds the last component of the program path
// `path`, and tells that component as written or as stored (`name`): the
// path is resolved once. Links on the way are followed; in a run as root
// only a link of root's own or one to a directory of the link's owner, as
// with the area file. `failed` leaves os_errno (E_NOENT for a directory that
// is not there).
enum class parent_open { opened, failed, link_not_followed };
parent_open folder_open_parent(const char* path, folder& f, std::string& name);
void folder_close(folder& f);

// Finds the entry `name`, exactly or else without regard to case (the first
// in byte order), and says what it is without following a link: 1 with its
// stored name in `stored`, 0 when there is none, -1 on failure (os_errno).
// With `many`, for one of many names asked in a row, the directory's index
// of names is asked first: a name that is not there costs no lookup by name.
int folder_find(folder& f, const std::string& name, std::string& stored, struct stat& st, bool many = false);
// Every entry whose name equals `name` without regard to case, in byte
// order. 0, or -1 on failure (os_errno).
int folder_find_all(folder& f, const std::string& name, std::vector<std::string>& stored);
// The same from the directory as it is now, read again: a file system that
// finds names without regard to case may have kept another spelling for a
// name the program gave, which the names the program remembers do not show.
int folder_find_all_afresh(folder& f, const std::string& name, std::vector<std::string>& stored);
// What the entry named exactly `name` is, not following a link; -1 with the
// host's errno.
int folder_stat(const folder& f, const std::string& name, struct stat& st);
// What the entry named exactly `name` holds, not following a link there:
// file_kind::missing when there is none, unknown (os_errno) when that cannot
// be told. A work name or lock file that holds anything but a plain file
// is in the way of a run: the run finds it so, and a preview asks it here.
file_kind folder_kind(const folder& f, const std::string& name);
// Whether the entry is read-only for the platform (DOS attributes, or the
// owner's write bit): it cannot be written, removed or replaced.
bool folder_read_only(const folder& f, const std::string& name, const struct stat& st);

// The lock that owns a directory's work files is a lock file of that name,
// made afresh by the run that needs it and removed by it when it is done:
// only a run that may make files in the directory can take it, and no
// reader can hold it (it is open to no one but its owner and root).
enum class lock_try {
    taken,       // this run holds it now
    held,        // another run holds it
    foreign,     // it is there, and this run may not open it: another user's
    unwritable,  // the directory takes no file from this run: no run of its can write there either
    in_the_way,  // something else holds the name (`kind` tells what)
    failed,      // os_errno tells why
};
// Tries once, without waiting, to take the lock file `name`. A lock file it
// makes is opened to the directory's other writers (its owner, and its
// group where that may write there), whose runs must be able to take it
// after this one; when that fails, lock_fault tells why.
lock_try folder_try_lock(folder& f, const char* name, file_kind& kind);
// Lets go of the lock, its file removed first; folder_close does it too.
// 0, or -1 (os_errno) when the lock file could not be removed or closed.
int folder_unlock(folder& f);
bool folder_locked(const folder& f);
// Leaves a note in the lock file this run holds, in place of what it held:
// what a run killed while it holds the lock leaves for the next. 0, or -1
// (os_errno).
int folder_lock_note(folder& f, const std::string& note);

// Removes an entry; a read-only file or a directory is refused (E_ACCES).
int folder_remove(folder& f, const std::string& name);
// Whether folder_remove would refuse the entry, asked without removing it:
// 0, or -1 with os_errno (13 for a read-only file or a directory).
int folder_may_remove(const folder& f, const std::string& name);
// Removes an entry of the program's own, whatever its bits.
int folder_discard(folder& f, const std::string& name);
// `from` takes the name `to` in one step, replacing a file there; a
// read-only file or a directory there is refused (E_ACCES), but a read-only file
// `kept_elsewhere`, whose text lives on under another name. Two names of
// one file leave `to` alone and `from` goes.
int folder_replace(folder& f, const std::string& from, const std::string& to, bool kept_elsewhere = false);
// Makes `to` a second name of `from`; E_EXIST when `to` exists, E_INVAL where the file
// system keeps no second names.
int folder_link(folder& f, const std::string& from, const std::string& to);
// Makes the directory's entries durable.
int folder_sync(folder& f);

// Which directory the folder is: its device and inode.
int folder_id(const folder& f, file_id& out);

// An entry as the program names it from its drive's root, spelled as the
// directory entries are: "C:/FILES/NEW UPLOADS/FILES.BBS".
std::string folder_spelled(const folder& f, const std::string& name);

// Spells the folder without the symbolic links on its way, where the
// directory they lead to lies on the same drive: a patch tool that will not
// follow a link (git apply) then finds the files by the folder's spelling.
void folder_spell_without_links(folder& f);

// Whether this process may make files in the directory (write and search
// access to it, access lists and all).
bool folder_writable(const folder& f);

// The host path of an entry, for the name index.
std::string folder_entry_host(const folder& f, const std::string& name);

}  // namespace tamble
