/*
 * Turns raw descriptors into buffered streams that either read or write, with one heap block per
 * stream serving as read-ahead or as pending output. _fsopen resolves the path, opens, locks and
 * checks the file, and only then empties or trims it. Reads draw on the block through refill;
 * writes fill it through put, and flush_out empties it. A write error stays in the stream and
 * comes back from later writes, flushes and the close. The slot table and the spare buffers are
 * shared without a lock, so opening and closing belong to one thread at a time.
 */
#include "pathsvc/stream.h"

#include "pathsvc/drives.h"
#include "pathsvc/errors.h"
#include "pathsvc/host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamble {

namespace {

constexpr size_t buffer_size = 256 * 1024;
// A large file that is written starts on its way to the medium every few
// megabytes, so that making it durable at the end waits for little.
constexpr long long writeback_step = 8 << 20;
constexpr char ctrl_z = 0x1A;

}  // namespace

// Both directions use buf and end, but differently: a reader still has buf[pos..end) to hand out,
// while a writer has buf[0..end) still to send and leaves pos alone.
struct tstream {
    int fd = -1;
    int slot = 0;
    bool text = true;
    bool reading = false;
    bool regular = false;
    bool failed = false;  // a write failed: every later write and the close fail too
    // The os_errno value of that failure, set again by the calls that then refuse to go on.
    int failure = 0;
    // Set by a read error as well as by the end of the file, so that refill leaves the descriptor
    // alone until ts_seek repositions it.
    bool at_end = false;
    bool held_ctrl_z = false;  // a Ctrl-Z ended the last block; it counts only if more follows
    char* buf = nullptr;
    size_t pos = 0;
    size_t end = 0;
    long long buf_offset = 0;  // file offset of buf[0] while reading
    long long written = 0;     // bytes handed to the system while writing
    long long written_back = 0;
};

