#include "pathsvc/files/stream.h"

#include "pathsvc/files/stream_state.h"

#include <cstring>

namespace tamble {

namespace streams {

namespace {

bool slots[max_streams] = {true, true, true};

// A few buffers are kept for the next open: a walk opens thousands of streams.
constexpr int kept_buffers = 4;
char* free_buffers[kept_buffers];
int free_buffer_count = 0;

}  // namespace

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

int free_slot()
{
    for (int slot = 3; slot < max_streams; ++slot)
        if (!slots[slot])
            return slot;
    return -1;
}

void take_slot(int slot) { slots[slot] = true; }

int fail_with(int program_error)
{
    os_errno = program_error;
    return -1;
}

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

// A large file that is written starts on its way to the medium every few
// megabytes, so that making it durable at the end waits for little.
constexpr long long writeback_step = 8 << 20;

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

}  // namespace streams

using namespace streams;

namespace {

// The longest line a reader hands out, whatever buffer the caller gives.
constexpr size_t longest_line_read = buffer_size / 4;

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

answer ts_grew(tstream* s)
{
    if (s->memory != nullptr)
        return answer::no;
    struct stat st;
    if (h_fstat(s->fd, &st) != 0)
        return fail_with(from_host_error(errno)), answer::unknown;
    return st.st_size > s->consumed ? answer::yes : answer::no;
}

void ts_resume(tstream* s) { s->at_end = false; }

long long ts_offset(const tstream* s) { return s->buf_offset + static_cast<long long>(s->pos); }

long long ts_bytes_read(const tstream* s) { return s->consumed; }

bool ts_line_cut(const tstream* s) { return s->line_cut; }

bool ts_saw_nul(const tstream* s) { return s->saw_nul; }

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
