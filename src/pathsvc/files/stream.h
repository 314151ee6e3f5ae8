// Buffered file streams over file descriptors, with the program's own text
// conventions: CR LF reads as LF, a lone CR stays, a Ctrl-Z that is the last
// byte of the file is not read; LF is written as CR LF and nothing is added at
// the end. Lengths are explicit: a NUL byte is an ordinary character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tamble {

struct folder;
struct tstream;

constexpr int max_streams = 40;  // the three standard streams included

// Sharing values of an open: while the stream is open, 0x10 keeps every
// other open of the file out, 0x20 lets others open it for reading only.
enum : int {
    deny_read_write = 0x10,
    deny_write = 0x20,
    sharing_bits = 0x70,
};

// Opens `path` with a mode text ("rt", "wt", "at", "rb", ...) and a sharing
// value, as the OS/2 runtime's _fsopen does (see os2/paths.h), but returning
// the program's own stream, not a C library FILE. No open follows a
// symbolic link at the last component (13), but a reading open with an "f"
// in its mode, and that in a run as root only to a link of root's or to a
// file of the link's own owner. An "x" in the mode creates the file afresh
// and fails with 17 when the name exists: nothing is ever written through a
// name that another file already has. A "q" in a reading mode keeps the
// file's time of last access as it was, where the run may (its owner's and
// root's runs).
tstream* _fsopen(const char* path, const char* mode, int shflag);
// The same for the entry `name` of an open directory, never following a
// link there.
tstream* ts_open_in(const folder& f, const std::string& name, const char* mode, int shflag);

// A writing stream that keeps what is written in memory, in the text
// conventions of `mode` ("wt" or "wb"): a new text that is only shown.
tstream* ts_open_memory(const char* mode);
// A reading stream over `bytes`, in the translation of `mode` ("rt" or
// "rb"), as if they were a file's: what a preview reads where an earlier
// pass of it would have changed the file. It never grows.
tstream* ts_open_text(std::string bytes, const char* mode);
// What a memory stream holds; taken, it holds nothing.
std::string ts_memory_take(tstream* s);
// What it holds, seen in place until it is written to again or emptied.
std::string_view ts_memory_view(tstream* s);
// Forgets all that a memory stream holds, what waits in its buffer too.
void ts_memory_clear(tstream* s);

// The longest text line, a line feed included: the 8192-byte line buffer of
// the program less its terminator.
constexpr size_t longest_line = 8191;

// Reads the next text line of at most `longest_line` characters, up to and
// including a line feed, and points `line` at it inside the stream's buffer,
// where it stays until the next read. Returns 1 with the length in `len`, 0
// at the end of the file, -1 on a read error (os_errno).
int ts_getline_view(tstream* s, const char** line, size_t* len);
// The same into `buf` of `cap` bytes (at most cap - 1 characters) with a
// terminating NUL.
int ts_getline(tstream* s, char* buf, size_t cap, size_t* len);

// Reads up to `n` bytes; returns the number read (fewer only at the end of
// the file, 0 there), or -1 when a read failed, then and every time after.
long ts_read(tstream* s, void* buf, size_t n);
// Positions a reading stream at byte `offset` of the file.
int ts_seek(tstream* s, long long offset);
// Whether the file has grown beyond what the stream has read of it: 1 yes,
// 0 no, -1 on failure. A stream that has grown reads on after ts_resume().
int ts_grew(tstream* s);
void ts_resume(tstream* s);

// The position in the file of the next byte a reading stream hands out,
// and how many bytes it has read from the file in all.
long long ts_offset(const tstream* s);
long long ts_bytes_read(const tstream* s);
// Whether the last line handed out was cut short at the longest line, its
// rest following as the next line.
bool ts_line_cut(const tstream* s);
// Whether a NUL byte was among the bytes read: the file is no text.
bool ts_saw_nul(const tstream* s);
// Whether the entry `name` of the open directory `f` still holds the
// stream's file, and the file still holds, unchanged, every byte the stream
// has read from it (it may have grown): 1 yes, 0 no, -1 when that cannot be
// told (os_errno). The bytes are read again only when the file's time stamps
// moved, or may have moved unseen; a change made while they are read again
// is seen too.
int ts_unchanged_in(tstream* s, const folder& f, const std::string& name);

// Whether the stream's file still holds, unchanged, every byte the stream
// has read from it, read again: 1 yes, 0 no, -1 when that cannot be told.
int ts_still_holds_what_was_read(tstream* s);
// Whether the entry `name` of the open directory `f` holds the stream's
// file, a link there not followed: 1 yes, 0 no, -1 when that cannot be told
// (os_errno).
int ts_named_in(const tstream* s, const folder& f, const std::string& name);

// Writes `n` characters; LF becomes CR LF in text mode. Failures are sticky
// and reported here and by every later call. Returns 0 or -1 (os_errno).
int ts_write(tstream* s, const char* data, size_t n);
// Writes `n` bytes as they are, in text mode too.
int ts_write_raw(tstream* s, const char* data, size_t n);
// Writes the first `length` bytes of the file that `from` reads to `to`, as
// they are. Returns 0; -1 when writing failed; 1 when reading failed, or
// found the file shorter (os_errno 0).
int ts_copy_start(tstream* to, const tstream* from, long long length);
// Writes the whole of the file that `from` reads, as it is now, to `to`;
// the same results.
int ts_copy_whole(tstream* to, const tstream* from);
// From here on every write goes to the end of the file, wherever others
// have written meanwhile.
int ts_write_at_end(tstream* s);
// Writes `n` spaces.
int ts_write_spaces(tstream* s, long long n);
// Writes one whole line: `indent` spaces, `n` characters with no line feed
// among them, and a line end (CR LF in text mode). The common case goes
// straight into the buffer.
int ts_write_line(tstream* s, long long indent, const char* text, size_t n);
int ts_flush(tstream* s);
// Flushes and makes the file's data durable on its medium.
int ts_sync(tstream* s);
// The same for the data and everything the system keeps for the file: its
// owner, bits and attributes.
int ts_sync_all(tstream* s);

// Reads the whole file again, from its first byte to its end now.
int ts_read_whole(tstream* s, std::string& out);

// Leases on a stream's file (see h_set_lease). A reading stream's lease can
// be had only while no one has the file open for writing; a writing
// stream's only while no one else has the file open at all. 1 taken; 0
// someone has it open so; -1 when the file system gives no leases, or not
// to this run (os_errno).
int ts_take_lease(tstream* s);
// Whether the lease still holds: 1 yes, 0 someone waits to open the file
// (or the lease could not be asked about).
int ts_lease_holds(tstream* s);
void ts_give_up_lease(tstream* s);
// Flushes and closes; -1 when this or any earlier write of the stream failed.
int ts_close(tstream* s);

// The stream is a regular disk file (not a device, pipe or directory).
bool ts_is_regular(const tstream* s);
int ts_streams_open();

// The descriptor of the stream's file, for what else is asked of the file
// (its owner, bits and attributes).
int ts_descriptor(const tstream* s);

}  // namespace tamble