namespace {

// The first three stand for the standard streams and are never handed out, which leaves 37 of the
// 40 for _fsopen.
bool slots[max_streams] = {true, true, true};

// A few buffers are kept for the next open: a walk opens thousands of streams.
char* spare[4];
// The filled part of spare is spare[0..spares), used as a stack: the buffer given back last is
// taken first.
int spares = 0;

char* take_buffer()
{
    if (spares > 0)
        return spare[--spares];
    return new char[buffer_size + 1];
}

void give_buffer(char* b)
{
    if (spares < 4)
        spare[spares++] = b;
    else
        delete[] b;
}

void release(tstream* s)
{
    slots[s->slot] = false;
    give_buffer(s->buf);
    delete s;
}

int fail_with(int program_error)
{
    os_errno = program_error;
    return -1;
}

// Fills the buffer anew. Returns 1 with data, 0 at the end, -1 on error.
int refill(tstream* s)
{
    for (;;) {
        if (s->at_end)
            return 0;
        size_t start = 0;
        // This must come before end is reset, as it moves the offset past the block just used up.
        // A first block of 100 bytes ending in Ctrl-Z leaves end at 99; the next call moves
        // buf_offset to 99 and puts the Ctrl-Z at buf[0], so buffer and file positions still
        // agree.
        s->buf_offset += static_cast<long long>(s->end);
        if (s->held_ctrl_z) {
            s->buf[0] = ctrl_z;
            start = 1;
            s->held_ctrl_z = false;
        }
        ssize_t n = h_read(s->fd, s->buf + start, buffer_size - start);
        s->pos = 0;
        s->end = 0;
        if (n < 0) {
            s->at_end = true;
            return fail_with(from_host_error(errno));
        }
        if (n == 0) {
            s->at_end = true;  // a held Ctrl-Z was the file's last byte: it is not read
            return 0;
        }
        s->end = start + static_cast<size_t>(n);
        if (s->text && s->buf[s->end - 1] == ctrl_z) {
            s->held_ctrl_z = true;
            --s->end;
        }
        // A block that was nothing but a Ctrl-Z is empty now; returning 0 would look like the end
        // of the file, so the loop reads on to learn whether more follows.
        if (s->end > 0)
            return 1;
    }
}

// Loops because the system may take less than it is offered. On failure the pending bytes are
// dropped and the error is kept, so nothing is sent twice.
int flush_out(tstream* s)
{
    size_t done = 0;
    while (done < s->end) {
        ssize_t n = h_write(s->fd, s->buf + done, s->end - done);
        if (n <= 0) {
            s->failed = true;
            s->failure = n < 0 ? from_host_error(errno) : E_IO;
            s->end = 0;
            return fail_with(s->failure);
        }
        done += static_cast<size_t>(n);
    }
    s->end = 0;
    s->written += static_cast<long long>(done);
    // With full buffers of 256 KiB, the 8 MiB step is reached at every 32nd flush.
    if (s->regular && s->written - s->written_back >= writeback_step) {
        h_start_writeback(s->fd, s->written_back, s->written - s->written_back);
        s->written_back = s->written;
    }
    return 0;
}

int put(tstream* s, const char* p, size_t n)
{
    while (n > 0) {
        // A full buffer is sent only when more bytes arrive: 300 KiB put into an empty one sends
        // 256 KiB and leaves 44 KiB waiting for the next flush.
        if (s->end == buffer_size && flush_out(s) != 0)
            return -1;
        size_t k = std::min(n, buffer_size - s->end);
        std::memcpy(s->buf + s->end, p, k);
        s->end += k;
        p += k;
        n -= k;
    }
    return 0;
}

// Whether the name still holds the open file; a reading open follows a link
// at the name, the others never do.
bool same_file(int fd, const std::string& host, bool follow)
{
    struct stat a, b;
    int named = follow ? ::stat(host.c_str(), &b) : ::lstat(host.c_str(), &b);
    return ::fstat(fd, &a) == 0 && named == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

tstream* _fsopen(const char* path, const char* mode, int shflag)
{
    int slot = 3;
    while (slot < max_streams && slots[slot])
        ++slot;
    if (slot == max_streams) {
        os_errno = E_MFILE;
        return nullptr;
    }
    char access_kind = mode[0];
    if (access_kind != 'r' && access_kind != 'w' && access_kind != 'a') {
        os_errno = E_INVAL;
        return nullptr;
    }
    bool text = true;
    // Takes at most two letters, and the last one decides: "wb" is binary, "w" alone stays text.
    for (const char* m = mode + 1; *m == 't' || *m == 'b'; ++m) {
        text = *m == 't';
        if (m != mode + 1)
            break;
    }

    // Opening, locking and checking that the name still holds the locked
    // file is tried again when another program swapped the file meanwhile.
    for (int attempt = 0; attempt < 5; ++attempt) {
        resolved_path r;
        if (resolve(path, r) != 0)
            return nullptr;
        struct stat st;
        bool exists = r.exists && ::lstat(r.host.c_str(), &st) == 0;
        int fd;
        if (access_kind == 'r') {
            if (!exists) {
                os_errno = E_NOENT;
                return nullptr;
            }
            fd = h_open(r.host.c_str(), O_RDONLY | O_NONBLOCK);
        } else {
            if (exists && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
                os_errno = E_ACCES;  // read-only, for the root user too
                return nullptr;
            }
            // O_TRUNC is left out on purpose: the file may be emptied only once the lock is held
            // and the name is checked, or a file in use by another stream would lose its contents.
            int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | (access_kind == 'a' ? O_APPEND : 0);
            fd = -1;
            // Appending text has to read the last byte, so reading is asked for too. Only EACCES
            // leads on to the write-only open; -2 marks other errors, which skip it and keep their
            // errno.
            if (access_kind == 'a' && text) {
                fd = h_open(r.host.c_str(), O_RDWR | flags, 0666);
                if (fd < 0 && errno != EACCES)
                    fd = -2;
            }
            if (fd == -1)
                fd = h_open(r.host.c_str(), O_WRONLY | flags, 0666);
            if (fd == -2)
                fd = -1;
        }
        if (fd < 0) {
            // O_NOFOLLOW reports a symbolic link at the last component as ELOOP.
            os_errno = errno == ELOOP ? E_ACCES : from_host_error(errno);
            return nullptr;
        }
        struct stat fs;
        ::fstat(fd, &fs);
        if (S_ISDIR(fs.st_mode)) {
            h_close(fd);
            os_errno = E_ACCES;
            return nullptr;
        }
        int share = shflag & 0x70;
        // Under 0x20 readers share the lock and a writer needs it alone: two "rt" opens get along,
        // but a "wt" beside them fails with E_ACCES. Other sharing values than 0x10 and 0x20 take
        // no lock.
        int lock = share == 0x10 || (share == 0x20 && access_kind != 'r') ? LOCK_EX : share == 0x20 ? LOCK_SH : 0;
        if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
            int e = errno;
            h_close(fd);
            os_errno = e == EWOULDBLOCK ? E_ACCES : from_host_error(e);
            return nullptr;
        }
        // Between open and flock the name may have been given to a new file; the lock would then
        // guard the old one. Closing drops the lock before the next attempt.
        if (!same_file(fd, r.host, access_kind == 'r')) {
            h_close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        bool regular = S_ISREG(fs.st_mode);
        if (regular && access_kind == 'w' && fs.st_size > 0 && ::ftruncate(fd, 0) != 0) {
            int e = errno;
            h_close(fd);
            os_errno = from_host_error(e);
            return nullptr;
        }
        // A closing Ctrl-Z is cut off, since with text appended behind it, it would be read as
        // data: a file of 100 bytes shrinks to 99.
        if (regular && access_kind == 'a' && text && fs.st_size > 0) {
            char last = 0;
            ssize_t got = h_pread(fd, &last, 1, fs.st_size - 1);
            if (got < 0 || (got == 1 && last == ctrl_z && ::ftruncate(fd, fs.st_size - 1) != 0)) {
                int e = errno;
                h_close(fd);
                os_errno = from_host_error(e);
                return nullptr;
            }
        }
        tstream* s = new tstream;
        s->fd = fd;
        s->slot = slot;
        s->text = text;
        s->reading = access_kind == 'r';
        s->regular = regular;
        s->buf = take_buffer();
        // The slot is taken only here, so the failure returns above have none to give back.
        slots[slot] = true;
        return s;
    }
    os_errno = E_ACCES;
    return nullptr;
}

int ts_getline(tstream* s, char* out, size_t cap, size_t* len_out)
{
    size_t len = 0;
    size_t room = cap - 1;
    while (len < room) {
        if (s->pos == s->end) {
            int r = refill(s);
            if (r < 0)
                return -1;
            if (r == 0)
                break;
        }
        const char* src = s->buf + s->pos;
        size_t avail = std::min(s->end - s->pos, room - len);
        const char* nl = static_cast<const char*>(std::memchr(src, '\n', avail));
        size_t n = nl ? static_cast<size_t>(nl - src) + 1 : avail;
        std::memcpy(out + len, src, n);
        s->pos += n;
        len += n;
        if (nl) {
            // The test looks at the output, not the buffer, so a CR and LF split between two
            // blocks are still joined: "AB\r\n" gives "AB\n" with length 3.
            if (len >= 2 && out[len - 2] == '\r') {
                out[len - 2] = '\n';
                --len;
            }
            out[len] = '\0';
            *len_out = len;
            return 1;
        }
    }
    // A full line that ends in CR: with a LF behind it the pair is the line feed.
    if (len == room && out[len - 1] == '\r') {
        if (s->pos == s->end && refill(s) < 0)
            return -1;
        if (s->pos < s->end && s->buf[s->pos] == '\n') {
            out[len - 1] = '\n';
            ++s->pos;
        }
    }
    out[len] = '\0';
    *len_out = len;
    return len > 0 ? 1 : 0;
}

// Hands out CR and LF as they stand, in text mode too. An error after some bytes were read returns
// their count instead of -1.
long ts_read(tstream* s, void* dst, size_t n)
{
    char* out = static_cast<char*>(dst);
    size_t got = 0;
    while (got < n) {
        if (s->pos == s->end) {
            int r = refill(s);
            if (r < 0)
                return got > 0 ? static_cast<long>(got) : -1;
            if (r == 0)
                break;
        }
        size_t k = std::min(n - got, s->end - s->pos);
        std::memcpy(out + got, s->buf + s->pos, k);
        s->pos += k;
        got += k;
    }
    return static_cast<long>(got);
}

int ts_seek(tstream* s, long long offset)
{
    // A target inside the block, or just at its end, only moves pos; the descriptor already stands
    // behind the block, so the next refill carries on correctly.
    if (offset >= s->buf_offset && offset <= s->buf_offset + static_cast<long long>(s->end) && !s->held_ctrl_z) {
        s->pos = static_cast<size_t>(offset - s->buf_offset);
        return 0;
    }
    if (::lseek(s->fd, offset, SEEK_SET) < 0)
        return fail_with(from_host_error(errno));
    s->buf_offset = offset;
    s->pos = s->end = 0;
    s->at_end = false;
    s->held_ctrl_z = false;
    return 0;
}

int ts_write(tstream* s, const char* p, size_t n)
{
    if (s->failed)
        return fail_with(s->failure);
    if (!s->text)
        return put(s, p, n);
    // Text goes out in runs up to each LF: "A\nB" becomes the four bytes A, CR, LF, B. A CR
    // already in front of an LF is kept, giving CR CR LF.
    while (n > 0) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        size_t k = nl ? static_cast<size_t>(nl - p) : n;
        if (put(s, p, k) != 0)
            return -1;
        if (nl) {
            if (put(s, "\r\n", 2) != 0)
                return -1;
            ++k;
        }
        p += k;
        n -= k;
    }
    return 0;
}

int ts_write_spaces(tstream* s, long long n)
{
    static const char spaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (s->failed)
        return fail_with(s->failure);
    while (n > 0) {
        // 150 spaces go out as 64, 64 and 22; a count of zero or less writes nothing.
        size_t k = static_cast<size_t>(std::min<long long>(n, sizeof spaces));
        if (put(s, spaces, k) != 0)
            return -1;
        n -= static_cast<long long>(k);
    }
    return 0;
}

int ts_flush(tstream* s)
{
    if (s->failed)
        return fail_with(s->failure);
    // A reader's buffer holds bytes that came from the file, which flush_out would try to write
    // back.
    if (s->reading)
        return 0;
    return flush_out(s);
}

int ts_sync(tstream* s)
{
    if (ts_flush(s) != 0)
        return -1;
    // A failed sync is kept like a failed write, so that the close reports it even if nothing more
    // is written.
    if (s->regular && h_fsync(s->fd) != 0) {
        s->failed = true;
        s->failure = from_host_error(errno);
        return fail_with(s->failure);
    }
    return 0;
}

// The stream is gone afterwards, whatever the result. An error from the flush takes precedence
// over one from closing the descriptor, so the first cause is what os_errno shows.
int ts_close(tstream* s)
{
    int result = s->reading ? 0 : ts_flush(s);
    int e = os_errno;
    if (h_close(s->fd) != 0 && result == 0) {
        result = -1;
        e = from_host_error(errno);
    }
    release(s);
    if (result != 0)
        os_errno = e;
    return result;
}

bool ts_is_regular(const tstream* s) { return s->regular; }

int ts_streams_open()
{
    int n = 0;
    for (int i = 3; i < max_streams; ++i)
        n += slots[i] ? 1 : 0;
    return n;
}

}  // namespace tamble
