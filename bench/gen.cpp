// Deterministic test data for the benchmarks.
//   tamble_bench_gen list FILE MIB   one large FILES.BBS of about MIB MiB
//   tamble_bench_gen tree DIR COUNT  COUNT directories, three to four levels
//                                    deep, each with a FILES.BBS of about 2 KiB
//   tamble_bench_gen names DIR COUNT two areas of COUNT files with lower-case
//                                    names, DIR/match and DIR/mismatch, whose
//                                    FILES.BBS name each file in lower case and
//                                    in upper case
//   tamble_bench_gen shared DIR LISTS OTHERS
//                                    DIR/crowded: LISTS lists L00000.BBS ... of
//                                    about 2 KiB beside OTHERS other files;
//                                    DIR/alone: the same lists, nothing else
//   tamble_bench_gen areas DIR COUNT two layouts of COUNT areas, each with an
//                                    AREA.DAT: DIR/one/ with every list in one
//                                    directory (CD-ROM style), DIR/own/ with a
//                                    directory per list; the paths in AREA.DAT
//                                    are on drive C:, the layout's own folder
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

uint64_t state = 0x5DEECE66DULL;

uint32_t next(uint32_t bound)
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state >> 33) % bound);
}

const char* const words[] = {
    "archive", "utility", "for", "OS/2", "and", "DOS", "with", "the", "file", "manager", "editor", "text", "mode",
    "viewer", "BBS", "door", "game", "players", "colour", "ANSI", "support", "long", "names", "HPFS", "FAT", "driver",
    "serial", "port", "modem", "FidoNet", "echomail", "netmail", "tosser", "scanner", "packer", "a", "of", "to", "in",
    "shareware", "freeware", "registered", "version", "update", "fixes", "new", "features", "includes", "manual",
    "source", "C", "Pascal", "REXX", "script", "macro", "keyboard", "mouse", "printer", "fonts", "graphics",
};
constexpr uint32_t word_count = sizeof words / sizeof words[0];

// A description of about `length` characters.
void description(std::string& s, size_t length)
{
    size_t start = s.size();
    while (s.size() - start < length) {
        s += words[next(word_count)];
        s += ' ';
    }
    s.pop_back();
}

void list_line(std::string& s)
{
    char name[32];
    std::snprintf(name, sizeof name, "%c%c%c%05u.ZIP", 'A' + next(26), 'A' + next(26), 'A' + next(26), next(100000));
    s += name;
    s.append(14 - std::string(name).size(), ' ');
    uint32_t kind = next(100);
    size_t length = kind < 60 ? 10 + next(60) : kind < 90 ? 80 + next(320) : 400 + next(2600);
    description(s, length);
    s += "\r\n";
    if (next(10) == 0) {  // a description already continued on its own lines
        for (uint32_t k = 1 + next(3); k > 0; --k) {
            s.append(31, ' ');
            description(s, 20 + next(40));
            s += "\r\n";
        }
    }
}

