// The zlib compressor, checked by Python's zlib (an inflater nobody here
// wrote) and by a symbol dump written from the RFCs.
#include "launcher/mods/deflate.h"

#include "launcher/mods/archive_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

using launcher::zlib_compress;

namespace {

std::vector<uint8_t> compress(const std::string& s) {
    std::vector<uint8_t> out;
    zlib_compress(out, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    return out;
}

// Returns one line per symbol of the stream: "L byte" for a literal, "M length distance" for a
// match and "E" for the end of the block.
std::string symbols(const std::vector<uint8_t>& stream) {
    std::string f = test_temp_dir() + "/stream";
    spit(f, stream);
    return test_sh(python() + " " + test_fixture("mods/deflate_symbols.py") + " " + f);
}

}  // namespace

TEST(deflate, inflates_with_python_zlib) {
    std::string text = slurp("/usr/share/common-licenses/GPL-3");
    // The licence text is not installed on every system; the made-up lines give repeated text of a
    // similar kind.
    if (text.empty())
        for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    std::string binary = slurp("/proc/self/exe").substr(0, 1 << 20);
    // Repeated in two cases below. Its 50 bytes and the filler put the second copy exactly 32,767
    // or 32,768 bytes after the first, on either side of the farthest distance the compressor
    // matches.
    std::string x = noise(50, 1);
    struct Case {
        const char* why;
        std::string data;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"two bytes", "ab"},
        {"three equal bytes", "zzz"},
        {"run of 1000", std::string(1000, 'a')},
        {"run of 300000 zeros", std::string(300000, '\0')},
        {"repeat 32767 back", x + noise(32767 - 50, 2) + x},
        {"repeat 32768 back", x + noise(32768 - 50, 2) + x},
        {"text", text},
        {"binary", binary},
        {"random", noise(300000, 3)},
        {"all of them", text + binary + noise(100000, 4) + std::string(70000, 'q')},
    };
    std::string dir = test_temp_dir();
    int n = 0;
    for (const Case& c : cases) {
        std::vector<uint8_t> z = compress(c.data);
        // Two header bytes and four of Adler-32 are the least a stream can have; stopping here
        // keeps the reads from the end below within the vector.
        ASSERT_GE(z.size(), 6u) << c.why;
        // The trailer is the Adler-32 of the data, big-endian: cache files are
        // recognised by it.
        uint32_t a = uint32_t(adler32(1, reinterpret_cast<const Bytef*>(c.data.data()), uInt(c.data.size())));
        uint32_t tail = uint32_t(z[z.size() - 4]) << 24 | uint32_t(z[z.size() - 3]) << 16 |
                        uint32_t(z[z.size() - 2]) << 8 | z[z.size() - 1];
        EXPECT_EQ(tail, a) << c.why;
        EXPECT_EQ(z[0], 0x78);
        EXPECT_EQ(z[1], 0x01);
        spit(dir + "/in" + std::to_string(n), c.data);
        spit(dir + "/z" + std::to_string(n), z);
        n++;
    }
    // One Python process checks all the pairs and prints a line for each. The numbers follow the
    // order of the table, so a line that differs leads to its case.
    std::string report =
        test_sh(python() + " -c \"import sys,zlib\nfor i in range(" + std::to_string(n) + "):\n d='" + dir +
                "/'\n ok=zlib.decompress(open(d+'z%d'%i,'rb').read())==open(d+'in%d'%i,'rb').read()\n"
                " print(i, 'ok' if ok else 'differs')\"");
    std::string want;
    for (int i = 0; i < n; i++) want += std::to_string(i) + " ok\n";
    EXPECT_EQ(report, want);
}

// For no data the block is ten bits: 3 in three bits (final, fixed codes), then seven zero bits
// for the end of block, which gives 03 00. The Adler-32 of nothing is 1.
TEST(deflate, appends_to_what_out_holds) {
    std::vector<uint8_t> out = {1, 2, 3};
    zlib_compress(out, {});
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

// The run of 1,000 comes out as 1 literal + 3 * 258 + 225 bytes.
TEST(deflate, chosen_symbols) {
    // Short inputs are literals only; zlib writes the same block for them.
    for (std::string s : {"a", "ab"}) {
        std::vector<uint8_t> ours = compress(s);
        std::vector<uint8_t> theirs(64);
        uLongf n = theirs.size();
        compress2(theirs.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 9);
        theirs.resize(n);
        // The first two bytes are left out because the header also records the compression level,
        // which differs.
        EXPECT_EQ(std::vector<uint8_t>(ours.begin() + 2, ours.end()),
                  std::vector<uint8_t>(theirs.begin() + 2, theirs.end()))
            << s;
    }
    // A run: one literal, then matches at distance 1 as long as they go.
    EXPECT_EQ(symbols(compress(std::string(1000, 'a'))), "L 97\nM 258 1\nM 258 1\nM 258 1\nM 225 1\nE\n");

    // A repeat 32,767 bytes back is matched; one 32,768 back is not, so its
    // bytes go out as literals.
    std::string x = noise(50, 1);
    // Returns the largest match distance and the number of literals. The scan steps from newline
    // to newline, so the dump must end in one.
    auto farthest = [&](const std::string& data) {
        std::string s = symbols(compress(data));
        int64_t far = 0, literals = 0;
        size_t i = 0;
        while (i < s.size()) {
            size_t j = s.find('\n', i);
            std::string line = s.substr(i, j - i);
            if (line[0] == 'M') far = std::max<int64_t>(far, std::stoll(line.substr(line.rfind(' ') + 1)));
            if (line[0] == 'L') literals++;
            i = j + 1;
        }
        return std::pair<int64_t, int64_t>(far, literals);
    };
    auto [far1, lit1] = farthest(x + noise(32767 - 50, 2) + x);
    EXPECT_EQ(far1, 32767);
    auto [far2, lit2] = farthest(x + noise(32768 - 50, 2) + x);
    EXPECT_LT(far2, 32767);
    // About 51 more literals are due, the 50 bytes of x and one more of filler; the lower bound
    // leaves room for a short match by chance.
    EXPECT_GE(lit2, lit1 + 48);
}
