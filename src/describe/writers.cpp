#include "describe/pass_state.h"

#include "pathsvc/door/process.h"
#include "pathsvc/files/change_check.h"
#include "pathsvc/files/lease.h"
#include "pathsvc/files/rights.h"
#include "pathsvc/os2/errors.h"

namespace tamble::pass_parts {

namespace {

// How long a writer let into the old file after the change is given to
// break the lease taken again, before it counts as gone.
constexpr long lease_break_ms = 2;
// How often the last checks are made again for a writer that came while
// they were made, before the change goes ahead with the writer waiting.
constexpr int restarts_for_writers = 4;

// Waits the next step of a wait for what holds the list; false when the
// list's waits are over, or the run is asked to stop (then given up without
// a word).
bool wait_on(pass_state& p, waiting& w)
{
    if (wait_a_step(p.budget, w))
        return true;
    if (stop_requested() != 0)
        give_up(p, "");
    return false;
}

// Makes the new text durable with what the list gained meanwhile: a BBS
// appends a line to its list when a file is uploaded, without a lock. A
// list that goes on growing takes its new text all the same. -1 after a
// failure was named.
int make_durable(pass_state& p)
{
    for (int round = 0;; ++round) {
        if (ts_sync(p.text.out) != 0) {
            work_failed(p, os_errno);
            return -1;
        }
        if (stop_requested() != 0) {
            give_up(p, "");
            return -1;
        }
        const answer grew = list_grew(p);
        if (grew != answer::yes)
            return grew == answer::no ? 0 : -1;
        p.writer_seen = true;
        if (round == growth_rounds)
            return 0;  // the rest is taken in at the change, or after it
        if (take_in(p, false) != 0)
            return -1;
    }
}

// Gives the new text the list's owner, group, access and attributes, and
// makes them durable; they are compared with the list's once more at the
// last moment. -1 after a failure was named.
int give_rights(pass_state& p, file_rights& given)
{
    if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, given) != 0) {
        list_failed(p, error_text(os_errno));
        return -1;
    }
    std::string failed;
    if (ts_give_rights(p.text.out, given, failed) != 0) {
        if (failed.empty())
            work_failed(p, os_errno);
        else
            give_up(p, failed + ", left untouched");
        return -1;
    }
    if (ts_sync_all(p.text.out) != 0) {
        work_failed(p, os_errno);
        return -1;
    }
    return 0;
}

enum class quiet { leased, unleased, again, failed };

// Gives the pass up after a bounded wait, unless it was asked to stop.
quiet waited_in_vain(pass_state& p, const char* reason)
{
    if (stop_requested() == 0)
        give_up(p, reason);
    return quiet::failed;
}

// A moment at which no other program has the list open for writing and
// none can open it so unseen (a read lease), with everything the list holds
// then taken in; where the file system gives no leases, the list as it is
// now. A last line without its line end is then taken as it is, unless a
// writer has just left it so: its rest is waited for. `again` after a step
// of waiting for a writer.
quiet hold_still(pass_state& p, waiting& w)
{
    if (p.leases) {
        int lease = ts_take_lease(p.list);
        if (lease < 0) {
            p.leases = false;  // none here: the checks of times and bytes alone
        } else if (lease == 0) {
            // A program has the list open for writing: waited for, as a run
            // that holds it, and never replaced under it.
            p.writer_seen = true;
            return wait_on(p, w) ? quiet::again
                                 : waited_in_vain(p, "held open for writing by another program, left untouched");
        }
    }
    if (p.leases) {
        const answer grew = list_grew(p);
        if (grew == answer::unknown || (grew == answer::yes && take_in(p, false) != 0))
            return quiet::failed;
        // A rest appended to the new list would join a last line that the
        // new text holds as it is; any other must come first.
        if (p.pending && p.writer_seen && !p.pending_as_read) {
            ts_give_up_lease(p.list);
            return wait_on(p, w) ? quiet::again
                                 : waited_in_vain(p, "its last line has no line end yet, left untouched");
        }
    }
    // At the moment of the change, and only then, an unended last line is
    // taken as it is.
    if (p.durable && take_pending(p) != 0)
        return quiet::failed;
    return p.leases ? quiet::leased : quiet::unleased;
}

