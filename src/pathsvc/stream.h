// Buffered file streams over file descriptors, with the program's own text
// conventions: CR LF reads as LF, a lone CR stays, a Ctrl-Z that is the last
// byte of the file is not read; LF is written as CR LF and nothing is added at
// the end. Lengths are explicit: a NUL byte is an ordinary character.
#pragma once

#include <cstddef>

namespace tamble {

struct tstream;

constexpr int max_streams = 40;  // the three standard streams included

// Opens `path` with a mode text ("rt", "wt", "at", "rb", ...) and a sharing
// value (0x10 deny reading and writing, 0x20 deny writing). Creating,
// emptying or appending never follows a symbolic link at the last component.
tstream* _fsopen(const char* path, const char* mode, int shflag);

// Reads one text line into `buf` of `cap` bytes: at most cap - 1 characters
// up to and including a line feed, and a terminating NUL. Returns 1 with the
// length in `len`, 0 at the end of the file, -1 on a read error (os_errno).
int ts_getline(tstream* s, char* buf, size_t cap, size_t* len);

// Reads up to `n` bytes; returns the number read (0 at the end) or -1.
long ts_read(tstream* s, void* buf, size_t n);
// Positions a reading stream at byte `offset` of the file.
int ts_seek(tstream* s, long long offset);

// Writes `n` characters; LF becomes CR LF in text mode. Failures are sticky
// and reported here and by every later call. Returns 0 or -1 (os_errno).
int ts_write(tstream* s, const char* data, size_t n);
// Writes `n` spaces.
int ts_write_spaces(tstream* s, long long n);
int ts_flush(tstream* s);
// Flushes and makes the file's data durable on its medium.
int ts_sync(tstream* s);
// Flushes and closes; -1 when this or any earlier write of the stream failed.
int ts_close(tstream* s);

// The stream is a regular disk file (not a device, pipe or directory).
bool ts_is_regular(const tstream* s);
int ts_streams_open();

}  // namespace tamble
