#include "launcher/mods/deflate.h"
#include "shared/zo_system/base/le.h"

#include <array>
#include <cstring>
#include <zlib.h>

namespace launcher {

// Codes of the fixed Huffman table, already bit-reversed so that they can be
// added to the least-significant-first bit buffer as they are.
struct Code {
    uint16_t bits = 0;
    uint8_t n = 0;
};

static constexpr uint32_t reverse_bits(uint32_t v, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++) r |= ((v >> i) & 1u) << (n - 1 - i);
    return r;
}

static constexpr Code fixed_code(int s) {
    if (s < 144) return {uint16_t(reverse_bits(0x30u + uint32_t(s), 8)), 8};
    if (s < 256) return {uint16_t(reverse_bits(0x190u + uint32_t(s - 144), 9)), 9};
    if (s < 280) return {uint16_t(reverse_bits(uint32_t(s - 256), 7)), 7};
    return {uint16_t(reverse_bits(0xC0u + uint32_t(s - 280), 8)), 8};
}

static constexpr std::array<Code, 288> LIT_CODES = [] {
    std::array<Code, 288> t{};
    for (int s = 0; s < 288; s++) t[size_t(s)] = fixed_code(s);
    return t;
}();

// Length codes 257..285: first length and extra bits (RFC 1951 3.2.5).
static constexpr uint16_t LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static constexpr uint8_t LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// For each match length 3..258: the whole length code (Huffman code of the
// symbol joined with its extra bits), ready to put.
struct Len_Code {
    uint32_t bits = 0;
    uint8_t n = 0;
};

static constexpr std::array<Len_Code, 259> LEN_CODES = [] {
    std::array<Len_Code, 259> t{};
    for (int len = 3; len <= 258; len++) {
        int k = 28;
        while (LEN_BASE[k] > len) k--;
        Code c = fixed_code(257 + k);
        uint32_t extra = uint32_t(len - LEN_BASE[k]);
        t[size_t(len)] = {uint32_t(c.bits) | (extra << c.n), uint8_t(c.n + LEN_EXTRA[k])};
    }
    return t;
}();

// Distance code index for distances 1..256 directly, above that by
// (distance - 1) >> 7, the way the extra-bit ranges line up.
static constexpr std::array<uint8_t, 512> DIST_INDEX = [] {
    std::array<uint8_t, 512> t{};
    for (int d = 1; d <= 32768; d++) {
        int k = 29;
        while (DIST_BASE[k] > d) k--;
        if (d <= 256) t[size_t(d - 1)] = uint8_t(k);
        else t[size_t(256 + ((d - 1) >> 7))] = uint8_t(k);
    }
    return t;
}();

struct Bit_Writer {
    uint8_t* out = nullptr;  // next free byte; the caller sized the room
    uint64_t buf = 0;
    int count = 0;
};

// Adds the low n bits of value (n at most 32); whole 32-bit words go out
// as soon as they are complete.
static inline void zlib_compress_put(Bit_Writer& w, uint32_t value, int n) {
    w.buf |= uint64_t(value) << w.count;
    w.count += n;
    if (w.count >= 32) {
        uint32_t word = uint32_t(w.buf);
        le_store(w.out, word, 4);
        w.out += 4;
        w.buf >>= 32;
        w.count -= 32;
    }
}

static inline void zlib_compress_lit(Bit_Writer& w, int symbol) {
    Code c = LIT_CODES[size_t(symbol)];
    zlib_compress_put(w, c.bits, c.n);
}

static inline uint32_t zlib_compress_hash3(const uint8_t* d, size_t pos) {
    uint32_t v = (uint32_t(d[pos]) << 10) ^ (uint32_t(d[pos + 1]) << 5) ^ uint32_t(d[pos + 2]);
    return (v * 0x9E3779B1u) >> 17;
}

// Number of equal bytes at a and b, at most max.
static inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t k = 0;
    while (k + 8 <= max) {
        uint64_t x, y;
        memcpy(&x, a + k, 8);
        memcpy(&y, b + k, 8);
        if (x != y) return k + size_t(__builtin_ctzll(x ^ y) >> 3);
        k += 8;
    }
    while (k < max && a[k] == b[k]) k++;
    return k;
}

void zlib_compress(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
    constexpr int64_t WINDOW = 32767;  // farthest distance matched
    constexpr int CHAIN = 64;          // candidates examined per position
    constexpr size_t MAX_MATCH = 258;
    const uint8_t* d = data.data();
    const size_t n = data.size();

    // Worst case: every byte a 9-bit literal, plus header, block bits,
    // end of block, Adler-32 and the 4 bytes a flush may write at once.
    size_t start = out.size();
    out.resize(start + n + n / 8 + 32);
    out[start] = 0x78;
    out[start + 1] = 0x01;
    Bit_Writer w;
    w.out = out.data() + start + 2;
    zlib_compress_put(w, 3, 3);  // final block, fixed Huffman codes

    std::vector<int32_t> head(32768, -1);
    std::vector<int32_t> prev(32768, -1);
    auto insert = [&](size_t p, uint32_t h) {
        prev[p & 32767] = head[h];
        head[h] = int32_t(p);
    };

    size_t i = 0;
    while (i < n) {
        if (i + 2 >= n) {
            zlib_compress_lit(w, d[i]);
            i++;
            continue;
        }
        uint32_t h = zlib_compress_hash3(d, i);
        size_t max = n - i < MAX_MATCH ? n - i : MAX_MATCH;
        size_t best = 0;
        int64_t best_dist = 0;
        int64_t c = head[h];
        int examined = 0;
        while (c >= 0 && int64_t(i) - c <= WINDOW && examined < CHAIN) {
            examined++;
            // A candidate can only beat the best if it matches one byte
            // further; once the best reaches the end of the data none can.
            if (best == 0 || (best < max && d[size_t(c) + best] == d[i + best])) {
                size_t len = match_length(d + c, d + i, max);
                if (len > best) {
                    best = len;
                    best_dist = int64_t(i) - c;
                    if (best >= MAX_MATCH) break;
                }
            }
            int64_t next = prev[size_t(c) & 32767];
            if (next < 0 || next >= c) break;
            c = next;
        }
        if (best < 3) {
            zlib_compress_lit(w, d[i]);
            insert(i, h);
            i++;
            continue;
        }
        Len_Code lc = LEN_CODES[best];
        zlib_compress_put(w, lc.bits, lc.n);
        size_t di = best_dist <= 256 ? size_t(best_dist - 1) : size_t(256 + ((best_dist - 1) >> 7));
        int k = DIST_INDEX[di];
        uint32_t dcode = reverse_bits(uint32_t(k), 5);
        zlib_compress_put(w, dcode | (uint32_t(best_dist - DIST_BASE[k]) << 5), 5 + DIST_EXTRA[k]);
        insert(i, h);
        for (size_t p = i + 1; p < i + best && p + 2 < n; p++) insert(p, zlib_compress_hash3(d, p));
        i += best;
    }
    zlib_compress_put(w, 0, 7);  // end of block
    while (w.count > 0) {
        *w.out++ = uint8_t(w.buf);
        w.buf >>= 8;
        w.count = w.count > 8 ? w.count - 8 : 0;
    }
    uint32_t a = uint32_t(adler32_z(1, d, n));
    uint8_t trailer[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    memcpy(w.out, trailer, 4);
    w.out += 4;
    out.resize(size_t(w.out - out.data()));
}

}  // namespace launcher
