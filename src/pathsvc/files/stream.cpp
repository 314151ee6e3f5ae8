#include "pathsvc/files/stream.h"

#include "pathsvc/os2/attributes.h"
#include "pathsvc/door/clock.h"
#include "pathsvc/files/digest.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/os2/errors.h"
#include "pathsvc/os2/files.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

namespace tamble {

namespace {

constexpr size_t buffer_size = 256 * 1024;
// The longest line a reader hands out, whatever buffer the caller gives.
constexpr size_t longest_line_read = buffer_size / 4;
// A large file that is written starts on its way to the medium every few
// megabytes, so that making it durable at the end waits for little.
constexpr long long writeback_step = 8 << 20;
constexpr char ctrl_z = 0x1A;
// How often an open is tried again when another program swaps the file
// between the open and the lock.
constexpr int swap_retries = 5;
// How often a file whose times move while it is read again is read once more.
constexpr int reread_tries = 3;

}  // namespace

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

namespace {

bool slots[max_streams] = {true, true, true};

// A few buffers are kept for the next open: a walk opens thousands of streams.
constexpr int kept_buffers = 4;
char* free_buffers[kept_buffers];
int free_buffer_count = 0;

char* take_buffer()
{
    if (free_buffer_count > 0)
        return free_buffers[--free_buffer_count];
    return new char[buffer_size];
}

void give_buffer(char* b)
{
    if (free_buffer_count < kept_buffers)
        free_buffers[free_buffer_count++] = b;
    else
        delete[] b;
}

int take_slot()
{
    for (int slot = 3; slot < max_streams; ++slot)
        if (!slots[slot])
            return slot;
    return -1;
}

int fail_with(int program_error)
{
    os_errno = program_error;
    return -1;
}

// ---- Opening ----

struct open_request {
    char access = 'r';   // "r" read, "w" write, "a" append
    bool text = true;
    bool fresh = false;  // "x": create the file afresh, never open one that exists
    bool follow = false; // "f": a reading open follows a symbolic link at the name
    bool quiet = false;  // "q": a reading open keeps the file's time of last access, where it may
};

int parse_mode(const char* mode, open_request& rq)
{
    rq.access = mode[0];
    if (rq.access != 'r' && rq.access != 'w' && rq.access != 'a')
        return fail_with(E_INVAL);
    // "t" or "b" choose the translation; the scan ends at the second of them
    // or at a letter it does not know.
    for (const char* m = mode + 1; *m == 't' || *m == 'b'; ++m) {
        rq.text = *m == 't';
        if (m != mode + 1)
            break;
    }
    rq.fresh = rq.access != 'r' && std::strchr(mode + 1, 'x') != nullptr;
    rq.follow = rq.access == 'r' && std::strchr(mode + 1, 'f') != nullptr;
    rq.quiet = rq.access == 'r' && std::strchr(mode + 1, 'q') != nullptr;
    return 0;
}


// What an open is about: a name in an open directory, or a host path.
struct open_target {
    int dirfd = AT_FDCWD;
    std::string name;  // in `dirfd`; with AT_FDCWD the host path
    std::string host;  // the host path, for the name index
    char drive = 0;
    bool exists = false;
    struct stat st {};  // when it exists: what the name holds, a link not followed
};

int target_of_path(const char* path, open_target& t)
{
    resolved_path r;
    if (resolve(path, r) != 0)
        return -1;
    t.name = r.host;
    t.host = r.host;
    t.drive = r.drive;
    t.exists = r.exists && lstat_resolved(r, &t.st) == 0;
    return 0;
}

int target_in(const folder& f, const std::string& name, open_target& t)
{
    t.dirfd = f.fd;
    t.name = name;
    t.host = folder_entry_host(f, name);
    t.drive = f.drive;
    t.exists = folder_stat(f, name, t.st) == 0;
    if (!t.exists && errno != ENOENT)
        return fail_with(from_host_error(errno));
    return 0;
}

// Whether the name still holds the open file, following a link at the name
// where the open did.
bool name_holds(int fd, const open_target& t, bool follow)
{
    struct stat a, b;
    int named = h_fstatat(t.dirfd, t.name.c_str(), &b, follow);
    return h_fstat(fd, &a) == 0 && named == 0 && same_file(a, b);
}

// The lock that a sharing value asks for: 0x10 keeps everyone out, 0x20 lets
// readers share with readers.
int lock_for(int shflag, char access)
{
    int share = shflag & sharing_bits;
    if (share == deny_read_write || (share == deny_write && access != 'r'))
        return LOCK_EX;
    return share == deny_write ? LOCK_SH : 0;
}

int open_failure(int e) { return fail_with(e == ELOOP ? E_ACCES : e == EEXIST ? E_EXIST : from_host_error(e)); }

// Opens the host file for the request; -1 with os_errno set. `readable`
// tells whether an appending open may inspect the file's last byte.
int open_host(const open_target& t, const open_request& rq, bool& readable)
{
    readable = rq.access == 'r';
    const char* name = t.name.c_str();
    if (rq.access == 'r') {
        if (!t.exists)
            return fail_with(E_NOENT);
        if (rq.follow && S_ISLNK(t.st.st_mode) && !link_followed(t.host, t.st))
            return fail_with(E_ACCES);  // no user may point a run as root at a file of another
        // What was checked is what is read: never a file that a link put in its place.
        const int flags = O_RDONLY | O_NONBLOCK | (rq.follow ? 0 : O_NOFOLLOW);
        int fd = rq.quiet ? h_openat(t.dirfd, name, flags | O_NOATIME) : -1;
        if (fd < 0 && (!rq.quiet || errno == EPERM))  // only the file's owner may keep its access time
            fd = h_openat(t.dirfd, name, flags);
        return fd >= 0 ? fd : open_failure(errno);
    }
    if (t.exists && rq.fresh)
        return fail_with(E_EXIST);
    if (t.exists && read_only_at(t.dirfd, name, t.st, t.drive))
        return fail_with(E_ACCES);  // read-only, for the root user too
    int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | (rq.access == 'a' ? O_APPEND : 0) | (rq.fresh ? O_EXCL : 0);
    // A new file is the process's own, and no one else's to open, until it
    // is complete; the caller gives it its final owner and permission bits.
    mode_t mode = rq.fresh ? 0600 : 0666;
    if (!t.exists)
        index_change_begins(t.host);
    int fd = -1;
    if (rq.access == 'a' && rq.text) {
        fd = h_openat(t.dirfd, name, O_RDWR | flags, mode);
        readable = fd >= 0;
        if (fd < 0 && errno != EACCES)
            return open_failure(errno);
    }
    if (fd < 0)
        fd = h_openat(t.dirfd, name, O_WRONLY | flags, mode);
    if (fd < 0)
        return open_failure(errno);
    if (!t.exists)
        index_name_added(t.host);
    return fd;
}

// Empties a file opened for writing, or cuts a final Ctrl-Z off one opened
// for appending in text mode. -1 with os_errno set.
int prepare_contents(int fd, const struct stat& fs, const open_request& rq, bool readable)
{
    if (!S_ISREG(fs.st_mode) || fs.st_size == 0)
        return 0;
    if (rq.access == 'w' && h_ftruncate(fd, 0) != 0)
        return fail_with(from_host_error(errno));
    if (rq.access == 'a' && rq.text && readable) {
        char last = 0;
        ssize_t got = h_pread(fd, &last, 1, fs.st_size - 1);
        if (got < 0 || (got == 1 && last == ctrl_z && h_ftruncate(fd, fs.st_size - 1) != 0))
            return fail_with(from_host_error(errno));
    }
    return 0;
}

enum class attempt { opened, failed, swapped };

// A file made afresh by a failing open, and still held by it, goes again.
void forget_fresh(const open_target& t, const open_request& rq)
{
    if (!rq.fresh)
        return;
    index_change_begins(t.host);
    if (h_unlinkat(t.dirfd, t.name.c_str()) == 0)
        index_name_removed(t.host);
}

// One try: open, lock, check that the name still holds the locked file, and
// only then change the file. Nothing is changed in a file held elsewhere.
attempt open_locked(const open_target& t, const open_request& rq, int shflag, int& fd_out, struct stat& fs)
{
    bool readable = false;
    int fd = open_host(t, rq, readable);
    if (fd < 0)
        return attempt::failed;
    if (int lock = lock_for(shflag, rq.access); lock != 0 && h_flock(fd, lock) != 0) {
        int e = errno;
        forget_fresh(t, rq);
        h_close(fd);
        os_errno = e == EWOULDBLOCK ? E_ACCES : from_host_error(e);
        return attempt::failed;
    }
    // Another program may have put a different file under the name between
    // the open and the lock: the lock must be on the file the name holds.
    if (!name_holds(fd, t, rq.follow)) {
        h_close(fd);
        return attempt::swapped;
    }
    int error = 0;
    if (h_fstat(fd, &fs) != 0)
        error = from_host_error(errno);
    else if (S_ISDIR(fs.st_mode))
        error = E_ACCES;
    else if (h_set_blocking(fd) != 0)
        error = from_host_error(errno);
    else if (prepare_contents(fd, fs, rq, readable) != 0)
        error = os_errno;
    if (error != 0) {
        forget_fresh(t, rq);
        h_close(fd);
        os_errno = error;
        return attempt::failed;
    }
    fd_out = fd;
    return attempt::opened;
}

// ---- Reading ----

// The end of the bytes that may be read: a Ctrl-Z that ends what has been
// read so far counts only once more of the file follows it.
size_t visible_end(const tstream* s)
{
    if (s->text && s->end > s->pos && s->buf[s->end - 1] == ctrl_z)
        return s->end - 1;
    return s->end;
}

// Moves the unread bytes to the front and reads more behind them. Returns 1
// with more bytes, 0 at the end of the file, -1 on a read error.
int fill(tstream* s)
{
    if (s->read_failure != 0)
        return fail_with(s->read_failure);
    if (s->at_end)
        return 0;
    if (s->pos > 0) {
        size_t keep = s->end - s->pos;
        std::memmove(s->buf, s->buf + s->pos, keep);
        s->buf_offset += static_cast<long long>(s->pos);
        s->pos = 0;
        s->end = keep;
    }
    // Bytes read once the tick of the last change is over show any later
    // change in the file's times; those read before it may not.
    if (s->racy_until > 0 && time_now() >= s->racy_until)
        s->racy_until = 0;
    ssize_t n;
    if (s->memory != nullptr) {
        const size_t at = static_cast<size_t>(s->buf_offset) + s->end;
        n = static_cast<ssize_t>(std::min(buffer_size - s->end, s->memory->size() - std::min(at, s->memory->size())));
        if (n > 0)
            std::memcpy(s->buf + s->end, s->memory->data() + at, static_cast<size_t>(n));
    } else {
        n = h_read(s->fd, s->buf + s->end, buffer_size - s->end);
    }
    if (n < 0) {
        s->read_failure = from_host_error(errno);
        return fail_with(s->read_failure);
    }
    if (n == 0) {
        s->at_end = true;
        return 0;
    }
    const char* fresh = s->buf + s->end;
    s->saw_nul = s->saw_nul || std::memchr(fresh, '\0', static_cast<size_t>(n)) != nullptr;
    digest_add(s->read, fresh, static_cast<size_t>(n));
    s->end += static_cast<size_t>(n);
    s->consumed += n;
    if (s->racy_until != 0) {
        s->racy_bytes = s->consumed;
        s->racy_read = s->read;
    }
    return 1;
}

// The next text line of at most `limit` characters, in place.
int next_line(tstream* s, size_t limit, char** line, size_t* len)
{
    for (;;) {
        char* p = s->buf + s->pos;
        size_t avail = visible_end(s) - s->pos;
        // A line feed as the character after `limit` others still ends the
        // line when a CR stands before it: the pair reads as one line feed.
        size_t window = std::min(avail, limit + 1);
        char* nl = static_cast<char*>(std::memchr(p, '\n', window));
        if (nl != nullptr) {
            size_t i = static_cast<size_t>(nl - p);
            bool crlf = s->text && i > 0 && p[i - 1] == '\r';
            size_t n = crlf ? i : i + 1;
            if (n <= limit) {
                if (crlf)
                    p[i - 1] = '\n';
                s->pos += i + 1;
                *line = p;
                *len = n;
                s->line_cut = false;
                return 1;
            }
        }
        if (nl != nullptr || avail > limit || (s->at_end && avail > 0)) {
            // A full line without its line end; the next line begins behind
            // it. At the end of the file it is the last line, not cut short.
            size_t n = std::min(avail, limit);
            s->line_cut = nl != nullptr || avail > limit;
            s->pos += n;
            *line = p;
            *len = n;
            return 1;
        }
        int r = fill(s);
        if (r < 0)
            return -1;
        if (r == 0 && visible_end(s) == s->pos)
            return 0;
    }
}

// ---- Writing ----

int flush_out(tstream* s)
{
    if (s->memory != nullptr) {
        s->memory->append(s->buf, s->end);
        s->written += static_cast<long long>(s->end);
        s->end = 0;
        return 0;
    }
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
    if (s->regular && s->written - s->written_back >= writeback_step) {
        h_start_writeback(s->fd, s->written_back, s->written - s->written_back);  // a hint: its failure changes nothing
        s->written_back = s->written;
    }
    return 0;
}

int put(tstream* s, const char* p, size_t n)
{
    while (n > 0) {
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

}  // namespace

namespace {

// Opens a stream on what `find` says the name holds, trying again while
// another program swaps the file between the open and the lock.
template <typename Find>
tstream* open_stream(const char* mode, int shflag, Find find)
{
    int slot = take_slot();
    if (slot < 0) {
        os_errno = E_MFILE;
        return nullptr;
    }
    open_request rq;
    if (parse_mode(mode, rq) != 0)
        return nullptr;
    for (int tries = 0; tries < swap_retries; ++tries) {
        open_target t;
        if (find(t) != 0)
            return nullptr;
        int fd = -1;
        struct stat fs;
        attempt a = open_locked(t, rq, shflag, fd, fs);
        if (a == attempt::failed)
            return nullptr;
        if (a == attempt::swapped)
            continue;
        tstream* s = new tstream;
        s->fd = fd;
        s->slot = slot;
        s->text = rq.text;
        s->reading = rq.access == 'r';
        s->regular = S_ISREG(fs.st_mode);
        s->opened = fs;
        if (s->reading) {
            // A change within the same tick of the file system's clock would
            // leave the time stamps as they are now.
            nanoseconds now = time_now();
            const nanoseconds until = last_change(fs) + clock_tick;
            s->racy_until = now < 0 ? -1 : now < until ? until : 0;
        }
        s->buf = take_buffer();
        slots[slot] = true;
        return s;
    }
    os_errno = E_ACCES;
    return nullptr;
}

}  // namespace

tstream* _fsopen(const char* path, const char* mode, int shflag)
{
    return open_stream(mode, shflag, [path](open_target& t) { return target_of_path(path, t); });
}

tstream* ts_open_in(const folder& f, const std::string& name, const char* mode, int shflag)
{
    return open_stream(mode, shflag, [&](open_target& t) { return target_in(f, name, t); });
}

tstream* ts_open_memory(const char* mode)
{
    open_request rq;
    if (parse_mode(mode, rq) != 0 || rq.access == 'r')
        return nullptr;
    tstream* s = new tstream;
    s->slot = 0;  // no descriptor and no slot of the stream table
    s->text = rq.text;
    s->memory = new std::string;
    s->buf = take_buffer();
    return s;
}

tstream* ts_open_text(std::string bytes, const char* mode)
{
    open_request rq;
    if (parse_mode(mode, rq) != 0 || rq.access != 'r')
        return nullptr;
    tstream* s = new tstream;
    s->slot = 0;
    s->text = rq.text;
    s->reading = true;
    s->regular = true;
    s->memory = new std::string(std::move(bytes));
    s->buf = take_buffer();
    return s;
}

std::string ts_memory_take(tstream* s)
{
    std::string taken;
    if (s->memory == nullptr || flush_out(s) != 0)
        return taken;
    taken.swap(*s->memory);
    return taken;
}

std::string_view ts_memory_view(tstream* s)
{
    if (s->memory == nullptr || flush_out(s) != 0)
        return {};
    return *s->memory;
}

void ts_memory_clear(tstream* s)
{
    if (s->memory != nullptr && !s->reading) {
        s->memory->clear();
        s->end = 0;  // and what waits in the buffer
    }
}

int ts_getline_view(tstream* s, const char** line, size_t* len)
{
    char* p = nullptr;
    int r = next_line(s, longest_line, &p, len);
    *line = p;
    return r;
}

int ts_getline(tstream* s, char* out, size_t cap, size_t* len)
{
    char* p = nullptr;
    int r = next_line(s, std::min(cap - 1, longest_line_read), &p, len);
    if (r == 1)
        std::memcpy(out, p, *len);
    out[r == 1 ? *len : 0] = '\0';
    return r;
}

long ts_read(tstream* s, void* dst, size_t n)
{
    char* out = static_cast<char*>(dst);
    size_t got = 0;
    while (got < n) {
        size_t avail = visible_end(s) - s->pos;
        if (avail == 0) {
            int r = fill(s);
            if (r < 0)
                return -1;  // bytes before the failure are no whole answer
            if (r == 0 && visible_end(s) == s->pos)
                break;
            continue;
        }
        size_t k = std::min(n - got, avail);
        std::memcpy(out + got, s->buf + s->pos, k);
        s->pos += k;
        got += k;
    }
    return static_cast<long>(got);
}

int ts_seek(tstream* s, long long offset)
{
    if (offset >= s->buf_offset && offset <= s->buf_offset + static_cast<long long>(visible_end(s))) {
        s->pos = static_cast<size_t>(offset - s->buf_offset);
        return 0;
    }
    if (s->memory == nullptr && h_lseek(s->fd, offset) < 0)
        return fail_with(from_host_error(errno));
    s->buf_offset = offset;
    s->pos = s->end = 0;
    s->at_end = false;
    return 0;
}

int ts_grew(tstream* s)
{
    if (s->memory != nullptr)
        return 0;
    struct stat st;
    if (h_fstat(s->fd, &st) != 0)
        return fail_with(from_host_error(errno));
    return st.st_size > s->consumed ? 1 : 0;
}

void ts_resume(tstream* s) { s->at_end = false; }

long long ts_offset(const tstream* s) { return s->buf_offset + static_cast<long long>(s->pos); }

long long ts_bytes_read(const tstream* s) { return s->consumed; }

bool ts_line_cut(const tstream* s) { return s->line_cut; }

bool ts_saw_nul(const tstream* s) { return s->saw_nul; }

namespace {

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

// Whether the first `length` bytes of the file give the digest `expected`:
// 1 yes, 0 no (also when the file is shorter), -1 when they cannot be read.
int reads_as(int fd, long long length, uint64_t expected)
{
    digest d;
    int r = read_again(fd, length, [&](const char* b, size_t n) {
        digest_add(d, b, n);
        return 0;
    });
    if (r != 0)
        return os_errno != 0 ? -1 : 0;
    return digest_value(d) == expected ? 1 : 0;
}

}  // namespace

int ts_unchanged_in(tstream* s, const folder& f, const std::string& name)
{
    struct stat named, now;
    if (folder_stat(f, name, named) != 0)
        return errno == ENOENT ? 0 : fail_with(from_host_error(errno));
    if (h_fstat(s->fd, &now) != 0)
        return fail_with(from_host_error(errno));
    if (!same_file(named, now) || now.st_size < s->consumed)
        return 0;
    // Untouched since the opening: its times say so, but for what was read
    // within the tick of the last change before the opening, which is read
    // again. Times that moved: every byte read is read again.
    const bool untouched = same_time(now.st_mtim, s->opened.st_mtim) && same_time(now.st_ctim, s->opened.st_ctim);
    if (untouched && s->racy_bytes == 0)
        return 1;
    long long length = untouched ? s->racy_bytes : s->consumed;
    uint64_t expected = digest_value(untouched ? s->racy_read : s->read);
    // The times are asked again after each reading: a change made while the
    // bytes were read again is seen too. Times that moved while the file
    // grew tell of lines appended meanwhile, which are taken in later; a
    // change in place as well can then go unseen, where no lease keeps
    // writers out.
    for (int tries = 0; tries < reread_tries; ++tries) {
        int same = reads_as(s->fd, length, expected);
        if (same != 1)
            return same;
        struct stat after;
        if (h_fstat(s->fd, &after) != 0)
            return fail_with(from_host_error(errno));
        if (after.st_size < s->consumed)
            return 0;
        if ((same_time(after.st_mtim, now.st_mtim) && same_time(after.st_ctim, now.st_ctim)) ||
            after.st_size > now.st_size)
            return 1;
        now = after;
        length = s->consumed;
        expected = digest_value(s->read);
    }
    return 0;
}

int ts_still_holds_what_was_read(tstream* s) { return reads_as(s->fd, s->consumed, digest_value(s->read)); }

int ts_named_in(const tstream* s, const folder& f, const std::string& name)
{
    struct stat named, held;
    if (folder_stat(f, name, named) != 0)
        return errno == ENOENT ? 0 : fail_with(from_host_error(errno));
    if (h_fstat(s->fd, &held) != 0)
        return fail_with(from_host_error(errno));
    return same_file(named, held) ? 1 : 0;
}

int ts_copy_start(tstream* to, const tstream* from, long long length)
{
    if (from->memory != nullptr) {
        if (static_cast<unsigned long long>(length) > from->memory->size()) {
            os_errno = 0;
            return 1;
        }
        return ts_write_raw(to, from->memory->data(), static_cast<size_t>(length));
    }
    return read_again(from->fd, length, [to](const char* b, size_t n) { return ts_write_raw(to, b, n); });
}

int ts_copy_whole(tstream* to, const tstream* from)
{
    struct stat st;
    if (h_fstat(from->fd, &st) != 0)
        return fail_with(from_host_error(errno));
    return ts_copy_start(to, from, st.st_size);
}

int ts_write_at_end(tstream* s)
{
    if (ts_flush(s) != 0)
        return -1;
    if (h_set_append(s->fd) != 0) {
        s->failed = true;
        s->failure = from_host_error(errno);
        return fail_with(s->failure);
    }
    return 0;
}

int ts_write(tstream* s, const char* p, size_t n)
{
    if (s->failed)
        return fail_with(s->failure);
    if (!s->text)
        return put(s, p, n);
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

int ts_write_raw(tstream* s, const char* p, size_t n)
{
    if (s->failed)
        return fail_with(s->failure);
    return put(s, p, n);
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
        size_t k = static_cast<size_t>(std::min<long long>(n, sizeof spaces));
        if (put(s, spaces, k) != 0)
            return -1;
        n -= static_cast<long long>(k);
    }
    return 0;
}

int ts_write_line(tstream* s, long long indent, const char* text, size_t n)
{
    if (s->failed)
        return fail_with(s->failure);
    const size_t line_end = s->text ? 2 : 1;
    if (indent >= 0 && static_cast<unsigned long long>(indent) + n + line_end <= buffer_size - s->end) {
        char* at = s->buf + s->end;
        std::memset(at, ' ', static_cast<size_t>(indent));
        at += indent;
        std::memcpy(at, text, n);
        at += n;
        if (s->text)
            *at++ = '\r';
        *at++ = '\n';
        s->end = static_cast<size_t>(at - s->buf);
        return 0;
    }
    if (ts_write_spaces(s, indent) != 0 || put(s, text, n) != 0)
        return -1;
    return put(s, "\r\n" + (s->text ? 0 : 1), line_end);
}

int ts_flush(tstream* s)
{
    if (s->failed)
        return fail_with(s->failure);
    if (s->reading)
        return 0;
    return flush_out(s);
}

namespace {

// Makes what was written durable with `sync` (fdatasync or fsync); a failure
// sticks to the stream.
int made_durable(tstream* s, int (*sync)(int))
{
    if (s->regular && sync(s->fd) != 0) {
        s->failed = true;
        s->failure = from_host_error(errno);
        return fail_with(s->failure);
    }
    s->synced = s->written;
    return 0;
}

}  // namespace

int ts_sync(tstream* s)
{
    if (ts_flush(s) != 0)
        return -1;
    if (s->written == s->synced)
        return 0;  // nothing new since it was made durable
    return made_durable(s, h_fdatasync);
}

int ts_sync_all(tstream* s)
{
    return ts_flush(s) != 0 ? -1 : made_durable(s, h_fsync);
}

int ts_read_whole(tstream* s, std::string& out)
{
    out.clear();
    if (s->memory != nullptr) {
        out = *s->memory;
        return 0;
    }
    struct stat st;
    if (h_fstat(s->fd, &st) != 0)
        return fail_with(from_host_error(errno));
    int r = read_again(s->fd, st.st_size, [&](const char* b, size_t n) {
        out.append(b, n);
        return 0;
    });
    return r == 0 || os_errno == 0 ? 0 : -1;
}

int ts_take_lease(tstream* s)
{
    if (h_set_lease(s->fd, s->reading ? F_RDLCK : F_WRLCK) == 0) {
        s->leased = true;
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return fail_with(from_host_error(errno));
}

int ts_lease_holds(tstream* s)
{
    int held = h_lease_held(s->fd);
    return s->leased && held == (s->reading ? F_RDLCK : F_WRLCK) ? 1 : 0;
}

void ts_give_up_lease(tstream* s)
{
    if (s->leased)
        h_set_lease(s->fd, F_UNLCK);  // fails only where no lease was held
    s->leased = false;
}

int ts_close(tstream* s)
{
    int result = s->reading ? 0 : ts_flush(s);
    int e = os_errno;
    if (s->memory != nullptr) {
        delete s->memory;
        give_buffer(s->buf);
        delete s;
        return result;
    }
    if (h_close(s->fd) != 0 && result == 0) {
        result = -1;
        e = from_host_error(errno);
    }
    slots[s->slot] = false;
    give_buffer(s->buf);
    delete s;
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

int ts_descriptor(const tstream* s) { return s->fd; }

}  // namespace tamble
