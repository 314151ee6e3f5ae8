/*
 * Moves a text from repeating the old file to writing a new one, and ends that writing. Diverging
 * opens `out` and fills it with the repeated bytes; after that, `owns_work_name` decides whether
 * abandoning also discards the work file.
 */
#include "describe/lazytext.h"

#include "describe/workfile.h"
#include "pathsvc/files/folder.h"
#include "pathsvc/files/change_check.h"
#include "pathsvc/files/memory_stream.h"
#include "pathsvc/files/stream.h"
#include "pathsvc/os2/errors.h"

namespace tamble {

diverged lazy_diverge(lazy_text& t, folder& dir, const char* work_name, const char* old_name, bool verify,
                      file_kind& in_the_way)
{
    if (t.preview) {
        in_the_way = work_name_in_the_way(dir, work_name);
        if (in_the_way != file_kind::regular) {
            os_errno = E_EXIST;
            return diverged::failed;
        }
        t.out = ts_open_memory("wt");
    } else {
        t.out = create_work_file(dir, work_name, in_the_way);
        // Set only on success, so abandoning after a failed creation leaves whatever holds the
        // name.
        t.owns_work_name = t.out != nullptr;
    }
    if (t.out == nullptr)
        return diverged::failed;
    // With nothing repeated there is nothing to copy or verify, and `old` may be null.
    if (t.same == 0)
        return diverged::yes;
    int r = ts_copy_start(t.out, t.old, t.same);
    if (r < 0)
        return diverged::failed;
    if (r > 0)
        return diverged::changed;
    if (verify && !t.preview) {
        const answer same = ts_unchanged_in(t.old, dir, old_name);
        if (same != answer::yes) {
            // Zero tells the caller that the file changed, not that the check failed.
            os_errno = same == answer::unknown ? os_errno : 0;
            return diverged::changed;
        }
    }
    return diverged::yes;
}

void lazy_hand_over(lazy_text& t, bool placed)
{
    t.owns_work_name = false;
    t.placed = placed;
}

void lazy_abandon(lazy_text& t, folder& dir, const char* work_name)
{
    if (t.out != nullptr) {
        ts_close(t.out);
        t.out = nullptr;
    }
    // False after a hand-over and in previews, where only the stream is closed.
    if (t.owns_work_name)
        folder_discard(dir, work_name);
    t.owns_work_name = false;
}

}  // namespace tamble
