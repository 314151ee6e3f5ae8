/*
 * Forks a process that appends numbered lines to a list until told to stop, then judges the list's
 * text against the number written. Two pipes join the processes: closing one ends the loop, and
 * the other brings back the count. The check rebuilds each expected line from its number, so
 * writer and checker must agree on the wording.
 */
#include "support/uploads.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tamble_test {

namespace {

std::string upload_line(int n) { return "UP" + std::to_string(n) + ".ZIP upload number " + std::to_string(n); }

// The pieces one line is written in: its name, its description, its line end.
std::vector<std::string> pieces_of(int n, int pieces)
{
    // Joined together, the pieces must equal upload_line plus a line feed, or the check would call
    // every line broken.
    const std::string name = "UP" + std::to_string(n) + ".ZIP ";
    const std::string rest = "upload number " + std::to_string(n);
    if (pieces <= 1)
        return {name + rest + "\n"};
    if (pieces == 2)
        return {name, rest + "\n"};
    return {name, rest, "\n"};
}

bool write_all(int fd, const std::string& s)
{
    // A write may take only part of the bytes; the rest follows from where it stopped.
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

uploader start_uploader(const std::string& list, const upload_style& style)
{
    int stop[2], count[2];
    uploader u;
    if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(count, O_CLOEXEC) != 0)
        return u;
    u.pid = fork();
    if (u.pid == 0) {
        // With its own copy of the writing end open, the child would never see the pipe close.
        close(stop[1]);
        close(count[0]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int n = 0;
        char c;
        // While the test holds the pipe open, the non-blocking read fails with -1 and the loop
        // goes on; 0 means it was closed.
        while (read(stop[0], &c, 1) != 0) {
            // Opening by name for each line finds a list that was replaced meanwhile, and O_APPEND
            // puts each write at its current end.
            int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0)
                _exit(1);
            const std::vector<std::string> pieces = pieces_of(n, style.pieces);
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0 && style.pause_us > 0)
                    usleep(static_cast<useconds_t>(style.pause_us));
                if (!write_all(fd, pieces[i]))
                    _exit(1);
            }
            ++n;
            if (style.hold_ms > 0)
                usleep(static_cast<useconds_t>(style.hold_ms) * 1000);
            if (close(fd) != 0)
                _exit(1);
            if (style.every_us > 0)
                usleep(static_cast<useconds_t>(style.every_us));
        }
        _exit(write(count[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? 0 : 1);
    }
    close(stop[0]);
    // Without this, stop_uploader would wait forever for the count of a child that failed before
    // sending it.
    close(count[1]);
    u.stop = stop[1];
    u.count = count[0];
    return u;
}

int stop_uploader(uploader& u)
{
    if (u.pid <= 0)
        return -1;
    close(u.stop);
    int n = -1;
    if (read(u.count, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
        n = -1;
    close(u.count);
    int status = 0;
    waitpid(u.pid, &status, 0);
    // The reset makes a second stop return -1 instead of closing descriptors that may by then
    // belong to something else.
    u = uploader{};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? n : -1;
}

upload_check check_uploads(const std::string& text, int uploaded)
{
    upload_check c;
    // Every place a line begins to be an upload: it must be a whole one.
    std::vector<long> found(static_cast<size_t>(uploaded), -1);
    int last = -1;
    for (size_t at = text.find("UP"); at != std::string::npos; at = text.find("UP", at + 2)) {
        if (at > 0 && text[at - 1] != '\n') {
            ++c.broken;  // run on from the line before
            continue;
        }
        const size_t end = text.find('\n', at);
        std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        int n = -1;
        if (end != std::string::npos && line.size() > 2) {
            size_t digits = 2;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
                ++digits;
            // At most eight digits are converted, so stoi cannot overflow.
            if (digits > 2 && digits - 2 < 9)
                n = std::stoi(std::string(line.substr(2, digits - 2)));
        }
        // The whole line is compared, so "UP7.ZIP upload number 8" is broken. A line without a
        // line feed still has -1 here.
        if (n < 0 || n >= uploaded || line != upload_line(n)) {
            ++c.broken;
            continue;
        }
        if (found[static_cast<size_t>(n)] >= 0) {
            ++c.doubled;
            continue;
        }
        found[static_cast<size_t>(n)] = static_cast<long>(at);
        // The highest number so far is the measure: the order 0, 2, 1, 3 counts one swap, at 1.
        if (n < last)
            ++c.swaps;
        last = std::max(last, n);
    }
    // A number seen only in broken lines has no place recorded and counts as lost as well.
    for (long f : found)
        c.lost += f < 0 ? 1 : 0;
    return c;
}

}  // namespace tamble_test
