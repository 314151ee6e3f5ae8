// A pass works inside the one directory it opened: whatever is renamed or
// swapped for a link meanwhile, nothing it does lands elsewhere, and a run
// as root follows no user's link to another's directory. What the list's
// owner, group and access are at the last moment is what the new text gets;
// work files are the run's alone until they take their names.
#include "pathsvc/door/host.h"
#include "settings/settings.h"
#include "support/access_lists.h"
#include "support/pass_fixture.h"
#include "support/run_tamble.h"
#include "support/tree_checks.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tamble_test {
namespace {

class Directory : public Pass {};

namespace fs = std::filesystem;

// Every file under a folder with its bytes, for "nothing changed" checks.
std::string folder_contents(const std::string& dir)
{
    std::vector<std::string> lines;
    for (auto& e : fs::directory_iterator(dir))
        lines.push_back(e.path().filename().string() + "=" + read_file(e.path().string()));
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

std::string area, area_real, elsewhere;

// A user swaps the area's directory for a link to a directory of root's.
void swap_area_for_a_link()
{
    if (fs::exists(area_real) || fs::is_symlink(area))
        return;
    fs::rename(area, area_real);
    fs::create_symlink(elsewhere, area);
    if (running_as_root()) {
        EXPECT_EQ(lchown(area.c_str(), 65534, 65534), 0);
    }
}

TEST_F(Directory, DirectorySwappedForALinkAtEachCall)
{
    area = host('C', "AREA");
    area_real = host('C', "AREA.REAL");
    elsewhere = host('C', "ROOTS");
    const std::string old_list = "A.ZIP " + std::string(300, 'a') + "\nNONE.ZIP not here\n";
    const std::string roots_list = "SECRET.ZIP root only\r\n";
    struct row {
        const char* what;
        int16_t only_4dos, backups;
    };
    for (row r : {row{"/4 /b", 0, 1}, row{"/4!", 1, 0}}) {
        SCOPED_TRACE(r.what);
        std::string new_list;
        auto lay_out = [&] {
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.create_4dos = 1;
            tamble::run_settings.only_4dos = r.only_4dos;
            tamble::run_settings.make_backups = r.backups;
            for (const std::string& d : {area, area_real, elsewhere})
                fs::remove_all(d);
            make_dirs(area);
            make_dirs(elsewhere);
            write_file(area + "/FILES.BBS", old_list);
            write_file(area + "/A.ZIP", "");
            write_file(elsewhere + "/FILES.BBS", roots_list);
            write_file(elsewhere + "/SECRET.ZIP", "secret");
            write_file(elsewhere + "/descript.ion", "precious\r\n");
        };
        lay_out();
        EXPECT_EQ(pass("FILES.BBS", "C:/AREA/").err, "");
        new_list = read_file(area + "/FILES.BBS");
        lay_out();
        const std::string roots_before = folder_contents(elsewhere);
        at_each_call(
            lay_out, swap_area_for_a_link, [&](const std::string&, const output&) {
                const std::string real = fs::is_symlink(area) ? area_real : area;
                const std::string now = read_file(real + "/FILES.BBS");
                EXPECT_TRUE(now == old_list || now == new_list) << now;
                EXPECT_EQ(work_files(real), 0);
                EXPECT_EQ(work_files(elsewhere), 0);
                if (running_as_root()) {
                    EXPECT_EQ(folder_contents(elsewhere), roots_before);
                } else {
                    // A user's run may follow the user's own link, and then
                    // works there, on what is there.
                    EXPECT_EQ(read_file(elsewhere + "/FILES.BBS"), roots_list);
                    EXPECT_EQ(folder_contents(elsewhere).find(new_list), std::string::npos);
                    EXPECT_EQ(folder_contents(elsewhere).find("A.ZIP"), std::string::npos);
                }
            },
            "FILES.BBS", "C:/AREA/");
    }
}

// A run as root names a list whose directory it reaches through a link of
// another user to a directory that is not that user's.
TEST_F(Directory, RootRunFollowsNoUsersLinkToAnothersDirectory)
{
    if (!running_as_root())
        GTEST_SKIP() << "the rule is a run as root's";
    make_dirs(host('C', "ROOTS"));
    write_file(host('C', "ROOTS/FILES.BBS"), "A.ZIP a\n");
    fs::create_symlink(host('C', "ROOTS"), host('C', "AREA"));
    ASSERT_EQ(lchown(host('C', "AREA").c_str(), 65534, 65534), 0);
    output o = pass("FILES.BBS", "C:/AREA/");
    EXPECT_EQ(o.err, "C:/AREA/FILES.BBS: is reached through a link of another owner, not followed in a run as root\n");
    EXPECT_EQ(read_file(host('C', "ROOTS/FILES.BBS")), "A.ZIP a\n");
    // The same link of root's own, or of the directory's owner, is followed.
    for (uid_t owner : {0, 65534}) {
        ASSERT_EQ(lchown(host('C', "AREA").c_str(), owner, owner), 0);
        ASSERT_EQ(chown(host('C', "ROOTS").c_str(), owner, owner), 0);
        write_file(host('C', "ROOTS/FILES.BBS"), "A.ZIP a\n");
        EXPECT_EQ(pass("FILES.BBS", "C:/AREA/").err, "");
        EXPECT_EQ(read_file(host('C', "ROOTS/FILES.BBS")), "A.ZIP a\r\n");
    }
}

// The operator narrows who may read the list, or gives it an access list,
// at any moment of a pass: the list at its name has that access afterwards,
// whether the pass left it as it was or gave its new text what the list had
// at the last moment.
std::string list_path;
void narrow_the_list() { ASSERT_EQ(chmod(list_path.c_str(), 0600), 0); }

void give_the_list_an_access_list()
{
    const std::string acl = access_list();
    ASSERT_EQ(setxattr(list_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
}

TEST_F(Directory, AccessChangedAtAnyMomentIsWhatTheListHasAfterwards)
{
    list_path = host('C', "FILES/FILES.BBS");
    const std::string old_text = "A.ZIP " + std::string(300, 'a') + "\n";
    for (int16_t backups : {0, 1}) {
        SCOPED_TRACE(backups ? "/b" : "no backup");
        auto lay_out = [&] {
            tamble::run_settings = tamble::settings{};
            tamble::run_settings.make_backups = backups;
            for (auto& e : fs::directory_iterator(host('C', "FILES")))
                fs::remove(e.path());
            put("FILES.BBS", old_text);
            ASSERT_EQ(chmod(list_path.c_str(), 0644), 0);
        };
        at_each_call(lay_out, narrow_the_list, [&](const std::string&, const output& o) {
            EXPECT_EQ(status("FILES.BBS").st_mode & 07777, 0600u);
            if (file("FILES.BBS") == old_text) {
                EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: changed during the run, left untouched\n");
            }
        });
    }
    // An access list given at any moment.
    put("FILES.BBS", old_text);
    const std::string acl = access_list();
    if (setxattr(list_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here";
    auto lay_out = [&] {
        tamble::run_settings = tamble::settings{};
        for (auto& e : fs::directory_iterator(host('C', "FILES")))
            fs::remove(e.path());
        put("FILES.BBS", old_text);
        ASSERT_EQ(chmod(list_path.c_str(), 0644), 0);
    };
    at_each_call(lay_out, give_the_list_an_access_list, [&](const std::string&, const output&) {
        EXPECT_EQ(attribute(list_path, "system.posix_acl_access"), acl);
        EXPECT_EQ(status("FILES.BBS").st_mode & 07777, 0660u);  // the mask stands in the group bits
    });
}

// Until a work file takes its name it is the run's alone: created with no
// access for group and others, whatever the umask, and whatever the list
// allows.
mode_t work_mode = 0, export_work_mode = 0;
void look_at_the_work_files()
{
    struct stat st;
    if (work_mode == 0 && stat(list_path.substr(0, list_path.rfind('/') + 1).append("Tamble.$$$").c_str(), &st) == 0)
        work_mode = st.st_mode & 07777;
    if (export_work_mode == 0 &&
        stat(list_path.substr(0, list_path.rfind('/') + 1).append("Tamble.$$D").c_str(), &st) == 0)
        export_work_mode = st.st_mode & 07777;
    tamble::host_hook(tamble::host_op::write, 1, look_at_the_work_files);
}

TEST_F(Directory, WorkFilesAreTheRunsAlone)
{
    list_path = host('C', "FILES/FILES.BBS");
    tamble::run_settings.create_4dos = 1;
    put("A.ZIP", "");
    put("FILES.BBS", "A.ZIP " + std::string(300, 'a') + "\n");
    put("Descript.Ion", "OLD.ZIP old\r\n");
    chmod(list_path.c_str(), 0666);
    chmod(host('C', "FILES/Descript.Ion").c_str(), 0666);
    const mode_t before = umask(0);
    tamble::host_hook(tamble::host_op::write, 1, look_at_the_work_files);
    output o = pass();
    umask(before);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(work_mode, 0600u);
    EXPECT_EQ(export_work_mode, 0600u);
    EXPECT_EQ(status("FILES.BBS").st_mode & 07777, 0666u);
}

// A new DESCRIPT.ION beside a list with an access list gives no one more
// than both the list and the DESCRIPT.ION it replaces gave: the same access
// list where the two had the same, none where they differed, and for each
// class of user what both allow.
TEST_F(Directory, DescriptIonAccessBesideAListWithAnAccessList)
{
    list_path = host('C', "FILES/FILES.BBS");
    const std::string descript = host('C', "FILES/Descript.Ion");
    put("A.ZIP", "");
    put("FILES.BBS", "A.ZIP a\r\n");
    const std::string acl = access_list();
    if (setxattr(list_path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here";
    struct row {
        const char* what;
        mode_t old_mode;  // 0: no DESCRIPT.ION before
        std::string old_acl;
        std::string acl;
        mode_t mode;
    };
    const row rows[] = {
        {"none before", 0, "", acl, 0660},
        {"one of 0600 before", 0600, "", "<none>", 0600},
        {"one of 0644 before", 0644, "", "<none>", 0640},
        // The list's group has only what its own entry gives (r--), not all
        // that the mask (rw-) would let through.
        {"one of 0660 before", 0660, "", "<none>", 0640},
        {"one with the same access list", 0640, access_list(4), "<none>", 0640},
        {"one with the same access list and mask", 0660, acl, acl, 0660},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tamble::run_settings = tamble::settings{};
        tamble::run_settings.create_4dos = 1;
        fs::remove(descript);
        if (r.old_mode != 0) {
            put("Descript.Ion", "OLD.ZIP old\r\n");
            ASSERT_EQ(chmod(descript.c_str(), r.old_mode), 0);
            if (!r.old_acl.empty()) {
                ASSERT_EQ(setxattr(descript.c_str(), "system.posix_acl_access", r.old_acl.data(), r.old_acl.size(), 0), 0);
            }
        }
        EXPECT_EQ(pass().err, "");
        EXPECT_EQ(file("Descript.Ion"), "A.ZIP a\r\n");
        EXPECT_EQ(attribute(descript, "system.posix_acl_access"), r.acl == "<none>" ? "<none>" : r.acl);
        EXPECT_EQ(status("Descript.Ion").st_mode & 07777, r.mode);
    }
}

// The work file's name taken from the run (removed, or another file put
// there) before the new text takes the list's: the list stays as it is, the
// message says what happened, and whatever holds the work name goes.
std::string work_path;
void remove_the_work_file() { fs::remove(work_path); }
void replace_the_work_file()
{
    fs::remove(work_path);
    write_file(work_path, "put there by another program\r\n");
}

TEST_F(Directory, WorkFileGoneOrReplacedIsNamed)
{
    work_path = host('C', "FILES/Tamble.$$$");
    for (void (*change)() : {remove_the_work_file, replace_the_work_file}) {
        put("FILES.BBS", "A.ZIP a\n");
        // Just before the checks that come last.
        tamble::host_hook(tamble::host_op::fsync, 2, change);
        output o = pass();
        tamble::host_fail_clear();
        EXPECT_EQ(o.err, "C:/FILES/FILES.BBS: work file Tamble.$$$: gone or replaced by another program, left untouched\n");
        EXPECT_EQ(file("FILES.BBS"), "A.ZIP a\n");
        EXPECT_EQ(names(), "FILES.BBS ");
    }
}

// Another run over the directory's other list, started at each call of a
// pass, beside a work file a killed run of root's left (root's alone): the
// runs take turns in the directory, each list gets its own new text, and no
// work file stays. When the tests run as root the other run is the BBS's
// user's.
std::string other_program, other_drives, other_err;
pid_t other_run = 0;
void start_another_run()
{
    other_run = fork();
    if (other_run == 0) {
        int err = open(other_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err, 2);
        const user_id bbs = {65534, 65534};
        exec_tamble({"C:/FILES/LIST2.BBS"}, {"TAMBLE_DRIVES=" + other_drives}, "/", other_program, false,
                    running_as_root() ? &bbs : nullptr);
    }
}

TEST_F(Directory, AnotherRunAtEachCallKeepsEachListsText)
{
    const bool root = running_as_root();
    other_drives = "C=" + host('C', "");
    other_program = tmp.path + "/tamble";
    other_err = tmp.path + "/other.err";
    // The test's folder may be closed to other users: the BBS's user runs a
    // copy of the program there.
    fs::copy_file(TAMBLE_EXE, other_program);
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(host('C', "").c_str(), 0755), 0);
    const std::string first = "FIRST.ZIP " + std::string(300, 'f') + "\n";
    const std::string second = "SECOND.ZIP " + std::string(300, 's') + "\n";
    auto lay_out = [&] {
        tamble::run_settings = tamble::settings{};
        for (auto& e : fs::directory_iterator(host('C', "FILES")))
            fs::remove(e.path());
        put("FILES.BBS", first);
        put("LIST2.BBS", second);
        put("Tamble.$$$", "left by a killed run\r\n");
        ASSERT_EQ(chmod(host('C', "FILES/Tamble.$$$").c_str(), 0600), 0);
        if (root) {
            for (const char* name : {"", "FILES.BBS", "LIST2.BBS"})
                ASSERT_EQ(chown(host('C', std::string("FILES/") + name).c_str(), 65534, 65534), 0);
        }
    };
    lay_out();
    EXPECT_EQ(pass().err, "");
    EXPECT_EQ(pass("LIST2.BBS").err, "");
    const std::string first_new = file("FILES.BBS"), second_new = file("LIST2.BBS");
    at_each_call(lay_out, start_another_run, [&](const std::string&, const output& o) {
        int how = 0;
        ASSERT_EQ(waitpid(other_run, &how, 0), other_run);
        EXPECT_TRUE(WIFEXITED(how) && WEXITSTATUS(how) == 0) << how;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(read_file(other_err), "");
        EXPECT_EQ(file("FILES.BBS"), first_new);
        EXPECT_EQ(file("LIST2.BBS"), second_new);
        EXPECT_EQ(names(), "FILES.BBS LIST2.BBS ");
        if (root) {
            EXPECT_EQ(status("FILES.BBS").st_uid, 65534u);
            EXPECT_EQ(status("LIST2.BBS").st_uid, 65534u);
        }
    });
}

}  // namespace
}  // namespace tamble_test
