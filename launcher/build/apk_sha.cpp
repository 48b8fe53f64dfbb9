#include "launcher/build/apk_sha.h"

#include "launcher/core/crypto_lib.h"
#include "shared/zo_system/base/le.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace launcher {

namespace {

// The bytes that come before a chunk in its digest: 0xA5, then its length.
void chunk_head(uint8_t head[5], size_t n) {
    head[0] = 0xA5;
    le_store(head + 1, uint32_t(n), 4);
}

#if defined(__x86_64__)
#define VRNT_SHA __attribute__((target("sha,sse4.1,ssse3")))

// The round constants of SHA-256.
alignas(16) const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state of one SHA-256 as the SHA instructions keep it: the words
// A, B, E, F in one register and C, D, G, H in the other.
struct Ni_State {
    __m128i abef, cdgh;
};

VRNT_SHA Ni_State ni_start() {
    alignas(16) static const uint32_t H[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    __m128i dcba = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(H)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(H + 4)), 0x1B);
    return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

// The 32-byte digest of a final state, big-endian words A to H.
VRNT_SHA void ni_end(Ni_State s, uint8_t out[32]) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_blend_epi16(feba, dchg, 0xF0), swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(_mm_alignr_epi8(dchg, feba, 8), swap));
}

// The next message words of one stream: w holds the last sixteen, four to
// a register, the oldest at g % 4.
VRNT_SHA inline __m128i ni_schedule(const __m128i w[4], int g) {
    __m128i last = w[(g + 3) & 3];
    __m128i sum =
        _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]), _mm_alignr_epi8(last, w[(g + 2) & 3], 4));
    return _mm_sha256msg2_epu32(sum, last);
}

// n 64-byte blocks of each of S streams (one or two) into their states,
// the streams' rounds side by side: each round waits on the one before it
// of its own stream only, so the core works on the other stream meanwhile.
template <size_t S>
VRNT_SHA void ni_blocks(Ni_State (&st)[S], const uint8_t* (&in)[S], size_t n) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i s0[S], s1[S];
#pragma GCC unroll 2
    for (size_t j = 0; j < S; j++) s0[j] = st[j].abef, s1[j] = st[j].cdgh;
    for (; n > 0; n--) {
        __m128i s0_in[S], s1_in[S], w[S][4];
#pragma GCC unroll 2
        for (size_t j = 0; j < S; j++) s0_in[j] = s0[j], s1_in[j] = s1[j];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * g));
#pragma GCC unroll 2
            for (size_t j = 0; j < S; j++) {
                __m128i x =
                    g < 4 ? _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[j] + 16 * g)), swap)
                          : ni_schedule(w[j], g);
                w[j][g & 3] = x;
                const __m128i kx = _mm_add_epi32(x, k);
                s1[j] = _mm_sha256rnds2_epu32(s1[j], s0[j], kx);
                s0[j] = _mm_sha256rnds2_epu32(s0[j], s1[j], _mm_shuffle_epi32(kx, 0x0E));
            }
        }
#pragma GCC unroll 2
        for (size_t j = 0; j < S; j++) {
            s0[j] = _mm_add_epi32(s0[j], s0_in[j]);
            s1[j] = _mm_add_epi32(s1[j], s1_in[j]);
            in[j] += 64;
        }
    }
#pragma GCC unroll 2
    for (size_t j = 0; j < S; j++) st[j] = {s0[j], s1[j]};
}

