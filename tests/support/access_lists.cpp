/*
 * Builds a POSIX access list byte by byte, little-endian on any host, and reads an attribute's
 * value back as raw bytes, so that the two can be compared as plain strings.
 */
#include "support/access_lists.h"

#include <sys/types.h>
#include <sys/xattr.h>

namespace tamble_test {

std::string access_list(uint16_t mask, uint16_t named, uint16_t owner)
{
    std::string v;
    auto u32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v += static_cast<char>((x >> (8 * i)) & 0xFF);
    };
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        v += static_cast<char>(tag & 0xFF);
        v += static_cast<char>(tag >> 8);
        v += static_cast<char>(perm & 0xFF);
        v += static_cast<char>(perm >> 8);
        u32(id);
    };
    u32(2);
    entry(0x01, owner, UINT32_MAX);
    entry(0x02, named, 1);
    entry(0x04, 4, UINT32_MAX);
    entry(0x10, mask, UINT32_MAX);
    entry(0x20, 0, UINT32_MAX);
    return v;
}

std::string attribute(const std::string& path, const char* name)
{
    // A list from access_list() takes 4 + 5 * 8 = 44 bytes, so it fits with room to spare.
    char v[256];
    ssize_t n = getxattr(path.c_str(), name, v, sizeof v);
    return n < 0 ? "<none>" : std::string(v, static_cast<size_t>(n));
}

}  // namespace tamble_test
