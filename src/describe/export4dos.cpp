#include "describe/export4dos.h"

#include "pathsvc/paths.h"
#include "pathsvc/stream.h"

#include <cstring>
#include <string>

namespace tamble {

int export_4dos_line(const char* prefix, const char* descript_path, const char* line, size_t length)
{
    const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
    if (space == nullptr || space == line)
        return 0;
    size_t word = static_cast<size_t>(space - line);
    if (std::memchr(line, '\0', word) != nullptr)
        return 0;  // a name with a NUL byte in it names no file
    std::string candidate = prefix;
    candidate.append(line, word);
    if (access(candidate.c_str(), 0) != 0)
        return 0;
    tstream* s = _fsopen(descript_path, "at", 0x20);
    if (s == nullptr)
        return -1;
    int written = ts_write(s, line, length);
    int closed = ts_close(s);
    return written == 0 && closed == 0 ? 1 : -1;
}

}  // namespace tamble
