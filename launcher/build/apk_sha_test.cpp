// Every way this processor has of taking the chunk digests gives SHA-256
// of the byte 0xA5, the length and the chunk, at the lengths where the
// first block, the blocks taken straight from the chunk and the padding
// hand over to each other (the 5 bytes before the chunk push them 5 bytes
// on), from starts that are not aligned, and for two chunks of different
// lengths, which are taken one at a time.
#include "launcher/build/apk_sha.h"
#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using namespace launcher;

namespace {

std::string want_digest(std::string_view chunk) {
    std::string msg(1, '\xA5');
    le_append(msg, uint32_t(chunk.size()), 4);
    msg += chunk;
    uint8_t h[32];
    unsigned int n = 0;
    EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), h, &n, EVP_sha256(), nullptr));
    return std::string(reinterpret_cast<char*>(h), 32);
}

std::string hex(const uint8_t* p) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; i++) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

std::string hex(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data())); }

}  // namespace

TEST(apk_sha, every_way_gives_sha256_of_the_chunk) {
    const size_t lengths[] = {0,   1,   50,  54,  55,  58,  59,   60,   63,     64,      113,    114,
                              117, 118, 122, 123, 124, 127, 4096, 4155, 100000, 1048575, 1048576};
    const std::string a = test_pattern(1048576 + 3, 7), b = test_pattern(1048576 + 3, 8);
    for (Sha_Way way : sha_ways()) {
        for (size_t n : lengths) {
            for (size_t at : {0, 3}) {
                SCOPED_TRACE("way " + std::to_string(int(way)) + ", " + std::to_string(n) + " bytes from " +
                             std::to_string(at));
                std::string_view x(a.data() + at, n), y(b.data() + 3 - at, n);
                uint8_t hx[32], hy[32];
                ASSERT_TRUE(apk_chunk_digest_pair_by(way, x, y, hx, hy));
                EXPECT_EQ(hex(hx), hex(want_digest(x)));
                EXPECT_EQ(hex(hy), hex(want_digest(y)));
                if (n == 0) continue;
                // The second a byte shorter: each is taken alone.
                ASSERT_TRUE(apk_chunk_digest_pair_by(way, x, y.substr(1), hx, hy));
                EXPECT_EQ(hex(hx), hex(want_digest(x)));
                EXPECT_EQ(hex(hy), hex(want_digest(y.substr(1))));
            }
        }
        SCOPED_TRACE("way " + std::to_string(int(way)) + ", different lengths");
        std::string_view x(a.data(), 1048576), y(b.data(), 300);
        uint8_t hx[32], hy[32];
        ASSERT_TRUE(apk_chunk_digest_pair_by(way, x, y, hx, hy));
        EXPECT_EQ(hex(hx), hex(want_digest(x)));
        EXPECT_EQ(hex(hy), hex(want_digest(y)));
    }
    uint8_t h[32];
    ASSERT_TRUE(apk_chunk_digest(a, h));
    EXPECT_EQ(hex(h), hex(want_digest(a)));
}
