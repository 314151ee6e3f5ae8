/*
 * Bytes gather into 32-byte blocks that are mixed into the lanes, a remainder waits in the digest
 * for the next call, and the value is folded from a const digest, so adding may go on after it is
 * asked.
 */
#include "pathsvc/files/digest.h"

#include <cstring>

namespace tamble {

namespace {

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t load(const unsigned char* p)
{
    uint64_t w;
    // Copied because p may have any alignment; the word takes the host's byte order.
    std::memcpy(&w, p, sizeof w);
    return w;
}

void stripe(digest& d, const unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        d.lane[i] = rotl(d.lane[i] + load(p + 8 * i) * prime2, 31) * prime1;
}

}  // namespace

void digest_add(digest& d, const void* bytes, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    d.total += n;
    if (d.pending_bytes > 0) {
        // Tops up the waiting block first: with 20 bytes pending and 50 new, 12 complete it, 32 go
        // straight in and 6 wait.
        size_t k = n < 32 - d.pending_bytes ? n : 32 - d.pending_bytes;
        std::memcpy(d.pending + d.pending_bytes, p, k);
        d.pending_bytes += k;
        p += k;
        n -= k;
        if (d.pending_bytes < 32)
            return;
        stripe(d, d.pending);
        d.pending_bytes = 0;
    }
    for (; n >= 32; p += 32, n -= 32)
        stripe(d, p);
    std::memcpy(d.pending, p, n);
    d.pending_bytes = n;
}

uint64_t digest_value(const digest& d)
{
    // The total goes in as well as the bytes still pending, which no lane has seen.
    uint64_t h = rotl(d.lane[0], 1) + rotl(d.lane[1], 7) + rotl(d.lane[2], 12) + rotl(d.lane[3], 18) + d.total;
    for (size_t i = 0; i < d.pending_bytes; ++i)
        h = rotl((h ^ d.pending[i]) * prime1, 11) * prime2;
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    return h;
}

}  // namespace tamble