// Whether the list is still the file that was read, with every byte read
// still there and its owner, group, access and attributes those the new
// text was given: another program may have replaced, rewritten or cut it,
// or changed who may use it, and it must then stay as that program left it.
// And whether the work file's name still holds the new text.
int still_the_list_read(pass_state& p, const file_rights& given)
{
    if (stop_requested() != 0) {
        give_up(p, "");
        return -1;
    }
    answer same = ts_unchanged_in(p.list, p.dir, p.place.list);
    if (same == answer::yes) {
        file_rights now;
        if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, now) != 0)
            same = answer::unknown;
        else if (!same_rights(now, given))
            same = answer::no;
    }
    if (same == answer::unknown)
        list_failed(p, error_text(os_errno));
    else if (same == answer::no)
        give_up(p, "changed during the run, left untouched");
    if (same != answer::yes)
        return -1;
    // What holds the work name now must not take the list's: whatever it
    // is, it is not this run's new text, and goes as what a killed run left.
    const answer ours = ts_named_in(p.text.out, p.dir, work_name);
    if (ours != answer::yes) {
        if (ours == answer::unknown)
            work_failed(p, os_errno);
        else
            give_up(p, work_reason("gone or replaced by another program, left untouched"));
        return -1;
    }
    return 0;
}

// After the new text took the list's name: a writer that opened the old file
// meanwhile (it found the name before the change, and waited on the lease)
// is let in and waited for until it has closed the file, and what it wrote is
// taken in, at the end of the new text, before any other writer may open the
// new one. 0; 1 when it kept the file open too long (named); -1 after a
// failure was named.
int let_late_writers_in(pass_state& p)
{
    waiting w;
    int result = 0;
    // A writer let in is waited for until the old file's lease can be had
    // again and holds for a moment: one that was woken but had not opened
    // the file yet breaks the new lease within that moment.
    while (ts_lease_holds(p.list) != 1) {
        ts_give_up_lease(p.list);
        p.late_writer = true;
        if (!wait_a_step(p.budget, w)) {
            if (stop_requested() == 0) {
                report(p.path,
                       "kept open for writing in its old file after the new text took its name; later lines stay there");
                result = 1;
            }
            break;
        }
        if (ts_take_lease(p.list) < 0)
            break;  // no lease to be had: as far as can be told, no writer
        if (ts_lease_holds(p.list) == 1)
            pause_for(lease_break_ms);
    }
    const answer grew = list_grew(p);
    if (grew == answer::unknown || (grew == answer::yes && take_in(p, true) != 0))
        return -1;
    return result;
}

// Where the file system gives no leases: whatever was appended to the old
// file meanwhile is taken in too, at the end of the new one (the BBS appends
// to the new one from now on), until the old file stops growing.
int take_in_late_lines(pass_state& p)
{
    answer grew = answer::no;
    for (int round = 0; (grew = list_grew(p)) == answer::yes; ++round) {
        // Only a program that keeps the old file open goes on writing to it.
        if (round == growth_rounds) {
            report(p.path, "kept growing in its old file after the new text took its name; later lines stay there");
            break;
        }
        if (take_in(p, true) != 0)
            return -1;
    }
    return grew == answer::unknown ? -1 : 0;
}

// A writer let into the old file after the change may have changed what was
// there rather than appended: that change is not in the new text, and is
// named.
void name_a_change_in_the_old_file(pass_state& p)
{
    const answer same = ts_still_holds_what_was_read(p.list);
    if (same == answer::yes)
        return;
    if (same == answer::unknown)
        report(p.path, os_errno);
    else if (p.place.backup.empty())
        report(p.path, "changed in its old file as the new text took its name; that change is not in the new list");
    else
        report(p.path, ("changed in its old file as the new text took its name; that change is only in its backup " +
                        p.place.backup_path)
                           .c_str());
}