// The digests of S chunks of n bytes each: the first block holds the 5
// bytes before the chunk and its first 59, the blocks after it come
// straight from the chunks, the last one or two (the rest and the padding)
// are put together here.
template <size_t S>
VRNT_SHA void ni_chunks(const uint8_t* const (&chunk)[S], size_t n, uint8_t* const (&out)[S]) {
    Ni_State st[S];
    uint8_t t[S][128];
    const uint8_t* at[S];
    size_t have = 5;  // bytes in each t
    const size_t head = n < 59 ? n : 59;
    for (size_t j = 0; j < S; j++) {
        st[j] = ni_start();
        chunk_head(t[j], n);
        std::memcpy(t[j] + 5, chunk[j], head);
        at[j] = t[j];
    }
    have += head;
    if (have == 64) {
        ni_blocks(st, at, 1);
        const size_t blocks = (n - head) / 64, done = head + blocks * 64;
        for (size_t j = 0; j < S; j++) at[j] = chunk[j] + head;
        ni_blocks(st, at, blocks);
        have = n - done;
        for (size_t j = 0; j < S; j++) std::memcpy(t[j], chunk[j] + done, have);
    }
    // The padding: 0x80, zeros, the message's length in bits (big-endian).
    const size_t blocks = have + 9 <= 64 ? 1 : 2;
    const uint64_t bits = (uint64_t(n) + 5) * 8;
    for (size_t j = 0; j < S; j++) {
        std::memset(t[j] + have, 0, blocks * 64 - have);
        t[j][have] = 0x80;
        for (size_t i = 0; i < 8; i++) t[j][blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
        at[j] = t[j];
    }
    ni_blocks(st, at, blocks);
    for (size_t j = 0; j < S; j++) ni_end(st[j], out[j]);
}

struct Sha_Ways {
    Sha_Way ways[2] = {Sha_Way::Library};
    size_t n = 1;
    Sha_Ways() {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1") ||
            !__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_SHA))
            return;
        ways[n++] = Sha_Way::Ni_Pair;
    }
};
#else
struct Sha_Ways {
    Sha_Way ways[1] = {Sha_Way::Library};
    size_t n = 1;
};
#endif

const Sha_Ways& ways() {
    static const Sha_Ways w;
    return w;
}

}  // namespace

std::span<const Sha_Way> sha_ways() { return std::span<const Sha_Way>(ways().ways, ways().n); }

namespace {

// One chunk's digest by the library.
bool library_digest(std::string_view chunk, uint8_t out[32]) {
    const Crypto_Lib* c = crypto_lib();
    if (!c) return false;
    uint8_t head[5];
    chunk_head(head, chunk.size());
    EVP_MD_CTX* md = c->EVP_MD_CTX_new();
    unsigned int n = 0;
    bool ok = md && c->EVP_DigestInit_ex(md, c->EVP_sha256(), nullptr) && c->EVP_DigestUpdate(md, head, sizeof head) &&
              c->EVP_DigestUpdate(md, chunk.data(), chunk.size()) && c->EVP_DigestFinal_ex(md, out, &n) && n == 32;
    c->EVP_MD_CTX_free(md);
    return ok;
}

bool chunk_digest_by(Sha_Way way, std::string_view chunk, uint8_t out[32]) {
#if defined(__x86_64__)
    if (way == Sha_Way::Ni_Pair) {
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(chunk.data())};
        uint8_t* const to[1] = {out};
        ni_chunks<1>(in, chunk.size(), to);
        return true;
    }
#endif
    return library_digest(chunk, out);
}

}  // namespace

bool apk_chunk_digest(std::string_view chunk, uint8_t out[32]) {
    return chunk_digest_by(sha_ways().back(), chunk, out);
}

bool apk_chunk_digest_pair_by(Sha_Way way, std::string_view a, std::string_view b, uint8_t out_a[32],
                              uint8_t out_b[32]) {
#if defined(__x86_64__)
    if (way == Sha_Way::Ni_Pair && a.size() == b.size()) {
        const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data())};
        uint8_t* const to[2] = {out_a, out_b};
        ni_chunks<2>(in, a.size(), to);
        return true;
    }
#endif
    return chunk_digest_by(way, a, out_a) && chunk_digest_by(way, b, out_b);
}

bool apk_chunk_digest_pair(std::string_view a, std::string_view b, uint8_t out_a[32], uint8_t out_b[32]) {
    return apk_chunk_digest_pair_by(sha_ways().back(), a, b, out_a, out_b);
}

}  // namespace launcher
