// A BBS writes its list while a pass works on it, however it writes: each
// line in one write or in pieces, with pauses, holding the list open for a
// while or all day. The kernel's leases tell the pass who writes; these
// cases pin the moments that matter through the door's hooks, with the
// writer in a process of its own.
#include "pathsvc/door/clock.h"
#include "pathsvc/door/host.h"
#include "settings/settings.h"
#include "support/other_programs.h"
#include "support/pass_fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamble_test {
namespace {

class Writers : public Pass {};

std::string list_path;
pid_t first_writer = 0, second_writer = 0;

void write_to_the_old_file()
{
    writer_options o;
    o.pieces = {"FIRST.ZIP found the old file\r\n"};
    first_writer = append_in_child(list_path, o, 50);
}
void write_to_the_list_by_name()
{
    writer_options o;
    o.pieces = {"SECOND.ZIP opened the list after the change\r\n"};
    second_writer = append_in_child(list_path, o, 50);
}

// One writer found the old file just before the new text took its name,
// another opens the list by name just after: both lines are in the list,
// in the order they were written, and each once.
TEST_F(Writers, UploadsAroundTheChangeKeepTheirOrder)
{
    list_path = host('C', "FILES/FILES.BBS");
    for (int16_t backups : {0, 1}) {
        SCOPED_TRACE(backups ? "/b" : "no backup");
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = backups;
        auto lay_out = [&] {
            put("FILES.BBS", "OLD.ZIP old\n");
            std::filesystem::remove(host('C', "FILES/FILES.Bak"));
        };
        // The first call after the change: what the pass asks before it
        // takes in what the old file gained.
        const int after_the_change = nth_call_after(tamble::host_op::lease, tamble::host_op::rename, 1, lay_out);
        ASSERT_GT(after_the_change, 0);
        lay_out();
        first_writer = second_writer = 0;
        tamble::host_hook(tamble::host_op::rename, backups ? 2 : 1, write_to_the_old_file);
        tamble::host_hook(tamble::host_op::lease, after_the_change, write_to_the_list_by_name);
        output o = pass();
        tamble::host_fail_clear();
        EXPECT_TRUE(child_ended(first_writer));
        EXPECT_TRUE(child_ended(second_writer));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(file("FILES.BBS"),
                  "OLD.ZIP old\r\nFIRST.ZIP found the old file\r\nSECOND.ZIP opened the list after the change\r\n");
        EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$$")));
    }
}

// A line written in pieces, with pauses between them, while the list is
// rewritten: the run waits until the writer has closed the list, and the
// line is one line, wrapped as a whole.
TEST_F(Writers, LineWrittenInPiecesStaysOneLine)
{
    list_path = host('C', "FILES/FILES.BBS");
    const std::string description = "uploaded by a BBS that writes the name first " + std::string(250, 'd');
    const std::string indent(31, ' ');
    std::string wrapped = "NEW.ZIP uploaded by a BBS that writes the name first\r\n";
    for (int i = 0; i < 5; ++i)
        wrapped += indent + std::string(48, 'd') + "\r\n";
    wrapped += indent + std::string(10, 'd') + "\r\n";
    struct row {
        std::vector<std::string> pieces;
        int pause_us, hold_ms;
        int reopen_after_ms = -1;
        // Whole, either as written (the rest came after the change; the
        // next run wraps it) or wrapped (it came before).
        bool wrapped_later = false;
    };
    const row rows[] = {
        {{"NEW.ZIP ", description + "\r\n"}, 0, 0},
        {{"NEW.ZIP ", description + "\r\n"}, 30000, 0},
        {{"NEW.ZIP", " ", description + "\r\n"}, 20000, 0},
        {{"NEW.ZIP " + description + "\r\n"}, 0, 300},  // the list held open a while after
        // Held open while the run waits, closed without a line end, and the
        // rest written in a second open. A line to wrap is waited for until
        // it ends; a line that the new text holds as it is goes there
        // unended, and its rest, written to the new list, joins it.
        {{"NEW.ZIP " + description, "\r\n"}, 0, 600, 100},
        {{"NEW.ZIP ", description + "\r\n"}, 0, 600, 100, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pieces.size() << " pieces, " << r.pause_us << " us apart, held "
                                        << r.hold_ms << " ms, opened again after " << r.reopen_after_ms << " ms");
        put("FILES.BBS", "OLD.ZIP old\n");
        writer_options o;
        o.pieces = r.pieces;
        o.pause_us = r.pause_us;
        o.hold_ms = r.hold_ms;
        o.reopen_after_ms = r.reopen_after_ms;
        o.until_first_piece = true;
        pid_t writer = 0;
        // It begins while the new text is made durable, before any lease.
        static pid_t* started;
        static writer_options* options;
        started = &writer;
        options = &o;
        tamble::host_hook(tamble::host_op::fsync, 1, [] { *started = append_in_child(list_path, *options, 0); });
        output out = pass();
        tamble::host_fail_clear();
        EXPECT_TRUE(child_ended(writer));
        EXPECT_EQ(out.err, "");
        const std::string now = file("FILES.BBS");
        if (r.wrapped_later && now != "OLD.ZIP old\r\n" + wrapped)
            EXPECT_EQ(now, "OLD.ZIP old\r\nNEW.ZIP " + description + "\r\n");
        else
            EXPECT_EQ(now, "OLD.ZIP old\r\n" + wrapped);
    }
}

// A BBS that keeps its list open for writing all day: the run waits for it
// as for another run, by the door's clock, then names the list and leaves it
// as it is; it never replaces a list under its writer.
TEST_F(Writers, ListKeptOpenForWritingIsNamedAndLeftAsItIs)
{
    put("FILES.BBS", "OLD.ZIP old\n");
    int held = open(host('C', "FILES/FILES.BBS").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    output o = pass();
    close(held);
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: held open for writing by another program, left untouched\n");
    EXPECT_EQ(tamble::time_now(), 1'000'005'000'000'000LL);
    // Nothing is made durable while the list is held: that comes once, after the wait.
    EXPECT_EQ(tamble::host_calls(tamble::host_op::fsync), 0);
    EXPECT_EQ(tamble::host_calls(tamble::host_op::keep), 0);
    EXPECT_EQ(file("FILES.BBS"), "OLD.ZIP old\n");
    EXPECT_EQ(names(), "FILES.BBS ");
}

// A writer that holds the list a while and then closes it: the run waits,
// backing off, and then makes the new text durable and gives it the list's
// owner and access once: its data, the whole of it, the directory.
TEST_F(Writers, HeldListIsMadeDurableOnceAfterTheWait)
{
    list_path = host('C', "FILES/FILES.BBS");
    put("FILES.BBS", "OLD.ZIP old\n");
    writer_options w;
    w.pieces = {"NEW.ZIP new\r\n"};
    w.hold_ms = 300;
    w.until_first_piece = true;
    pid_t writer = append_in_child(list_path, w, 0);
    tamble::host_log_on(true);
    output o = pass();
    EXPECT_TRUE(child_ended(writer));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "OLD.ZIP old\r\nNEW.ZIP new\r\n");
    std::vector<std::string> synced;
    int rights_given = 0;
    for (const std::string& entry : tamble::host_log_take()) {
        if (entry.rfind("fsync ", 0) == 0)
            synced.push_back(entry);
        rights_given += entry.rfind("keep ", 0) == 0 && entry.find("Tamble.$$$") != std::string::npos ? 1 : 0;
    }
    const std::string dir = host('C', "FILES");
    EXPECT_EQ(synced, (std::vector<std::string>{"fsync " + dir + "/Tamble.$$$, data only", "fsync " + dir + "/Tamble.$$$",
                                                "fsync " + dir + ", data only"}));
    EXPECT_LE(rights_given, 3);  // the access list removed, the bits set: once each
    EXPECT_GT(tamble::host_calls(tamble::host_op::wait), 0);
    EXPECT_LT(tamble::host_calls(tamble::host_op::wait), 100);
}

// Lists that their writers hold all night: each is waited for five seconds
// of the clock, until the run has waited thirty in all; every later one that
// is held is named at once.
TEST_F(Writers, RunWaitsThirtySecondsInAll)
{
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    std::vector<int> held;
    std::string expected;
    output o = pass("NONE.BBS");  // a new run; a list that is not there
    for (int i = 0; i < 8; ++i) {
        const std::string name = "LIST" + std::to_string(i) + ".BBS";
        put(name, "OLD.ZIP old\n");
        held.push_back(open(host('C', "FILES/" + name).c_str(), O_WRONLY | O_APPEND));
        ASSERT_GE(held.back(), 0);
        const long waits = tamble::host_calls(tamble::host_op::wait);
        o = pass_in_same_run(name);
        EXPECT_EQ(o.err, "C:/FILES/" + name + ": held open for writing by another program, left untouched\n");
        EXPECT_EQ(tamble::host_calls(tamble::host_op::wait) > waits, i < 6) << name;
    }
    EXPECT_EQ(tamble::time_now(), 1'000'030'000'000'000LL);
    for (int fd : held)
        close(fd);
}

// Where the file system gives no leases, a line appended without its line
// end to the old file just after the new text took its name: taken in as
// it is, at the end of the new list, never held back for a rest that can
// no longer come there.
int old_file = -1;
void append_an_unended_line() { EXPECT_EQ(write(old_file, "LATE.ZIP late", 13), 13); }

TEST_F(Writers, UnendedLineInTheOldFileAfterTheChangeIsTakenIn)
{
    auto lay_out = [&] {
        put("FILES.BBS", "OLD.ZIP old\n");
        tamble::host_no_leases(true);
    };
    const int after_the_change = nth_call_after(tamble::host_op::fsync, tamble::host_op::rename, 1, lay_out);
    ASSERT_GT(after_the_change, 0);
    lay_out();
    old_file = open(host('C', "FILES/FILES.BBS").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(old_file, 0);
    tamble::host_hook(tamble::host_op::fsync, after_the_change, append_an_unended_line);
    output o = pass();
    close(old_file);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(file("FILES.BBS"), "OLD.ZIP old\r\nLATE.ZIP late");
}

// A byte of the list rewritten in place while the run reads it again to
// compare: the change is seen, and the list stays as the other program made
// it, with and without leases.
pid_t rewriter = 0;
int rewriter_status = -1;
// The run waits for the writer it let in: its waits take no time on the
// stand-in clock, so the writer is seen to its end first.
void see_the_rewriter_done() { waitpid(rewriter, &rewriter_status, 0); }
void rewrite_first_byte()
{
    rewriter = fork();
    if (rewriter == 0) {
        int fd = open(list_path.c_str(), O_WRONLY);
        _exit(fd >= 0 && pwrite(fd, "X", 1, 0) == 1 && close(fd) == 0 ? 0 : 1);
    }
    usleep(50000);  // done by then, or waiting on the lease
    tamble::host_hook(tamble::host_op::wait, 1, see_the_rewriter_done);
}

TEST_F(Writers, ByteRewrittenWhileTheListIsReadAgainIsSeen)
{
    list_path = host('C', "FILES/FILES.BBS");
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "F" + std::to_string(i) + ".ZIP a file\n";  // more than a buffer to read again
    for (bool leases : {true, false}) {
        SCOPED_TRACE(leases ? "leases" : "no leases");
        // Changed just before the pass, so that its times cannot tell a
        // change within the same tick: it is read again before the change.
        auto lay_out = [&] {
            put("FILES.BBS", text);
            struct timespec at = status("FILES.BBS").st_ctim;
            at.tv_nsec = at.tv_nsec >= 995'000'000 ? 999'999'999 : at.tv_nsec + 5'000'000;
            tamble::host_no_leases(!leases);
            tamble::host_clock_stand_in(&at);
        };
        // The second piece read again: the first byte was read already.
        const int during = nth_call_after(tamble::host_op::read, tamble::host_op::keep, 2, lay_out);
        ASSERT_GT(during, 0);
        lay_out();
        tamble::host_no_leases(!leases);
        rewriter = 0;
        rewriter_status = -1;
        tamble::host_hook(tamble::host_op::read, during, rewrite_first_byte);
        output o = pass();
        tamble::host_fail_clear();
        if (rewriter_status == -1) {
            ASSERT_EQ(waitpid(rewriter, &rewriter_status, 0), rewriter);
        }
        EXPECT_EQ(rewriter_status, 0);
        EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: changed during the run, left untouched\n");
        EXPECT_EQ(file("FILES.BBS"), "X" + text.substr(1));
        EXPECT_EQ(names(), "FILES.BBS ");
    }
}

}  // namespace
}  // namespace tamble_test
