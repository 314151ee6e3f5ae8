// The run driver end to end on the built program: banner, settings,
// announcements, warnings and the usage text, byte for byte.
#include "run/driver.h"
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace tamble_test {
namespace {

// Starts the built program with chosen options, drive tables or output descriptors and compares
// its exit status and output with the expected bytes. The option tests run in an empty temporary
// folder, so that no list's progress line follows the announcements. Across the tests a run ends
// with 0 when it is done, 1 when its options or drive table are refused, and 2 when standard
// output cannot be written.
const std::string warn5 = "Warning: Description length of 5 too small.  Now set to 20.";

// The expected text is a beginning, not the whole: the walk's start line comes after it and is not
// compared.
struct driver_case {
    std::vector<std::string> args;
    std::string out_after_banner;
};

// Settings are announced in a fixed order whatever the order of the options (-b -4 -s prints
// subdirectories first), and once even if given twice. Of two /k the last counts. The arguments of
// summary() are the first length, the continuation length, the indent and the kept lines, by
// default 255, 48, 31 and 0.
TEST(RunDriver, AnnouncesSettingsAndWarnings)
{
    temp_dir empty;
    const std::string none = "Working from path: ";  // the walk's start line follows the summary
    // Numbers wrap to 32 bits: 4294967301 is 2^32 + 5 and reads as 5, and 99999999999 less 23
    // times 2^32 is 1215752191. Reading stops at the first character that is no digit, so "12abc"
    // is 12 and "abc" is 0. Indent and continuation length together may reach 8190, hence 8190 -
    // 48 = 8142 and 8190 - 20 = 8170; a length of 9000 leaves no room and the indent becomes 0. A
    // length warning has no line end, so two of them run together.
    const driver_case cases[] = {
        {{}, summary()},
        {{"/f5"}, warn5 + summary(20)},
        {{"/f20", "/d20"}, summary(20, 20)},
        {{"/f19", "/d19"},
         "Warning: Description length of 19 too small.  Now set to 20."
         "Warning: Description length of 19 too small.  Now set to 20." +
             summary(20, 20)},
        {{"/fabc"}, "Warning: Description length of 0 too small.  Now set to 20." + summary(20)},
        {{"/f-3"}, "Warning: Description length of -3 too small.  Now set to 20." + summary(20)},
        {{"/d5", "/f7"}, warn5 + "Warning: Description length of 7 too small.  Now set to 20." + summary(20, 20)},
        {{"/f4294967301"}, warn5 + summary(20)},
        {{"/i", "10"}, summary(255, 48, 10)},
        {{"/i10"}, summary(255, 48, 10)},
        {{"/i+10"}, summary(255, 48, 10)},
        {{"/i \t12abc"}, summary(255, 48, 12)},
        {{"/i-5"}, summary(255, 48, -5)},
        {{"/i2147483648"}, summary(255, 48, -2147483647 - 1)},
        {{"/4"}, "Creating 4DOS(tm) descriptions.\n" + summary()},
        {{"/4!"}, "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n" + summary()},
        {{"/4x"}, "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n" + summary()},
        {{"/4bs"}, "Creating 4DOS(tm) descriptions.\nNOT tambling description file.\n" + summary()},
        {{"/s", "/s", "/b"}, "Processing subdirectories.\nMaking backups of description files.\n" + summary()},
        {{"/k3", "/k5"}, summary(255, 48, 31, 5)},
        // Continuation lines must stay within what a run reads back (8191 characters).
        {{"/i8142"}, summary(255, 48, 8142)},
        {{"/i8143"}, "Warning: Indent of 8143 too large.  Now set to 8142.\n" + summary(255, 48, 8142)},
        {{"/i2147483647", "/f20", "/d20"},
         "Warning: Indent of 2147483647 too large.  Now set to 8170.\n" + summary(20, 20, 8170)},
        {{"/d9000"}, "Warning: Indent of 31 too large for description length 9000.  Now set to 0.\n" +
                         summary(255, 9000, 0)},
        {{"/d99999999999"}, "Warning: Indent of 31 too large for description length 1215752191.  Now set to 0.\n" +
                                summary(255, 1215752191, 0)},
        {{"/i2147483647"}, "Warning: Indent of 2147483647 too large.  Now set to 8142.\n" + summary(255, 48, 8142)},
        {{"-b", "-4", "-s"},
         "Processing subdirectories.\nCreating 4DOS(tm) descriptions.\nMaking backups of description files.\n" +
             summary()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_tamble(c.args, {}, empty.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // An assertion that ends the test, because substr below throws if the output is shorter
        // than the banner.
        ASSERT_EQ(r.out.substr(0, banner().size()), banner());
        std::string rest = r.out.substr(banner().size());
        EXPECT_EQ(rest.substr(0, c.out_after_banner.size()), c.out_after_banner);
    }
}

TEST(RunDriver, InvalidOptionsPrintTheUsageText)
{
    temp_dir empty;
    // Letters are told apart by case, options cannot be joined as in /b-s, and /i needs a number,
    // here or in the next argument.
    const std::vector<std::vector<std::string>> cases = {
        {"/?"}, {"/h"}, {"/B"}, {"/i"}, {"/b-s"}, {"-/"}, {"/:"}, {"/s", "/x", "C:\\"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        run_result r = run_tamble(args, {}, empty.path);
        EXPECT_EQ(r.status, 1);
        // The banner alone, even for /s before /x: announcements wait until the options have been
        // read, whereas a length warning is printed as its option is met.
        EXPECT_EQ(r.out, banner());
        EXPECT_EQ(r.err, usage_text());
    }
    // Warnings printed before the invalid option stay on standard output.
    run_result r = run_tamble({"/f5", "/q"}, {}, empty.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner() + warn5);
    EXPECT_EQ(r.err, usage_text());
}

TEST(RunDriver, AreaPathLongerThanItsBufferIsRefused)
{
    temp_dir empty;
    // One character more than the 259 that the program's paths hold. The message names the path
    // without its /m.
    run_result r = run_tamble({"/m" + std::string(260, 'A')}, {}, empty.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner());
    EXPECT_EQ(r.err, std::string(260, 'A') + ": File name too long\n" + usage_text());
}

// A huge indent once turned a 70-byte list into gigabytes: now every
// continuation line stays within what the next run reads back whole.
TEST(RunDriver, HugeIndentStaysWithinALine)
{
    temp_dir t;
    // The description must be long enough to wrap at 20, or no continuation line would show the
    // indent.
    write_file(t / "FILES.BBS", "A.ZIP aaaa bbbb cccc dddd\r\n");
    run_result r = run_tamble({"/i2147483647", "/f20", "/d20"}, {}, t.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The indent is cut to 8190 - 20 = 8170, so the second line has 8170 spaces and nine
    // characters, 8179 before its CR LF.
    EXPECT_EQ(read_file(t / "FILES.BBS"), "A.ZIP aaaa bbbb\r\n" + std::string(8170, ' ') + "cccc dddd\r\n");
}

TEST(RunDriver, MalformedDriveTableEndsTheRunBeforeTheBanner)
{
    temp_dir d;
    write_file(d / "file", "");
    // Each value breaks one rule of the table. In "C=/;c=/tmp" both directories may exist; the
    // fault is the repeated letter, as c and C are one drive.
    const std::pair<std::string, std::string> cases[] = {
        {"C", "TAMBLE_DRIVES: entry \"C\" has no \"=\"\n"},
        {"1=/", "TAMBLE_DRIVES: \"1\" is no drive letter A-Z\n"},
        {"C=relative", "TAMBLE_DRIVES: drive C: \"relative\" is no absolute directory\n"},
        {"C=" + d.path + "/missing", "TAMBLE_DRIVES: drive C: directory \"" + d.path + "/missing\" does not exist\n"},
        {"C=/;c=/tmp", "TAMBLE_DRIVES: drive C is given twice\n"},
        {"C=" + d.path + "/file", "TAMBLE_DRIVES: drive C: \"" + d.path + "/file\" is not a directory\n"},
    };
    for (const auto& [value, message] : cases) {
        run_result r = run_tamble({}, {"TAMBLE_DRIVES=" + value}, d.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
    }
    // A directory that is there but cannot be asked about: the reason, not
    // "does not exist".
    run_result r = run_tamble({}, {"TAMBLE_DRIVES=C=" + d.path, "TAMBLE_FAULT=stat:1:5"}, d.path, TAMBLE_FAULTY_EXE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "TAMBLE_DRIVES: drive C: directory \"" + d.path + "\": I/O error\n");
}

// Standard output that cannot be written: a full disk is named once on
// standard error and the run fails (status 2), as the coreutils have it; a
// reader that closed its pipe ends the run with SIGPIPE, as always, and
// where SIGPIPE is ignored the broken pipe is named as a full disk is.
TEST(RunDriver, StandardOutputThatCannotBeWritten)
{
    temp_dir t;
    // An empty folder is enough: the banner and the start lines already give the run something to
    // write.
    make_dirs(t / "x");
    auto run_with_output = [&](int out, void (*on_pipe)(int)) {
        const std::string err = t / "err";
        // The child is forked here because its standard output must be the very descriptor under
        // test. Standard error goes to a file, which the parent can read back afterwards.
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            // Both settings survive an exec, unlike a handler function. Setting one explicitly
            // keeps the program from inheriting whatever the test runner has.
            signal(SIGPIPE, on_pipe);
            exec_tamble({"/s", "C:/x"}, {"TAMBLE_DRIVES=C=" + t.path}, t.path);
        }
        int status = 0;
        // The wait comes before the file is read, so that the messages are complete. The raw
        // status is returned, as the callers must tell an exit from a death by signal.
        waitpid(pid, &status, 0);
        return std::make_pair(status, read_file(err));
    };
    // Every write to /dev/full fails as on a disk with no space left.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    auto [status, err] = run_with_output(full, SIG_DFL);
    close(full);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(err, "Standard output: Disk full\n");
    for (void (*on_pipe)(int) : {SIG_DFL, SIG_IGN}) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        // Closed before the fork, so that neither process holds a read end. With one still open,
        // the short output would fit in the pipe's buffer and the writes would succeed.
        close(pipe_ends[0]);
        std::tie(status, err) = run_with_output(pipe_ends[1], on_pipe);
        close(pipe_ends[1]);
        // By default the signal kills the program at its write, before it can report anything.
        // When ignored, the write fails instead and the program goes on to name the error.
        if (on_pipe == SIG_DFL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
            EXPECT_EQ(err, "Standard output: Broken pipe\n");
        }
    }
}

}  // namespace
}  // namespace tamble_test
