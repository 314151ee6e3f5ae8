#include "pathsvc/files/change_check.h"

#include "pathsvc/files/folder.h"
#include "pathsvc/files/stream_state.h"
#include "pathsvc/os2/files.h"

namespace tamble {

using namespace streams;

namespace {

// How often a file whose times move while it is read again is read once more.
constexpr int reread_tries = 3;

// Whether the first `length` bytes of the file give the digest `expected`
// (no, too, when the file is shorter).
answer reads_as(int fd, long long length, uint64_t expected)
{
    digest d;
    int r = read_again(fd, length, [&](const char* b, size_t n) {
        digest_add(d, b, n);
        return 0;
    });
    if (r != 0)
        return os_errno != 0 ? answer::unknown : answer::no;
    return digest_value(d) == expected ? answer::yes : answer::no;
}

answer unknown(int program_error) { return fail_with(program_error), answer::unknown; }

}  // namespace

answer ts_unchanged_in(tstream* s, const folder& f, const std::string& name)
{
    struct stat named, now;
    if (folder_stat(f, name, named) != 0)
        return errno == ENOENT ? answer::no : unknown(from_host_error(errno));
    if (h_fstat(s->fd, &now) != 0)
        return unknown(from_host_error(errno));
    if (!same_file(named, now) || now.st_size < s->consumed)
        return answer::no;
    // Untouched since the opening: its times say so, but for what was read
    // within the tick of the last change before the opening, which is read
    // again. Times that moved: every byte read is read again.
    const bool untouched = same_time(now.st_mtim, s->opened.st_mtim) && same_time(now.st_ctim, s->opened.st_ctim);
    if (untouched && s->racy_bytes == 0)
        return answer::yes;
    long long length = untouched ? s->racy_bytes : s->consumed;
    uint64_t expected = digest_value(untouched ? s->racy_read : s->read);
    // The times are asked again after each reading: a change made while the
    // bytes were read again is seen too. Times that moved while the file
    // grew tell of lines appended meanwhile, which are taken in later; a
    // change in place as well can then go unseen, where no lease keeps
    // writers out.
    for (int tries = 0; tries < reread_tries; ++tries) {
        const answer same = reads_as(s->fd, length, expected);
        if (same != answer::yes)
            return same;
        struct stat after;
        if (h_fstat(s->fd, &after) != 0)
            return unknown(from_host_error(errno));
        if (after.st_size < s->consumed)
            return answer::no;
        if ((same_time(after.st_mtim, now.st_mtim) && same_time(after.st_ctim, now.st_ctim)) ||
            after.st_size > now.st_size)
            return answer::yes;
        now = after;
        length = s->consumed;
        expected = digest_value(s->read);
    }
    return answer::no;
}

answer ts_still_holds_what_was_read(tstream* s) { return reads_as(s->fd, s->consumed, digest_value(s->read)); }

answer ts_named_in(const tstream* s, const folder& f, const std::string& name)
{
    struct stat named, held;
    if (folder_stat(f, name, named) != 0)
        return errno == ENOENT ? answer::no : unknown(from_host_error(errno));
    if (h_fstat(s->fd, &held) != 0)
        return unknown(from_host_error(errno));
    return same_file(named, held) ? answer::yes : answer::no;
}

}  // namespace tamble
