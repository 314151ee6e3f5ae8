// What a pass keeps safe while other programs work beside it: a list that
// another program replaces, rewrites or cuts short is left as that program
// made it; a link put in the list's place is never read; a DESCRIPT.ION is
// readable by no one who cannot read its list; access lists and extended
// attributes survive; no backup made in a run is replaced in the same run;
// the platform's read-only rule; one DESCRIPT.ION entry per line.
#include "describe/replace.h"
#include "pathsvc/door/host.h"
#include "pathsvc/os2/nameindex.h"
#include "settings/settings.h"
#include "support/access_lists.h"
#include "support/pass_fixture.h"
#include "support/run_tamble.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble_test {
namespace {

class Safety : public Pass {};

// What another program does to the list at a chosen moment of a pass.
std::string list_path, other_path;
void replace_the_list()
{
    write_file(other_path, "NEW.ZIP written by the BBS\r\n");
    std::filesystem::rename(other_path, list_path);
}
void rewrite_in_place()
{
    int fd = open(list_path.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, "X", 1, 0), 1);
    close(fd);
}
void cut_short() { EXPECT_EQ(truncate(list_path.c_str(), 5), 0); }
// As cp -p, rsync and tar do: new bytes, the old modification time.
void rewrite_keeping_the_time()
{
    struct stat st;
    ASSERT_EQ(stat(list_path.c_str(), &st), 0);
    rewrite_in_place();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, list_path.c_str(), times, 0), 0);
}
void narrow_access() { EXPECT_EQ(chmod(list_path.c_str(), 0600), 0); }
void empty() { EXPECT_EQ(truncate(list_path.c_str(), 0), 0); }
void swap_for_a_link()
{
    std::filesystem::remove(list_path);
    std::filesystem::create_symlink(other_path, list_path);
}

TEST_F(Safety, ListChangedDuringTheRunIsLeftAsTheOtherProgramMadeIt)
{
    list_path = host('C', "FILES/FILES.BBS");
    other_path = host('C', "NEW.BBS");
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "F" + std::to_string(i) + ".ZIP a file\n";  // lone line feeds: the list needs a new text
    const std::string small = "A.ZIP old text\nB.ZIP more\n";
    struct row {
        const char* what;
        std::string before;
        tamble::host_op when;
        int nth;
        void (*change)();
        std::string after;
    };
    const row rows[] = {
        {"replaced, while the new text is made durable", small, tamble::host_op::fsync, 1, replace_the_list,
         "NEW.ZIP written by the BBS\r\n"},
        {"rewritten in place", small, tamble::host_op::fsync, 1, rewrite_in_place, "X" + small.substr(1)},
        {"cut short", small, tamble::host_op::fsync, 1, cut_short, small.substr(0, 5)},
        {"emptied", small, tamble::host_op::fsync, 1, empty, ""},
        {"rewritten, its modification time put back", small, tamble::host_op::fsync, 1, rewrite_keeping_the_time,
         "X" + small.substr(1)},
        // After it was given to the new text (before that it would be
        // given the narrower access).
        {"its access narrowed", small, tamble::host_op::fsync, 2, narrow_access, small},
        {"cut short while it is read", big, tamble::host_op::read, 2, cut_short, big.substr(0, 5)},
    };
    for (int16_t backups : {0, 1}) {
        for (const row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.what << (backups ? ", with a backup" : ""));
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.make_backups = backups;
            put("FILES.BBS", r.before);
            put("FILES.Bak", "older backup\r\n");
            tamble::host_fail_clear();
            // Long after the list's last change: its times alone tell
            // whether it changed again.
            struct timespec later = status("FILES.BBS").st_ctim;
            later.tv_sec += 10;
            tamble::host_clock_stand_in(&later);
            tamble::host_hook(r.when, r.nth, r.change);
            output o = pass();
            EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: changed during the run, left untouched\n");
            EXPECT_EQ(file("FILES.BBS"), r.after);
            EXPECT_EQ(file("FILES.Bak"), "older backup\r\n");
            EXPECT_EQ(names(), "FILES.BBS FILES.Bak ");
        }
    }
}

