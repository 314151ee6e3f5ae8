// What a stream is inside, and the few pieces that the files making,
// reading, writing and checking streams share. Private to this folder.
#pragma once

#include "pathsvc/door/clock.h"
#include "pathsvc/door/host.h"
#include "pathsvc/files/digest.h"
#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace tamble {

struct tstream {
    int fd = -1;
    int slot = 0;
    bool text = true;
    bool reading = false;
    bool regular = false;
    bool failed = false;  // a write failed: every later write and the close fail too
    int failure = 0;
    int read_failure = 0;  // a read failed: every later read fails too, never reads as the end
    bool at_end = false;  // reading: the last read found the end of the file
    bool line_cut = false;  // reading: the last line handed out goes on in the next
    bool saw_nul = false;   // reading: a NUL byte was among the bytes read
    digest read;            // reading: of every byte read from the file
    struct stat opened {};  // the file as it was when the stream was opened
    // A change within the tick of the file system's clock in which the file
    // last changed before the opening leaves its times as they were: the
    // bytes read before that tick was over may have changed unseen, and
    // only those are read again to compare. Their count and digest.
    nanoseconds racy_until = 0;  // 0: the tick was over at the opening
    long long racy_bytes = 0;
    digest racy_read;
    bool leased = false;    // a lease is held on the file
    std::string* memory = nullptr;  // what is written goes here, or what is read comes from here, not a file
    char* buf = nullptr;
    size_t pos = 0;            // reading: next unread byte
    size_t end = 0;            // reading: end of the bytes read; writing: bytes waiting
    long long buf_offset = 0;  // reading: file offset of buf[0]
    long long consumed = 0;    // reading: bytes read from the file in all
    long long written = 0;     // writing: bytes handed to the system
    long long synced = -1;     // writing: bytes made durable (-1: not even its creation)
    long long written_back = 0;
};

namespace streams {

constexpr size_t buffer_size = 256 * 1024;
constexpr char ctrl_z = 0x1A;

// Buffers of `buffer_size` bytes, a few kept for the next stream.
char* take_buffer();
void give_buffer(char* b);
// A free slot of the stream table, or -1; taken once the open succeeds.
int free_slot();
void take_slot(int slot);

// Sets os_errno; -1.
int fail_with(int program_error);

// What a mode text asks of an open.
struct open_request {
    char access = 'r';   // "r" read, "w" write, "a" append
    bool text = true;
    bool fresh = false;  // "x": create the file afresh, never open one that exists
    bool follow = false; // "f": a reading open follows a symbolic link at the name
    bool quiet = false;  // "q": a reading open keeps the file's time of last access, where it may
};

// -1 (os_errno) for a mode that is none.
int parse_mode(const char* mode, open_request& rq);

// Hands what is waiting in a writing stream's buffer on: to the file, or to
// a memory stream's text.
int flush_out(tstream* s);

// Reads the first `length` bytes of a file again, a buffer at a time, and
// hands each piece to `take` (which returns 0, or -1 to stop). Returns 0;
// 1 when the file is shorter now (os_errno 0) or a read failed (os_errno
// set); -1 when `take` stopped.
template <typename Take>
int read_again(int fd, long long length, Take take)
{
    char* b = take_buffer();
    int result = 0;
    for (long long at = 0; at < length && result == 0;) {
        ssize_t n = h_pread(fd, b, static_cast<size_t>(std::min<long long>(buffer_size, length - at)), at);
        if (n <= 0) {
            os_errno = n < 0 ? from_host_error(errno) : 0;
            result = 1;
        } else {
            result = take(b, static_cast<size_t>(n));
            at += n;
        }
    }
    give_buffer(b);
    return result;
}

}  // namespace streams

}  // namespace tamble
