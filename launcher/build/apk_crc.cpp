#include "launcher/build/apk_crc.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace launcher {

namespace {

#if defined(__x86_64__)
#define VRNT_CLMUL __attribute__((target("pclmul,sse4.1")))
#define VRNT_CLMUL_512 __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

// The constants are powers of x modulo the ZIP polynomial, bit-reflected,
// for moving a 128-bit lane forward by a distance: (x^(d-32), x^(d+32)) in
// the high and low half for d bits.

VRNT_CLMUL inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x moved forward by the distance that k stands for, plus `next`.
VRNT_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC-32 register (not inverted) of the folded remainder x0 followed by
// the 16-byte blocks of p (n a multiple of 16): the blocks folded in, then
// 128 bits reduced to 64, to 32, then the remainder (Barrett).
VRNT_CLMUL uint32_t crc32_reduce(__m128i x0, const uint8_t* p, size_t n) {
    const __m128i k_16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // 128 bits
    for (; n >= 16; p += 16, n -= 16) x0 = fold16(x0, k_16, load16(p));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(x0, k_16, 0x10), _mm_srli_si128(x0, 8));
    const __m128i k_32 = _mm_set_epi64x(0, 0x163cd6124);
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k_32, 0x00), _mm_srli_si128(x0, 4));
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // the quotient's constant, the polynomial
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10), mask32);
    t = _mm_xor_si128(_mm_clmulepi64_si128(t, poly, 0x00), x0);
    return uint32_t(_mm_extract_epi32(t, 1));
}

// The CRC-32 register after the 16-byte blocks of p, n a multiple of 16 and
// at least 64: four 128-bit lanes folded forward 64 bytes at a time, then
// folded into one.
VRNT_CLMUL uint32_t crc32_folded(uint32_t reg, const uint8_t* p, size_t n) {
    __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(reg))), x1 = load16(p + 16), x2 = load16(p + 32),
            x3 = load16(p + 48);
    p += 64;
    n -= 64;
    const __m128i k_64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // 512 bits
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold16(x0, k_64, load16(p));
        x1 = fold16(x1, k_64, load16(p + 16));
        x2 = fold16(x2, k_64, load16(p + 32));
        x3 = fold16(x3, k_64, load16(p + 48));
    }
    const __m128i k_16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    return crc32_reduce(fold16(fold16(fold16(x0, k_16, x1), k_16, x2), k_16, x3), p, n);
}

VRNT_CLMUL_512 inline __m512i load64(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Four lanes of x moved forward by the distance of k, plus `next`.
VRNT_CLMUL_512 inline __m512i fold64(__m512i x, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);  // a ^ b ^ c
}

// Lane i of z (the masked form: GCC 12 warns of the plain one's
// undefined filler).
#define lane(z, i) _mm512_maskz_extracti32x4_epi32(0xF, z, i)

// crc32_folded with n at least 256: four 512-bit registers (sixteen lanes)
// folded forward 256 bytes at a time, into one register, then its four
// lanes into one.
VRNT_CLMUL_512 uint32_t crc32_folded_512(uint32_t reg, const uint8_t* p, size_t n) {
    __m512i z0 = _mm512_xor_si512(load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg)))), z1 = load64(p + 64),
            z2 = load64(p + 128), z3 = load64(p + 192);
    p += 256;
    n -= 256;
    const __m512i k_256 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a,
                                           0x1322d1430, 0x11542778a);  // 2048 bits
    for (; n >= 256; p += 256, n -= 256) {
        z0 = fold64(z0, k_256, load64(p));
        z1 = fold64(z1, k_256, load64(p + 64));
        z2 = fold64(z2, k_256, load64(p + 128));
        z3 = fold64(z3, k_256, load64(p + 192));
    }
    const __m512i k_64 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4,
                                          0x1c6e41596, 0x154442bd4);  // 512 bits
    z0 = fold64(fold64(fold64(z0, k_64, z1), k_64, z2), k_64, z3);
    for (; n >= 64; p += 64, n -= 64) z0 = fold64(z0, k_64, load64(p));
    const __m128i k_16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x0 = fold16(lane(z0, 0), k_16, lane(z0, 1));
    x0 = fold16(fold16(x0, k_16, lane(z0, 2)), k_16, lane(z0, 3));
    // The upper halves of the vector registers are cleared before any
    // SSE code runs again: left set, every SSE instruction after (the
    // reduction here, the SHA-256 of the same bytes, the C library's)
    // waits on them, which halves the speed of the hashing after a CRC.
    // The compiler leaves this out when the reduction is a jump at the end.
    _mm256_zeroupper();
    return crc32_reduce(x0, p, n);
}

struct Crc_Ways {
    Crc_Way ways[3] = {Crc_Way::Table};
    size_t n = 1;
    Crc_Ways() {
        if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return;
        ways[n++] = Crc_Way::Clmul;
        if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")) ways[n++] = Crc_Way::Clmul_512;
    }
};
#else
struct Crc_Ways {
    Crc_Way ways[1] = {Crc_Way::Table};
    size_t n = 1;
};
#endif

const Crc_Ways& ways() {
    static const Crc_Ways w;
    return w;
}

}  // namespace

std::span<const Crc_Way> crc_ways() { return std::span<const Crc_Way>(ways().ways, ways().n); }

uint32_t apk_crc32_by(Crc_Way way, const char* data, size_t n) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    // The 16-byte blocks are folded, the bytes after them go through zlib.
    size_t body = n & ~size_t(15);
    uint32_t reg = 0;
    if (way == Crc_Way::Clmul_512 && body >= 256) reg = crc32_folded_512(0xFFFFFFFFu, p, body);
    else if (way != Crc_Way::Table && body >= 64) reg = crc32_folded(0xFFFFFFFFu, p, body);
    else body = 0;
    if (body > 0) return uint32_t(crc32_z(~reg & 0xFFFFFFFFu, p + body, n - body));
#else
    (void)way;
#endif
    return uint32_t(crc32_z(0, p, n));
}

uint32_t apk_crc32(const char* data, size_t n) { return apk_crc32_by(crc_ways().back(), data, n); }

}  // namespace launcher
