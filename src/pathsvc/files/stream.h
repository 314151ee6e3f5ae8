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

struct tstream;

constexpr int max_streams = 40;  // the three standard streams included

// What a question about a stream's file answers: `unknown` when the answer
// could not be had (os_errno says why).
enum class answer { yes, no, unknown };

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
// Whether the file has grown beyond what the stream has read of it. A
// stream that has grown reads on after ts_resume().
answer ts_grew(tstream* s);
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

// Flushes and closes; -1 when this or any earlier write of the stream failed.
int ts_close(tstream* s);

// The stream is a regular disk file (not a device, pipe or directory).
bool ts_is_regular(const tstream* s);
int ts_streams_open();

// The descriptor of the stream's file, for what else is asked of the file
// (its owner, bits and attributes).
int ts_descriptor(const tstream* s);

}  // namespace tamble