// A list swapped for a link just before it is opened (as a BBS user could,
// to have a run as root copy a file of root's into DESCRIPT.ION): the link
// is never followed, the file it names never read.
TEST_F(Safety, ListSwappedForALinkIsNeverRead)
{
    list_path = host('C', "FILES/FILES.BBS");
    other_path = host('C', "SECRET");
    write_file(other_path, "SECRET.ZIP root only\r\nA.ZIP " + std::string(300, 's') + "\r\n");
    chmod(other_path.c_str(), 0600);
    put("SECRET.ZIP", "");
    put("A.ZIP", "");
    for (int16_t only : {0, 1}) {
        SCOPED_TRACE(only ? "/4!" : "/4");
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        tamble::run_settings.only_4dos = only;
        put("FILES.BBS", "A.ZIP a\n");
        tamble::host_fail_clear();
        tamble::host_hook(tamble::host_op::open, 1, swap_for_a_link);
        output o = pass();
        EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: not a plain file, left untouched\n");
        EXPECT_EQ(names(), "A.ZIP FILES.BBS SECRET.ZIP ");
        EXPECT_EQ(read_file(other_path), "SECRET.ZIP root only\r\nA.ZIP " + std::string(300, 's') + "\r\n");
    }
}

// A DESCRIPT.ION is readable by no one who cannot read its list: the list's
// owner and group (where the run may set them), bits no wider than the
// list's, and no wider than the old DESCRIPT.ION's.
TEST_F(Safety, DescriptIonIsNoWiderThanItsList)
{
    struct row {
        mode_t list, old;  // 0: no DESCRIPT.ION before
        mode_t expected;
    };
    const uid_t owner = running_as_root() ? 65534 : getuid();
    const gid_t group = running_as_root() ? 65534 : getgid();
    for (row r : {row{0640, 0, 0640}, row{0600, 0666, 0600}, row{0664, 0604, 0604}, row{06774, 0, 0774}}) {
        SCOPED_TRACE(testing::Message() << std::oct << r.list << " " << r.old);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        put("A.ZIP", "");
        put("FILES.BBS", "A.ZIP a\r\n");
        ASSERT_EQ(chown(host('C', "FILES/FILES.BBS").c_str(), owner, group), 0);
        ASSERT_EQ(chmod(host('C', "FILES/FILES.BBS").c_str(), r.list), 0);
        if (r.old != 0) {
            put("Descript.Ion", "OLD.ZIP gone\r\n");
            ASSERT_EQ(chmod(host('C', "FILES/Descript.Ion").c_str(), r.old), 0);
        }
        EXPECT_EQ(pass().err, "");
        struct stat st = status("Descript.Ion");
        EXPECT_EQ(st.st_mode & 07777, r.expected);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(file("Descript.Ion"), "A.ZIP a\r\n");
        std::filesystem::remove(host('C', "FILES/Descript.Ion"));
    }
}

