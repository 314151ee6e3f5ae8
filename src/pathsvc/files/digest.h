// A running digest of a file's bytes, to tell later whether what was read
// is still there unchanged. Fast enough to run over every byte read: four
// lanes of multiply-rotate over 64-bit words, the same for any chunking of
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamble {

struct digest {
    uint64_t lane[4] = {0x9E3779B185EBCA87ULL, 0xC2B2AE3D27D4EB4FULL, 0x165667B19E3779F9ULL, 0x85EBCA77C2B2AE63ULL};
    unsigned char pending[32] = {};
    size_t pending_bytes = 0;
    uint64_t total = 0;
};

void digest_add(digest& d, const void* bytes, size_t n);
uint64_t digest_value(const digest& d);

}  // namespace tamble
