/*
 * Starts the program in a child process and gathers what it prints and how it ends. The run
 * functions differ only in the flags they hand to one shared routine, which lays out arguments and
 * environment, starts the child, reads both output streams until they end and then collects the
 * exit status. The layout has to come before the child starts, since a child made by vfork borrows
 * this process's memory. The remaining functions give the texts a run is expected to print and
 * read back a log of call counts.
 */
#include "support/run_tamble.h"
#include "support/temp_dir.h"

#include <sstream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamble_test {

namespace {

// Everything a child needs to become the program, made before it is
// started, so that the child itself only makes system calls.
struct prepared_exec {
    std::vector<std::string> env;
    // These point into the strings of `env` above and of the caller's argument list, so both must
    // stay alive and unchanged until execve. A copy of this struct would still point into the
    // original's strings.
    std::vector<char*> argv, envp;
};

void prepare(prepared_exec& p, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    // The console's exact bytes, colour included, unless a test chooses.
    p.env = {"PATH=/usr/bin:/bin"};
    bool colour_chosen = false;
    // Only the start of the entry is compared, so "CLICOLOR_FORCE=0" counts as a choice too and
    // keeps the default from being added.
    for (const std::string& v : env)
        colour_chosen = colour_chosen || v.rfind("CLICOLOR_FORCE=", 0) == 0;
    if (!colour_chosen)
        p.env.push_back("CLICOLOR_FORCE=1");
    p.env.insert(p.env.end(), env.begin(), env.end());
    p.argv.push_back(const_cast<char*>("tamble"));
    for (auto& a : args)
        p.argv.push_back(const_cast<char*>(a.c_str()));
    p.argv.push_back(nullptr);
    // Pointers are taken only once `p.env` has its last entry: a later push_back could move the
    // strings and leave them dangling.
    for (auto& v : p.env)
        p.envp.push_back(const_cast<char*>(v.c_str()));
    p.envp.push_back(nullptr);
}

[[noreturn]] void exec_prepared(const prepared_exec& p, const std::string& cwd, const std::string& exe,
                                bool bound_by_permissions, const user_id* as_user)
{
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups, so those go first. A test that is not root stops at the first condition with 126.
    // Leaving is by _exit throughout, because exit would run the test's own exit handlers and
    // flush its buffers from the child.
    if (as_user != nullptr &&
        (geteuid() != 0 || setgroups(0, nullptr) != 0 || setgid(as_user->gid) != 0 || setuid(as_user->uid) != 0))
        _exit(126);
    // Root passes every permission check through these two capabilities;
    // taken from the bounding set, the program gets neither.
    if (bound_by_permissions && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
        _exit(126);
    // Reads of standard input meet the end at once instead of waiting for a keyboard. The spare
    // descriptor is closed with the others below.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Nothing else the test process has open goes with it: a file that
    // another thread is writing would look to the program as held open for
    // writing by another program.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        _exit(127);
    // This comes after the change of user, so the new user needs access to the folder, and a
    // relative `exe` is looked up from here.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(127);
    execve(exe.c_str(), p.argv.data(), p.envp.data());
    // Reached only when execve failed, as it does not return on success.
    _exit(127);
}

}  // namespace

void exec_tamble(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
                 const std::string& exe, bool bound_by_permissions, const user_id* as_user)
{
    prepared_exec p;
    prepare(p, args, env);
    exec_prepared(p, cwd, exe, bound_by_permissions, as_user);
}

namespace {

// A pseudo-terminal's two ends; the terminal end passes bytes on unchanged.
void open_terminal(int& controller, int& terminal)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0)
        throw std::runtime_error("pseudo-terminal");
    terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t;
    if (terminal < 0 || tcgetattr(terminal, &t) != 0)
        throw std::runtime_error("pseudo-terminal");
    // Raw mode switches off output processing, which would otherwise turn each "\n" into "\r\n".
    cfmakeraw(&t);
    tcsetattr(terminal, TCSANOW, &t);
}

