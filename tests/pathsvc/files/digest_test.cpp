// The digest that tells whether the bytes a stream read are still there:
// the same however the bytes come in pieces (the stream reads in buffers of
// one size, the check again in another), different when any byte differs,
// one is added or one is taken away.
#include "pathsvc/files/digest.h"

#include <gtest/gtest.h>
#include <string>

namespace tamble_test {
namespace {

uint64_t digest_in_pieces(const std::string& bytes, size_t piece)
{
    tamble::digest d;
    for (size_t at = 0; at < bytes.size(); at += piece)
        tamble::digest_add(d, bytes.data() + at, std::min(piece, bytes.size() - at));
    return tamble::digest_value(d);
}

TEST(Digest, SameForAnyPiecesDifferentForAnyChange)
{
    std::string bytes;
    uint32_t state = 12345;
    for (int i = 0; i < 100'003; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    const uint64_t whole = digest_in_pieces(bytes, bytes.size());
    for (size_t piece : {1, 7, 31, 32, 33, 4096, 65536})
        EXPECT_EQ(digest_in_pieces(bytes, piece), whole) << piece;
    for (size_t at : {size_t{0}, size_t{31}, size_t{32}, size_t{50'000}, bytes.size() - 3, bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_NE(digest_in_pieces(changed, 4096), whole) << at;
    }
    EXPECT_NE(digest_in_pieces(bytes.substr(0, bytes.size() - 1), 4096), whole);
    EXPECT_NE(digest_in_pieces(bytes + '\0', 4096), whole);
    EXPECT_NE(digest_in_pieces("", 1), digest_in_pieces(std::string(1, '\0'), 1));
}

}  // namespace
}  // namespace tamble_test
