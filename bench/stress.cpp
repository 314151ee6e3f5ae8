// Runs Tamble back to back over one list while an uploader appends to it in
// every way a BBS writes, and counts what became of each uploaded line.
//   tamble_bench_stress TAMBLE DIR RUNS HOLD_MS [HELD_RUNS]
// HELD_RUNS (default RUNS) is for the way that holds the list open: each of
// its runs may wait seconds for the writer. STRESS_WAYS (for instance "3,5")
// runs only those ways, by their number from 1, so that several can run at
// once in folders of their own: a run mostly waits for the writer.
// One row per way of writing and per mode ({}, /b, /4, /b /4): runs, runs
// that named a failure, lines uploaded, and lines lost, doubled, broken
// (merged or cut) and out of order, and work files left; every figure but
// the first three has the target 0.
#include "support/uploads.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tamble_test;

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int work_files(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += std::string(e->d_name).rfind("Tamble.$$", 0) == 0 ? 1 : 0;
        closedir(d);
    }
    return n;
}

// One run of the program over the folder's list; its exit status.
int run(const std::string& tamble, const std::string& dir, const std::vector<std::string>& mode)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {"tamble"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("C:/BBS");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string drives = "TAMBLE_DRIVES=C=" + dir;
        char* envp[] = {drives.data(), nullptr};
        execve(tamble.c_str(), argv.data(), envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the comma-separated numbers in `list` hold `n`.
bool listed(const char* list, int n)
{
    for (const char* p = list; *p != '\0';) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end == p)
            return false;
        if (v == n)
            return true;
        p = *end == ',' ? end + 1 : end;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s TAMBLE DIR RUNS HOLD_MS [HELD_RUNS]\n", argv[0]);
        return 1;
    }
    const std::string tamble = argv[1], base = argv[2];
    const int all_runs = std::atoi(argv[3]), hold_ms = std::atoi(argv[4]);
    const int held_runs = argc == 6 ? std::atoi(argv[5]) : all_runs;
    struct style_row {
        const char* what;
        upload_style style;
    };
    const style_row styles[] = {
        {"one write", {1, 0, 0, 500}},
        {"name, then the rest", {2, 0, 0, 500}},
        {"name, 0.2 ms, the rest", {2, 200, 0, 500}},
        {"three writes, 0.1 ms apart", {3, 100, 0, 500}},
        {"held open after each line", {1, 0, hold_ms, 500}},
    };
    const std::vector<std::vector<std::string>> modes = {{}, {"/b"}, {"/4"}, {"/b", "/4"}};
    std::string list;
    for (int i = 0; i < 20000; ++i) {
        list += 'F';
        list += std::to_string(i);
        list += ".ZIP a file of the area\n";
    }
    std::printf("%-28s %-6s %6s %6s %8s %5s %7s %6s %5s %5s\n", "uploads", "mode", "runs", "failed", "lines", "lost",
                "doubled", "broken", "swaps", "left");
    int bad = 0;
    const char* ways = std::getenv("STRESS_WAYS");
    int way = 0;
    for (const style_row& s : styles) {
        ++way;
        if (ways != nullptr && !listed(ways, way))
            continue;
        const int runs = s.style.hold_ms > 0 ? held_runs : all_runs;
        for (const auto& mode : modes) {
            const std::string dir = base + "/stress";
            std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "/BBS'";
            if (std::system(cmd.c_str()) != 0)
                return 1;
            const std::string path = dir + "/BBS/FILES.BBS";
            std::ofstream(path, std::ios::binary) << list;
            for (int i = 0; i < 20000; i += 100)
                std::ofstream(dir + "/BBS/F" + std::to_string(i) + ".ZIP");
            uploader u = start_uploader(path, s.style);
            int failed = 0;
            for (int r = 0; r < runs; ++r)
                failed += run(tamble, dir, mode) != 0 ? 1 : 0;
            const int uploaded = stop_uploader(u);
            const upload_check c = check_uploads(read_all(path), uploaded < 0 ? 0 : uploaded);
            const int left = work_files(dir + "/BBS");
            std::string m;
            for (auto& a : mode)
                m += (m.empty() ? "" : " ") + a;
            std::printf("%-28s %-6s %6d %6d %8d %5d %7d %6d %5d %5d\n", s.what, m.empty() ? "-" : m.c_str(), runs, failed,
                        uploaded, c.lost, c.doubled, c.broken, c.swaps, left);
            std::fflush(stdout);
            bad += c.lost + c.doubled + c.broken + c.swaps + left + (uploaded < 0 ? 1 : 0);
        }
    }
    return bad == 0 ? 0 : 2;
}
