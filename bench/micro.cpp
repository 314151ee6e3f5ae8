// Microbenchmarks of the line wrapper and of the text streams.
#include "describe/wrap.h"
#include "pathsvc/os2/drives.h"
#include "pathsvc/files/digest.h"
#include "pathsvc/files/shared_open.h"
#include "pathsvc/files/stream.h"
#include "settings/settings.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The static's initialiser runs once per process, so the benchmarks share one folder and one drive
// mapping. A benchmark must call this before it opens a C: or D: path.
std::string scratch_dir()
{
    static std::string dir = [] {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/tamble-micro-XXXXXX";
        std::string d = mkdtemp(tmpl);
        std::string message;
        // D: is /dev, so that output can go to D:/null and measure only the program.
        tamble::drives_init(("C=" + d + ";D=/dev").c_str(), d.c_str(), message);
        return d;
    }();
    return dir;
}

// Returns exactly `length` bytes, line feed included: for 300, words are added until the text has
// at least 300 bytes, it is cut to 299 and the line feed follows. `length` must be at least 1, as
// 0 would wrap around in the resize.
std::string sample_line(size_t length)
{
    std::string s = "EDITOR22.ZIP  ";
    const char* words[] = {"small", "full-screen", "text", "editor", "for", "OS/2", "with", "macros"};
    for (int i = 0; s.size() < length; ++i)
        s += std::string(words[i % 8]) + " ";
    s.resize(length - 1);
    return s + "\n";
}

void BM_WrapLongLine(benchmark::State& state)
{
    scratch_dir();
    std::string line = sample_line(static_cast<size_t>(state.range(0)));
    // Opened once outside the timed loop, so the figure covers wrapping and writing but not
    // opening or closing.
    tamble::tstream* out = tamble::_fsopen("D:/null", "wt", 0x10);
    for (auto _ : state)
        tamble::wrap_long_line(line.data(), line.size(), out);
    tamble::ts_close(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WrapLongLine)->Arg(300)->Arg(1000)->Arg(3000);

// A long line without spaces, ASCII or with UTF-8 characters: every piece
// breaks hard, and only a break inside a character asks what the line is.
void BM_WrapHardBreaks(benchmark::State& state)
{
    scratch_dir();
    std::string line;
    // With argument 0, 728 copies of the 11 letters give 8008 bytes before the line feed.
    while (line.size() < 8000)
        line += state.range(0) ? "abc\xc3\xa4def\xe2\x82\xac" : "abcdefghijk";
    line += "\n";
    tamble::tstream* out = tamble::_fsopen("D:/null", "wt", 0x10);
    for (auto _ : state)
        tamble::wrap_long_line(line.data(), line.size(), out);
    tamble::ts_close(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_WrapHardBreaks)->Arg(0)->Arg(1);

void BM_Digest(benchmark::State& state)
{
    std::string bytes(1 << 20, 'x');
    // 131 is odd, so its multiples run through all 256 byte values before they repeat.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131);
    for (auto _ : state) {
        tamble::digest d;
        tamble::digest_add(d, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(tamble::digest_value(d));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Digest);

void BM_ReadTextLines(benchmark::State& state)
{
    std::string dir = scratch_dir();
    std::string text;
    // Line lengths vary with the text so far, and both size() calls see it before the append. The
    // first line is 59 characters plus CR LF, 61 bytes; the second has 120 characters. No line
    // exceeds 360 bytes, so each fits the 8192-byte buffer.
    while (text.size() < (16u << 20))
        text += sample_line(60 + text.size() % 300).substr(0, 60 + text.size() % 300 - 1) + "\r\n";
    std::FILE* f = std::fopen((dir + "/READ.IN").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    static char line[8192];
    for (auto _ : state) {
        tamble::tstream* s = tamble::_fsopen("C:/READ.IN", "rt", 0x10);
        size_t len, n = 0;
        while (tamble::ts_getline(s, line, sizeof line, &len) == 1)
            n += len;
        benchmark::DoNotOptimize(n);
        tamble::ts_close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTextLines)->Unit(benchmark::kMillisecond);

void BM_WriteTextLines(benchmark::State& state)
{
    scratch_dir();
    std::string line = sample_line(120);
    // Rounds down: 16 MiB over 120 bytes is 139810 lines, or 16777200 bytes, so the throughput is
    // computed from the lines written.
    const size_t lines = (16u << 20) / line.size();
    for (auto _ : state) {
        tamble::tstream* s = tamble::_fsopen("D:/null", "wt", 0x10);
        for (size_t i = 0; i < lines; ++i)
            tamble::ts_write(s, line.data(), line.size());
        tamble::ts_close(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines * line.size()));
}
BENCHMARK(BM_WriteTextLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
