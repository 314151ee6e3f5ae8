/*
 * Plays the other programs that a run may meet. One pair of functions takes and releases a
 * directory's lock file within the test process; the other forks a writer and collects its end.
 * What append_in_child() returns must go to child_ended(), which waits for a writer still running
 * and otherwise only reports the result.
 */
#include "support/other_programs.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tamble_test {

int hold_directory(const std::string& dir)
{
    // As a run takes it: its lock file, made afresh, locked, and given to
    // the directory's owner when made by root.
    const std::string lock = dir + "/Tamble.$$L";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    struct stat st;
    if (fd >= 0 && geteuid() == 0 && stat(dir.c_str(), &st) == 0)
        (void)!fchown(fd, st.st_uid, st.st_gid);
    return fd;
}

void let_go_of_directory(const std::string& dir, int fd)
{
    // The name goes while the lock is still held, so nobody can take the lock on a file about to
    // lose its name.
    unlink((dir + "/Tamble.$$L").c_str());
    close(fd);
}

pid_t append_in_child(const std::string& path, const writer_options& o, int settle_ms, bool* done)
{
    struct stat before {};
    // Taken before the fork, so that any growth seen later is the child's writing.
    stat(path.c_str(), &before);
    pid_t pid = fork();
    if (pid == 0) {
        // Another program: none of the test process's files open.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0)
            _exit(1);
        // A reopening needs a piece before it, so with a single piece the option has no effect.
        const bool reopen = o.reopen_after_ms >= 0 && o.pieces.size() > 1;
        for (size_t i = 0; i < o.pieces.size(); ++i) {
            if (reopen && i + 1 == o.pieces.size()) {
                usleep(static_cast<useconds_t>(o.hold_ms) * 1000);
                if (close(fd) != 0)
                    _exit(1);
                usleep(static_cast<useconds_t>(o.reopen_after_ms) * 1000);
                if ((fd = open(path.c_str(), O_WRONLY | O_APPEND)) < 0)
                    _exit(1);
            } else if (i > 0 && o.pause_us > 0) {
                usleep(static_cast<useconds_t>(o.pause_us));
            }
            const std::string& piece = o.pieces[i];
            // A short write counts as a failure too, so a good exit means each piece went out in
            // one call.
            if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
                _exit(1);
        }
        if (o.hold_ms > 0 && !reopen)
            usleep(static_cast<useconds_t>(o.hold_ms) * 1000);
        _exit(close(fd) == 0 ? 0 : 1);
    }
    // Gives up after about a second, as the writer may be held back before its first piece.
    for (int waited = 0; o.until_first_piece && waited < 1000; ++waited) {
        struct stat now {};
        if (stat(path.c_str(), &now) == 0 && now.st_size > before.st_size)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ended = false, well = false;
    // Polls about once a millisecond; even with settle_ms at 0 the child is looked at once.
    for (int waited = 0; waited <= settle_ms && !ended; ++waited) {
        int status = 0;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        well = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (done != nullptr)
        *done = ended;
    // 0 and -1 mean the child has been waited for already, so its pid is not handed out again.
    return !ended ? pid : well ? 0 : -1;
}

bool child_ended(pid_t pid)
{
    if (pid == 0)
        return true;  // ended already, and well
    int status = 0;
    // The test for a positive pid comes first because waitpid(-1) would wait for any child at all.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tamble_test