int make_list(const char* path, long mib)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    const size_t target = static_cast<size_t>(mib) << 20;
    size_t written = 0;
    std::string chunk;
    while (written < target) {
        chunk.clear();
        while (chunk.size() < (1 << 20))
            list_line(chunk);
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        written += chunk.size();
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int make_tree(const std::string& root, long count)
{
    namespace fs = std::filesystem;
    const char* const list_names[] = {"FILES.BBS", "files.bbs", "Files.Bbs", "FILES.bbs"};
    long made = 0;
    std::string text;
    auto area = [&](const fs::path& dir) {
        fs::create_directories(dir);
        text.clear();
        while (text.size() < 2048)
            list_line(text);
        std::FILE* f = std::fopen((dir / list_names[next(4)]).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        for (uint32_t k = next(4); k > 0; --k) {
            char name[16];
            std::snprintf(name, sizeof name, "F%u.ZIP", k);
            std::fclose(std::fopen((dir / name).c_str(), "wb"));
        }
        ++made;
    };
    // 10 x 10 x 10 directories on three levels, the rest on a fourth.
    const long leaves_per_third = (count - 1110 + 999) / 1000;
    for (int a = 0; a < 10 && made < count; ++a) {
        fs::path pa = fs::path(root) / ("AREA" + std::to_string(a));
        area(pa);
        for (int b = 0; b < 10 && made < count; ++b) {
            fs::path pb = pa / ("Group" + std::to_string(b));
            area(pb);
            for (int c = 0; c < 10 && made < count; ++c) {
                fs::path pc = pb / ("sub" + std::to_string(c));
                area(pc);
                for (long d = 0; d < leaves_per_third && made < count; ++d)
                    area(pc / ("Files" + std::to_string(d)));
            }
        }
    }
    std::printf("%ld directories\n", made);
    return 0;
}

// An area moved from DOS to Linux: lower-case files, an upper-case list.
int make_names(const std::string& root, long count)
{
    namespace fs = std::filesystem;
    for (const char* kind : {"match", "mismatch"}) {
        fs::path dir = fs::path(root) / kind;
        fs::create_directories(dir);
        std::string list;
        for (long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file%05ld.zip", i);
            std::fclose(std::fopen((dir / name).c_str(), "wb"));
            std::string listed = name;
            if (std::string(kind) == "mismatch")
                for (char& c : listed)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            list += listed + "  ";
            description(list, 10 + next(50));
            list += "\r\n";
        }
        std::FILE* f = std::fopen((dir / "FILES.BBS").c_str(), "wb");
        std::fwrite(list.data(), 1, list.size(), f);
        std::fclose(f);
    }
    return 0;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string small_list()
{
    std::string text;
    while (text.size() < 2048)
        list_line(text);
    return text;
}

// Lists that share a directory with many other files, and alone.
int make_shared(const std::string& root, long lists, long others)
{
    namespace fs = std::filesystem;
    for (const char* kind : {"crowded", "alone"}) {
        fs::path dir = fs::path(root) / kind;
        fs::create_directories(dir);
        for (long i = 0; i < lists; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "L%05ld.BBS", i);
            write_bytes(dir / name, small_list());
        }
        if (std::string(kind) == "crowded")
            for (long i = 0; i < others; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "f%07ld.zip", i);
                std::fclose(std::fopen((dir / name).c_str(), "wb"));
            }
    }
    return 0;
}

// One AREA.DAT record naming a description file.
std::string area_record(const std::string& path)
{
    std::string r(1248, '\0');
    r[4] = static_cast<char>(1248 & 0xFF);
    r[5] = static_cast<char>(1248 >> 8);
    r.replace(638, path.size(), path);
    return r;
}

int make_areas(const std::string& root, long count)
{
    namespace fs = std::filesystem;
    for (const char* kind : {"one", "own"}) {
        fs::path dir = fs::path(root) / kind;
        fs::create_directories(dir / "lists");
        std::string area;
        for (long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "L%05ld", i);
            std::string rel = std::string(kind) == "one" ? "lists/" + std::string(name) + ".BBS"
                                                          : "lists/" + std::string(name) + "/FILES.BBS";
            fs::create_directories((dir / rel).parent_path());
            write_bytes(dir / rel, small_list());
            area += area_record("C:/" + rel);
        }
        write_bytes(dir / "AREA.DAT", area);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "list")
        return make_list(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "tree")
        return make_tree(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "names")
        return make_names(argv[2], std::atol(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "shared")
        return make_shared(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "areas")
        return make_areas(argv[2], std::atol(argv[3]));
    std::fprintf(stderr, "usage: %s list FILE MIB | tree DIR COUNT | names DIR COUNT | shared DIR LISTS OTHERS | "
                         "areas DIR COUNT\n", argv[0]);
    return 2;
}