run_result run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
               const std::string& exe, bool bound_by_permissions, bool on_terminal = false,
               const user_id* as_user = nullptr)
{
    // In both pairs the test reads from index 0 and the child writes to index 1, whether the pair
    // is a pipe or a terminal.
    int out_pipe[2], err_pipe[2];
    if (on_terminal)
        open_terminal(out_pipe[0], out_pipe[1]);
    else if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    prepared_exec p;
    prepare(p, args, env);
    // Without a change of user the child only makes system calls before it
    // becomes the program: it need not copy the test's memory (a test built
    // with sanitizers maps a great deal of it).
    pid_t pid = as_user == nullptr ? vfork() : fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        // dup2 leaves the copies without the close-on-exec flag, so 1 and 2 survive execve.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        exec_prepared(p, cwd, exe, bound_by_permissions, as_user);
    }
    // The test must give up its own writing ends: while one is open, the reads below would never
    // see the end of the stream and the loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result r;
    // Both streams are drained side by side. Reading one to its end first could lock up, with the
    // child stuck writing to the other, full pipe.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, which is how a finished stream is marked. Any event
            // leads to a read, as a hang-up may arrive without POLLIN.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                // A pipe ends with a read of 0, a pseudo-terminal with an error once its other
                // side is closed; both finish the stream.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is told apart as in a shell: signal 11 gives 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace

run_result run_tamble(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& cwd, const std::string& exe)
{
    return run(args, env, cwd, exe, false);
}

run_result run_tamble_as(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& cwd, const std::string& exe)
{
    user_id who{uid, gid};
    return run(args, env, cwd, exe, false, false, &who);
}

run_result run_tamble_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                  const std::string& cwd)
{
    // Only standard output is the terminal; standard error stays a pipe, so the two can still be
    // compared separately.
    return run(args, env, cwd, TAMBLE_EXE, false, true);
}

run_result run_tamble_bound_by_permissions(const std::vector<std::string>& args,
                                           const std::vector<std::string>& env, const std::string& cwd,
                                           const std::string& exe)
{
    return run(args, env, cwd, exe, true);
}

bool running_as_root() { return geteuid() == 0; }

std::string banner()
{
    // The literal is split after \xe1 because a hex escape takes in every hex digit that follows,
    // and the "4" would become part of it.
    return "\x1b[1;31mTAMBLE \x1b[0;31mv0.99\xe1"
           "4 \x1b[0;32m- FILES.BBS reformatter.\n"
           "                 Linux edition by the Tamble developers.\x1b[0m\n\n";
}

std::string summary(int first, int cont, int indent, int keep)
{
    return std::to_string(first) + " character max description length for the first line.\n" + std::to_string(cont) +
           " character max description length.\nIndent " + std::to_string(indent) + " spaces.\nKeep first " +
           std::to_string(keep) + " lines untouched.\n";
}

std::string usage_text()
{
    // The defaults in this text are written out, not taken from the settings, so a changed default
    // has to be changed here as well.
    return "Usage: Tamble [/?/4{!}/b/s/i#/f#/d#/k#/m<path>] <Path/filename/mask to tamble>\n"
           "       /?  = Help! (your lookin' at it! <G>)\n"
           "       /4  = 4DOS(tm) mode\n"
           "             If an '!' follows, then only create 4DOS(tm) descriptions\n"
           "       /b  = Make backups of description file\n"
           "       /s  = Process all subdirectories\n"
           "       /i# = Indent subsequent lines # spaces\n"
           "       /f# = Max length of first line of description\n"
           "       /d# = Max length of subsequent descriptions\n"
           "       /k# = Keep first # lines of file untouched\n"
           "       /mP = Path to Maximus-CBCS(tm) AREA.DAT\n"
           "       /n  = No changes: show what would change, write nothing\n"
           "\nDefaults: Use current subdirectory\n"
           "          Indent 31 spaces\n"
           "          Description length of first line 255 characters\n"
           "          Subsequent description length 48 characters\n"
           "          Keep first 0 lines untouched\n"
           "          Filename = FILES.BBS\n";
}

std::map<std::string, long> call_counts(const std::string& log)
{
    // A name that occurs twice keeps its last number. For a log that is not there, read_file gives
    // "<missing>", which has no number after it, so the map stays empty.
    std::map<std::string, long> counts;
    std::istringstream in(read_file(log));
    std::string op;
    long n;
    while (in >> op >> n)
        counts[op] = n;
    return counts;
}

}  // namespace tamble_test
