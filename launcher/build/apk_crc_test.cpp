// Every way this processor has of taking a CRC-32 gives zlib's answer, at
// the lengths where a way hands over to the next (the 16-byte blocks, the
// 64 and 256 bytes that the wider folds need, the bytes after the last
// block) and from starts that are not aligned.
#include "launcher/build/apk_crc.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace launcher;

TEST(apk_crc, every_way_gives_zlibs_crc) {
    const size_t lengths[] = {0,   1,   15,  16,  17,  63,  64,  65,  79,   80,
                              255, 256, 257, 271, 272, 320, 511, 560, 4103, 1048589};
    const std::string data = test_pattern(1048589 + 3, 5);
    for (Crc_Way way : crc_ways()) {
        for (size_t n : lengths) {
            for (size_t at = 0; at < 3; at++) {
                SCOPED_TRACE("way " + std::to_string(int(way)) + ", " + std::to_string(n) + " bytes from " +
                             std::to_string(at));
                const char* p = data.data() + at;
                EXPECT_EQ(apk_crc32_by(way, p, n), uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(p), n)));
            }
        }
    }
    EXPECT_EQ(apk_crc32(data.data(), data.size()),
              uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
}