// The rewritten list keeps who may read and write it, and what else the
// host keeps for it (Samba's DOS attributes, a user's notes); where one
// cannot be given on, the list stays as it is rather than more open.
TEST_F(Safety, AccessListsAndAttributesSurvive)
{
    const std::string list = host('C', "FILES/FILES.BBS");
    const std::string acl = access_list();
    put("FILES.BBS", "A.ZIP a\n");
    if (setxattr(list.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        setxattr(list.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no access lists or user attributes here";
    put("A.ZIP", "");
    for (int16_t backups : {0, 1}) {
        SCOPED_TRACE(backups ? "/b /4" : "/4");
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = backups;
        tamble::run_settings.create_4dos = 1;
        put("FILES.BBS", "A.ZIP a\n");
        ASSERT_EQ(setxattr(list.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        ASSERT_EQ(setxattr(list.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
        ASSERT_EQ(setxattr(list.c_str(), "user.note", "kept", 4, 0), 0);
        const mode_t mode = status("FILES.BBS").st_mode & 07777;
        EXPECT_EQ(mode, 0660u);  // the mask stands in the group bits
        EXPECT_EQ(pass().err, "");
        EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\r\n");
        EXPECT_EQ(status("FILES.BBS").st_mode & 07777, mode);
        EXPECT_EQ(attribute(list, "system.posix_acl_access"), acl);
        EXPECT_EQ(attribute(list, "user.DOSATTRIB"), "0x20");
        EXPECT_EQ(attribute(list, "user.note"), "kept");
        // DESCRIPT.ION: the list's access list, none of its user attributes.
        EXPECT_EQ(attribute(host('C', "FILES/Descript.Ion"), "system.posix_acl_access"), acl);
        EXPECT_EQ(attribute(host('C', "FILES/Descript.Ion"), "user.note"), "<none>");
        std::filesystem::remove(host('C', "FILES/Descript.Ion"));
        std::filesystem::remove(host('C', "FILES/FILES.Bak"));
    }
    // A directory whose default access list would give a new file what the
    // list never had: the new list has none, and the list's bits.
    tamble::run_settings = tamble::settings{};
    const std::string dir = host('C', "FILES");
    ASSERT_EQ(setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    put("FILES.BBS", "A.ZIP a\n");
    ASSERT_EQ(removexattr(list.c_str(), "system.posix_acl_access") == 0 || errno == ENODATA, true);
    ASSERT_EQ(chmod(list.c_str(), 0640), 0);
    EXPECT_EQ(pass().err, "");
    removexattr(dir.c_str(), "system.posix_acl_default");
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\r\n");
    EXPECT_EQ(attribute(list, "system.posix_acl_access"), "<none>");
    EXPECT_EQ(status("FILES.BBS").st_mode & 07777, 0640u);

    // An attribute that cannot be given on: the list is left as it is.
    tamble::run_settings = tamble::settings{};
    put("FILES.BBS", "A.ZIP a\n");
    ASSERT_EQ(setxattr(list.c_str(), "user.note", "kept", 4, 0), 0);
    auto lay_out = [&] {
        put("FILES.BBS", "A.ZIP a\n");
        setxattr(list.c_str(), "user.note", "kept", 4, 0);
    };
    int nth = nth_call(tamble::host_op::keep, "user.note", lay_out);
    ASSERT_GT(nth, 0);
    lay_out();
    tamble::host_fail(tamble::host_op::keep, nth, EIO);
    output o = pass();
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: attribute user.note cannot be kept: I/O error, left untouched\n");
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\n");
    EXPECT_EQ(attribute(list, "user.note"), "kept");
    EXPECT_EQ(names(), "A.ZIP FILES.BBS ");
}

// A backup that is a second name of the list itself: afterwards the list
// holds the new text, the backup the old one, and no work file is left.
// A file system that sets no owner or bits of its own (FAT through FUSE
// answers ENOSYS): a new text that has the list's already is written, and
// one that has not leaves the list as it is, named with the real cause.
TEST_F(Safety, FileSystemThatSetsNoOwnerOrBits)
{
    struct row {
        const char* what;
        int error;         // what every change of owner, bits or attributes answers
        mode_t dir_mode;   // 0770: the lock file is opened to the directory's group
        mode_t list_mode;  // a work file is made with 0600
        bool other_owner;
        const char* err;
        bool backup_copied = false;  // /b where there are no second names: the backup is a copy
    };
    const char* const refused = "C:/FILES/FILES.BBS: cannot set owner or bits on this file system, left untouched\n";
    const row rows[] = {
        {"the same bits", ENOSYS, 0755, 0600, false, ""},
        {"the same bits, a directory its group may write", ENOSYS, 0770, 0600, false, ""},
        // FAT through FUSE refuses even the removal of an access list that
        // is not there to a user who is not the file's owner.
        {"the same bits, changes refused even to their maker", EPERM, 0770, 0600, false, ""},
        // Nor may a user who is not the file's owner set a copy's times there.
        {"a backup copied, its times refused", EPERM, 0755, 0600, false, "", true},
        {"other bits", ENOSYS, 0755, 0644, false, refused},
        {"another owner", ENOSYS, 0755, 0600, true, refused},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.other_owner && !running_as_root())
            continue;  // only root may give a list to another owner
        put("FILES.BBS", "A.ZIP a\n");
        ASSERT_EQ(chmod(host('C', "FILES/FILES.BBS").c_str(), r.list_mode), 0);
        ASSERT_EQ(chmod(host('C', "FILES").c_str(), r.dir_mode), 0);
        if (r.other_owner) {
            ASSERT_EQ(chown(host('C', "FILES/FILES.BBS").c_str(), 1000, 1000), 0);
        }
        tamble::run_settings.make_backups = r.backup_copied;
        tamble::host_no_links(r.backup_copied);
        tamble::host_fail(tamble::host_op::keep, 1, r.error, true);
        output o = pass();
        tamble::host_fail_clear();
        tamble::host_no_links(false);
        ASSERT_EQ(chmod(host('C', "FILES").c_str(), 0755), 0);
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(file("FILES.BBS"), *r.err == '\0' ? "A.ZIP a\r\n" : "A.ZIP a\n");
        EXPECT_EQ(status("FILES.BBS").st_mode & 07777, r.list_mode);
        if (r.backup_copied) {
            EXPECT_EQ(file("FILES.Bak"), "A.ZIP a\n");
            std::filesystem::remove(host('C', "FILES/FILES.Bak"));
        }
        EXPECT_EQ(names(), "FILES.BBS ");
    }
}

TEST_F(Safety, HardLinkedBackupLeavesNoWorkFile)
{
    for (bool no_links : {false, true}) {
        SCOPED_TRACE(no_links ? "without second names" : "by second names");
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = 1;
        put("FILES.BBS", "A.ZIP a\n");
        std::filesystem::remove(host('C', "FILES/FILES.Bak"));
        ASSERT_EQ(link(host('C', "FILES/FILES.BBS").c_str(), host('C', "FILES/FILES.Bak").c_str()), 0);
        tamble::host_fail_clear();
        tamble::host_no_links(no_links);
        EXPECT_EQ(pass().err, "");
        EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\r\n");
        EXPECT_EQ(file("FILES.Bak"), "A.ZIP a\n");
        EXPECT_EQ(names(), "FILES.BBS FILES.Bak ");
    }
}

// Two lists of one run that would share a backup name (a mask such as
// FILES.*, names that differ only in case, a list named twice): the first
// list's backup is never replaced by the second's; the second is left as
// it is, with one line naming both.
TEST_F(Safety, ABackupMadeInThisRunIsNeverReplaced)
{
    struct row {
        const char* first;
        const char* second;
        std::string message;
    };
    const row rows[] = {
        {"FILES.BBS", "FILES.LST",
         "C:/FILES/FILES.LST: its backup C:/FILES/FILES.Bak holds the old text of C:/FILES/FILES.BBS from this run, "
         "left untouched\n"},
        {"FILES.BBS", "Files.Bbs",
         "C:/FILES/Files.Bbs: its backup C:/FILES/Files.Bak holds the old text of C:/FILES/FILES.BBS from this run, "
         "left untouched\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.second);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = 1;
        put(r.first, "FIRST.ZIP first\n");
        put(r.second, "SECOND.ZIP second\n");
        tamble::forget_backups_made();
        EXPECT_EQ(pass_in_same_run(r.first).err, "");
        EXPECT_EQ(pass_in_same_run(r.second).err, r.message);
        EXPECT_EQ(file(r.first), "FIRST.ZIP first\r\n");
        EXPECT_EQ(file("FILES.Bak"), "FIRST.ZIP first\n");
        EXPECT_EQ(file(r.second), "SECOND.ZIP second\n");
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
    }
    // A list named twice, with settings under which it changes on every run:
    // rewritten once.
    tamble::run_settings = tamble::settings{};
    tamble::run_settings.make_backups = 1;
    tamble::run_settings.first_line_limit = 20;
    tamble::run_settings.continuation_limit = 20;
    tamble::run_settings.indent = 10;
    put("FILES.BBS", "A.ZIP one two three four five six\n");
    tamble::forget_backups_made();
    EXPECT_EQ(pass_in_same_run("FILES.BBS").err, "");
    const std::string once = file("FILES.BBS");
    EXPECT_EQ(pass_in_same_run("FILES.BBS").err,
              "C:/FILES/FILES.BBS: its backup C:/FILES/FILES.Bak holds the old text of C:/FILES/FILES.BBS from this "
              "run, left untouched\n");
    EXPECT_EQ(file("FILES.BBS"), once);
    EXPECT_EQ(file("FILES.Bak"), "A.ZIP one two three four five six\n");
}

// The platform's read-only, from the mode bits or from Samba's DOS
// attributes where a file has them, decides alike for every mode: a
// read-only list is never rewritten without /b; with /b it is, and keeps
// its read-only mark.
TEST_F(Safety, OneReadOnlyRule)
{
    const std::string list = host('C', "FILES/FILES.BBS");
    put("FILES.BBS", "A.ZIP a\n");
    if (setxattr(list.c_str(), "user.DOSATTRIB", "0x21", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here";
    struct row {
        const char* dos;  // null: none
        mode_t mode;
        int16_t backups;
        bool rewritten;
    };
    const row rows[] = {
        {"0x21", 0644, 0, false}, {"0x21", 0644, 1, true}, {"0x20", 0444, 0, true},
        {nullptr, 0444, 0, false}, {nullptr, 0444, 1, true},
    };
    // Where there are no second names the backup is a copy: the same rule.
    for (bool no_links : {false, true})
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.dos ? r.dos : "no DOS attributes") << " " << std::oct << r.mode
                                        << (r.backups ? " /b" : "") << (no_links ? ", no second names" : ""));
        tamble::host_no_links(no_links);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        put("FILES.BBS", "A.ZIP a\n");
        if (r.dos != nullptr) {
            ASSERT_EQ(setxattr(list.c_str(), "user.DOSATTRIB", r.dos, 4, 0), 0);
        }
        ASSERT_EQ(chmod(list.c_str(), r.mode), 0);
        output o = pass();
        EXPECT_EQ(o.err, r.rewritten ? "" : "C:/FILES/FILES.BBS: Permission denied\n");
        EXPECT_EQ(file("FILES.BBS"), r.rewritten ? "A.ZIP a\r\n" : "A.ZIP a\n");
        EXPECT_EQ(status("FILES.BBS").st_mode & 07777, r.mode);
        EXPECT_EQ(attribute(list, "user.DOSATTRIB"), r.dos ? r.dos : "<none>");
        EXPECT_EQ(names(), r.backups && r.rewritten ? "FILES.BBS FILES.Bak " : "FILES.BBS ");
        std::filesystem::remove(host('C', "FILES/FILES.Bak"));
        tamble::host_no_links(false);
    }
}

// A list that the BBS also writes through a second name (a hard link) is
// left as it is: the new text would take one name only, and the BBS's
// later lines would never reach it. The backup's name, or the run's own
// name for the old text on its way there, is no other name; a run that
// only writes DESCRIPT.ION splits nothing.
TEST_F(Safety, ListWithAnotherNameIsLeftAsItIs)
{
    const std::string text = "A.ZIP " + std::string(300, 'a') + "\n";
    make_dirs(host('C', "OTHER"));
    struct row {
        const char* other;  // the second name
        int16_t backups, only_4dos;
        const char* err;
        bool rewritten;
    };
    const row rows[] = {
        {"OTHER/AREA.BBS", 0, 0, "C:/FILES/FILES.BBS: has another name; rewriting it would split the two\n", false},
        {"OTHER/AREA.BBS", 1, 0, "C:/FILES/FILES.BBS: has another name; rewriting it would split the two\n", false},
        {"FILES/COPY.BBS", 0, 0, "C:/FILES/FILES.BBS: has another name; rewriting it would split the two\n", false},
        {"OTHER/AREA.BBS", 0, 1, "", false},
        {"FILES/FILES.Bak", 1, 0, "", true},
        {"FILES/FILES.Bak", 0, 0, "", true},
        {"FILES/Tamble.$$B", 1, 0, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.other << " /b " << r.backups << " /4! " << r.only_4dos);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.make_backups = r.backups;
        tamble::run_settings.only_4dos = tamble::run_settings.create_4dos = r.only_4dos;
        put("A.ZIP", "");
        put("FILES.BBS", text);
        std::filesystem::remove(host('C', r.other));
        ASSERT_EQ(link(host('C', "FILES/FILES.BBS").c_str(), host('C', r.other).c_str()), 0);
        output o = pass();
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(file("FILES.BBS") != text, r.rewritten);
        if (std::string(r.other).rfind("OTHER/", 0) == 0 || r.other == std::string("FILES/COPY.BBS")) {
            EXPECT_EQ(read_file(host('C', r.other)), text);  // one text under both names
        }
        EXPECT_FALSE(exists(host('C', "FILES/Tamble.$$B")));
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
        std::filesystem::remove(host('C', "OTHER/AREA.BBS"));
    }
}

// A user who may only read an area locks its directory, or a work file of
// a killed run there, for as long as they like: no run waits for them.
// (A lock on the list itself keeps the pass out, as its share mode says.)
// A directory whose default access list lets a user read what is made
// there: the lock file, opened to the directory's group, must not be opened
// to that reader too, or a lock left by a killed run could be held by them.
std::string lock_file_path, lock_file_acl;
mode_t lock_file_mode = 0;
void look_at_the_lock_file()
{
    lock_file_acl = attribute(lock_file_path, "system.posix_acl_access");
    struct stat st {};
    lstat(lock_file_path.c_str(), &st);
    lock_file_mode = st.st_mode & 07777;
}

TEST_F(Safety, LockFileOpensToNoReaderOfTheDirectorysDefaultAccessList)
{
    const std::string dir = host('C', "FILES");
    const std::string reader_may_read = access_list(6, 4);
    if (setxattr(dir.c_str(), "system.posix_acl_default", reader_may_read.data(), reader_may_read.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here";
    struct row {
        const char* what;
        std::string dir_acl;  // the directory's own access list; empty: its bits alone
        mode_t lock_mode;
    };
    // With an access list, the group bits stand for its mask: the owning
    // group's own entry tells whether the group may write there.
    const row rows[] = {
        {"a directory its group may write", "", 0660},
        {"a named user may write it, its group may only read", access_list(7, 7, 7), 0600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
        if (!r.dir_acl.empty()) {
            ASSERT_EQ(setxattr(dir.c_str(), "system.posix_acl_access", r.dir_acl.data(), r.dir_acl.size(), 0), 0);
        }
        put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
        lock_file_path = dir + "/Tamble.$$L";
        lock_file_acl = "not looked at";
        tamble::host_hook(tamble::host_op::rename, 1, look_at_the_lock_file);
        output o = pass();
        tamble::host_fail_clear();
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(lock_file_acl, "<none>");
        EXPECT_EQ(lock_file_mode, r.lock_mode);
        EXPECT_EQ(file("FILES.BBS").substr(0, 7), "A.ZIP\r\n");
    }
}

TEST_F(Safety, ReadersLocksHoldNoRunBack)
{
    put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
    put("Tamble.$$$", "A.ZIP\r");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string dir = host('C', "FILES");
    pid_t reader = fork();
    if (reader == 0) {
        int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int w = open((dir + "/Tamble.$$$").c_str(), O_RDONLY);
        bool locked = flock(d, LOCK_EX) == 0 && flock(w, LOCK_EX) == 0;
        (void)!write(ready[1], locked ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    output o = pass();
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(tamble::host_calls(tamble::host_op::wait), 0);
    EXPECT_EQ(file("FILES.BBS").substr(0, 7), "A.ZIP\r\n");
    EXPECT_EQ(names(), "FILES.BBS ");
}

// One DESCRIPT.ION at every moment: one stored in another case is replaced
// in one step and then renamed; two left by an older version are one after
// the run, the one the export writes or repeats; none where no line names
// an entry.
// A file system that finds names without regard to case keeps the spelling
// a file was stored under: the DESCRIPT.ION just written may be listed as
// DESCRIPT.ION although the run named it Descript.Ion. Stood in for by
// giving it back its stored spelling before the directory is next read.
std::string casefold_stored, casefold_given;
void keep_the_stored_spelling()
{
    std::filesystem::rename(casefold_given, casefold_stored);
    tamble::forget_name_indexes();  // read afresh, as a directory that never held the other spelling
}

TEST_F(Safety, DescriptIonListedUnderItsStoredSpellingIsKept)
{
    tamble::run_settings.create_4dos = 1;
    const std::pair<const char*, const char*> rows[] = {
        {"DESCRIPT.ION", "A.ZIP DESCRIPT.ION FILES.BBS "},
        {"descript.ion", "A.ZIP FILES.BBS descript.ion "},
    };
    for (const auto& [stored, after] : rows) {
        SCOPED_TRACE(stored);
        casefold_stored = host('C', std::string("FILES/") + stored);
        casefold_given = host('C', "FILES/Descript.Ion");
        auto lay_out = [&] {
            for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
                std::filesystem::remove(e.path());
            put("A.ZIP", "");
            put("FILES.BBS", "A.ZIP a\r\n");
            put(stored, "OLD.ZIP old\r\n");
        };
        // The first look at the directory after the new one took its name.
        int looks = 0, after_the_name = 0;
        for (const std::string& entry : logged_pass(lay_out)) {
            if (entry.rfind("stat ", 0) == 0 && ++looks && after_the_name < 0)
                after_the_name = looks;
            if (entry.rfind("rename ", 0) == 0 && entry.ends_with("/Descript.Ion") && after_the_name == 0)
                after_the_name = -1;
        }
        ASSERT_GT(after_the_name, 0);
        lay_out();
        tamble::host_hook(tamble::host_op::stat, after_the_name, keep_the_stored_spelling);
        EXPECT_EQ(pass().err, "");
        tamble::host_fail_clear();
        EXPECT_EQ(names(), after);
        EXPECT_EQ(file(stored), "A.ZIP a\r\n");
    }
}

TEST_F(Safety, OneDescriptIonWhateverItsCase)
{
    tamble::run_settings.create_4dos = 1;
    struct row {
        std::vector<std::pair<const char*, const char*>> there;  // names and texts
        const char* list;
        const char* names;      // afterwards, besides A.ZIP and FILES.BBS
        const char* descript;   // the text of the one left
    };
    const row rows[] = {
        {{{"descript.ion", "OLD.ZIP old\r\n"}}, "A.ZIP a\r\n", "Descript.Ion ", "A.ZIP a\r\n"},
        {{{"DESCRIPT.ION", "OLD.ZIP old\r\n"}, {"descript.ion", "X.ZIP x\r\n"}}, "A.ZIP a\r\n", "Descript.Ion ",
         "A.ZIP a\r\n"},
        {{{"Descript.Ion", "OLD.ZIP old\r\n"}, {"descript.ion", "X.ZIP x\r\n"}}, "A.ZIP a\r\n", "Descript.Ion ",
         "A.ZIP a\r\n"},
        // The export repeats one: that one stays as it is, name and all.
        {{{"DESCRIPT.ION", "A.ZIP a\r\n"}, {"descript.ion", "X.ZIP x\r\n"}}, "A.ZIP a\r\n", "DESCRIPT.ION ",
         "A.ZIP a\r\n"},
        {{{"DESCRIPT.ION", "OLD.ZIP old\r\n"}, {"descript.ion", "X.ZIP x\r\n"}}, "NONE.ZIP a\r\n", "", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.names);
        put("A.ZIP", "");
        put("FILES.BBS", r.list);
        for (const auto& [name, text] : r.there)
            put(name, text);
        EXPECT_EQ(pass().err, "");
        EXPECT_EQ(names(), std::string("A.ZIP ") + r.names + "FILES.BBS ");
        if (r.descript != nullptr) {
            EXPECT_EQ(file(std::string(r.names).substr(0, 12)), r.descript);
        }
        for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
            std::filesystem::remove(e.path());
    }
}

// One DESCRIPT.ION entry per line: the first piece of a line longer than
// the line buffer gets a line end of its own, so that the next entry is
// not glued to it; names of the program's own work files never count.
TEST_F(Safety, DescriptIonHoldsOneEntryPerLine)
{
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("B.ZIP", "");
    put("Tamble.$$$", "");  // a work file an earlier run left
    const std::string a_line = "A.ZIP " + std::string(8994, 'a');  // 9,000 characters
    put("FILES.BBS", a_line + "\nTamble.$$$ work\nTamble.$$D export\nB.ZIP Second file\n");
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(file("Descript.Ion"), a_line.substr(0, 8191) + "\r\nB.ZIP Second file\r\n");
    // A list that is exactly a line of 8,191 characters, with no line end: its
    // true last line, stored as it is.
    put("FILES.BBS", a_line.substr(0, 8191));
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(file("Descript.Ion"), a_line.substr(0, 8191));
}

// A list changed within a tick of the file system's clock before it was
// opened may change again in the same tick with its times as they were: its
// bytes are read once more before the new text takes its name. One changed
// long before needs its times only.
struct timespec tick_over_at;
void let_the_tick_end()
{
    tamble::host_clock_stand_in(&tick_over_at);
}

TEST_F(Safety, ListChangedJustBeforeItWasOpenedIsReadAgain)
{
    const std::string list = host('C', "FILES/FILES.BBS");
    auto later = [](struct timespec at, long long ns) {
        at.tv_sec += ns / 1'000'000'000;
        at.tv_nsec += ns % 1'000'000'000;
        if (at.tv_nsec >= 1'000'000'000) {
            at.tv_nsec -= 1'000'000'000;
            ++at.tv_sec;
        }
        return at;
    };
    // The list's reads in a run whose clock starts `after_change_ns` after
    // the list last changed; with `tick_ends_at`, the clock moves past the
    // tick just before that look at it.
    auto reads_of_the_list = [&](const std::string& text, long long after_change_ns, int tick_ends_at) {
        put("FILES.BBS", text);
        struct timespec at = later(status("FILES.BBS").st_ctim, after_change_ns);
        tick_over_at = later(at, 30'000'000);
        tamble::host_fail_clear();
        tamble::host_clock_stand_in(&at);
        if (tick_ends_at > 0)
            tamble::host_hook(tamble::host_op::clock, tick_ends_at, let_the_tick_end);
        tamble::host_log_on(true);
        EXPECT_EQ(pass().err, "");
        int reads = 0;
        for (const std::string& entry : tamble::host_log_take())
            reads += entry == "read " + list ? 1 : 0;
        return reads;
    };
    const int settled = reads_of_the_list("A.ZIP a\n", 10'000'000'000, 0);  // ten seconds after the change
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\r\n");
    EXPECT_EQ(reads_of_the_list("A.ZIP a\n", 5'000'000, 0), settled + 1);  // five milliseconds after it
    EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\r\n");
    // A list read in three buffers, of which only the first was read while
    // the tick went on (the clock is asked as the list is opened and before
    // each reading): that one is read again, not the whole list.
    std::string big;
    while (big.size() < 700'000)
        big += "A.ZIP " + std::string(70, 'a') + "\n";
    const int settled_big = reads_of_the_list(big, 10'000'000'000, 0);
    EXPECT_EQ(reads_of_the_list(big, 5'000'000, 3), settled_big + 1);
    EXPECT_EQ(file("FILES.BBS").size(), big.size() + big.size() / 77);
}

// DESCRIPT.ION changed by another program while the export compared it: the
// part in common is not copied from a file that no longer holds it.
std::string descript_path;
void rewrite_descript()
{
    int fd = open(descript_path.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, "X", 1, 0), 1);
    close(fd);
}

TEST_F(Safety, DescriptIonChangedDuringTheExportIsLeftAsItIs)
{
    tamble::run_settings.create_4dos = 1;
    descript_path = host('C', "FILES/Descript.Ion");
    put("A.ZIP", "");
    put("B.ZIP", "");
    auto lay_out = [&] {
        put("FILES.BBS", "A.ZIP a\r\nB.ZIP b\r\n");
        put("Descript.Ion", "A.ZIP a\r\nB.ZIP old\r\n");
    };
    int nth = nth_call(tamble::host_op::open, "Tamble.$$D", lay_out);
    ASSERT_GT(nth, 0);
    lay_out();
    tamble::host_hook(tamble::host_op::open, nth, rewrite_descript);
    output o = pass();
    EXPECT_EQ(o.err, "C:/FILES/Descript.Ion: changed during the run, left untouched\n");
    EXPECT_EQ(file("Descript.Ion"), "X.ZIP a\r\nB.ZIP old\r\n");
    EXPECT_EQ(names(), "A.ZIP B.ZIP Descript.Ion FILES.BBS ");
}

// A program that keeps the old list open for writing after the new text took
// its name, and goes on writing to it. With leases it found the old file
// just before the change, and is let in and waited for, by the door's
// clock, for as long as another run would be; without, what it writes is
// taken in a bounded number of times. Then the run says so and goes on; what
// it wrote until then is in the list, whole.
int old_file = -1;
void append_to_the_old_file()
{
    EXPECT_EQ(write(old_file, "LATE.ZIP late\r\n", 15), 15);
    tamble::host_hook(tamble::host_op::stat, 1, append_to_the_old_file);
}
void hold_the_old_file()
{
    old_file = open(list_path.c_str(), O_WRONLY | O_APPEND);
    tamble::host_hook(tamble::host_op::stat, 1, append_to_the_old_file);
}
pid_t holder = 0;
int stop_holding[2];
void start_holding_the_old_file()
{
    holder = fork();
    if (holder == 0) {
        close(stop_holding[1]);
        int fd = open(list_path.c_str(), O_WRONLY | O_APPEND);  // waits on the lease
        char c;
        while (fd >= 0 && read(stop_holding[0], &c, 1) != 0)
            ;
        _exit(fd >= 0 && write(fd, "LATE.ZIP late\r\n", 15) == 15 ? 0 : 1);
    }
    usleep(50000);
}

TEST_F(Safety, OldFileThatKeepsGrowingAfterTheRenameIsNamed)
{
    list_path = host('C', "FILES/FILES.BBS");
    // With leases: held open by a process of its own.
    put("FILES.BBS", "OLD.ZIP old\n");
    ASSERT_EQ(pipe(stop_holding), 0);
    struct timespec start = {1'000'000, 0};
    tamble::host_clock_stand_in(&start);
    tamble::host_hook(tamble::host_op::rename, 1, start_holding_the_old_file);
    output o = pass();
    tamble::host_fail_clear();
    close(stop_holding[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(stop_holding[0]);
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: kept open for writing in its old file after the new text took its name; "
                     "later lines stay there\n");
    EXPECT_EQ(file("FILES.BBS"), "OLD.ZIP old\r\n");
    EXPECT_EQ(names(), "FILES.BBS ");

    // Without: written to at every look.
    put("FILES.BBS", "OLD.ZIP old\n");
    tamble::host_no_leases(true);
    tamble::host_hook(tamble::host_op::rename, 1, hold_the_old_file);
    o = pass();
    tamble::host_fail_clear();
    close(old_file);
    EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: kept growing in its old file after the new text took its name; later lines "
                     "stay there\n");
    const std::string now = file("FILES.BBS");
    ASSERT_EQ(now.substr(0, 13), "OLD.ZIP old\r\n");
    size_t late = (now.size() - 13) / 15;
    EXPECT_EQ(now.size(), 13 + late * 15);
    EXPECT_EQ(now.find("LATE.ZIP late\r\n", 13 + (late - 1) * 15), 13 + (late - 1) * 15);
    EXPECT_GE(late, 64u);
    EXPECT_EQ(names(), "FILES.BBS ");
}

}  // namespace
}  // namespace tamble_test