// Who may use the list, changed between the last look and the change: the
// change was made to the old file, and is given to the new one too.
void carry_over_late_rights(pass_state& p, const file_rights& given)
{
    file_rights now;
    if (ts_rights(p.list, keep_access_acl | keep_user | keep_security, now) != 0) {
        report(p.path, os_errno);
        return;
    }
    if (same_rights(now, given))
        return;
    std::string failed;
    if (ts_give_rights(p.text.out, now, failed) != 0 || ts_sync_all(p.text.out) != 0)
        report(p.path, failed.empty() ? error_text(os_errno) : failed.c_str());
}

// Makes the list ready for the change: at a moment at which no writer
// holds it, the new text made durable with the list's rights (once, away
// from the lease, so that no writer waits for the medium), what came
// meanwhile taken in, and the list checked to be the one read. The quiet it
// is held in; `failed` after a failure was named.
quiet ready_for_the_change(pass_state& p, file_rights& given)
{
    waiting w;
    int restarts = 0;
    for (;;) {
        const quiet q = hold_still(p, w);
        if (q == quiet::failed)
            return q;
        if (q == quiet::again)
            continue;
        if (!p.durable) {
            ts_give_up_lease(p.list);
            if (make_durable(p) != 0 || give_rights(p, given) != 0)
                return quiet::failed;
            p.durable = true;
            continue;
        }
        // What was taken in since.
        if (ts_sync(p.text.out) != 0) {
            work_failed(p, os_errno);
            return quiet::failed;
        }
        if (still_the_list_read(p, given) != 0)
            return quiet::failed;
        // A writer that came while the last checks were made goes first;
        // one that keeps coming waits for the change, and what it does is
        // looked at afterwards.
        if (q == quiet::leased && ts_lease_holds(p.list) != 1 && restarts < restarts_for_writers) {
            ++restarts;
            ts_give_up_lease(p.list);
            continue;
        }
        return q;
    }
}

// After the new text took the list's name: what writers put in the old file
// meanwhile goes to the end of the new one, the names are made durable, and
// what was added is made durable too.
void after_the_change(pass_state& p, quiet q)
{
    const long long before = ts_bytes_read(p.list);
    if (q == quiet::leased) {
        // The old file stays leased while the names are made durable: a
        // writer that found the old name just before the change has met the
        // lease by then.
        if (let_late_writers_in(p) == 0) {
            if (folder_sync(p.dir) != 0)
                report(p.path, os_errno);
            let_late_writers_in(p);
        } else if (folder_sync(p.dir) != 0) {
            report(p.path, os_errno);
        }
        if (p.late_writer)
            name_a_change_in_the_old_file(p);
    } else {
        if (folder_sync(p.dir) != 0)
            report(p.path, os_errno);
        take_in_late_lines(p);
    }
    if (ts_bytes_read(p.list) != before && ts_sync(p.text.out) != 0)
        work_failed(p, os_errno);
    ts_give_up_lease(p.list);
    ts_give_up_lease(p.text.out);
}

}  // namespace

int replace_list(pass_state& p)
{
    file_rights given;
    const quiet q = ready_for_the_change(p, given);
    if (q == quiet::failed)
        return -1;
    if (!p.place.backup.empty() && backup_admitted(p.dir, p.place) != 0) {
        give_up(p, "");
        return -1;
    }
    // Writers that open the new list by name wait until what the old file
    // gains meanwhile is in it: lines keep their order.
    if (q == quiet::leased)
        ts_take_lease(p.text.out);
    // The locks on both files are held until the new text is in place, so
    // that no other run or program reads a half-replaced list.
    if (put_in_place(p.dir, p.place) != 0) {
        lazy_hand_over(p.text, false);  // put_in_place has dealt with the work file's name
        return -1;
    }
    lazy_hand_over(p.text, true);
    // Every failure from here on comes after the new text is in place; each
    // is still named, since the medium may not have kept it.
    carry_over_late_rights(p, given);
    if (ts_write_at_end(p.text.out) != 0) {
        work_failed(p, os_errno);
        return 0;
    }
    after_the_change(p, q);
    return 0;
}

}  // namespace tamble::pass_parts
