#pragma once
// The v2 digests of an APK's chunks: SHA-256 of the byte 0xA5, the chunk's
// length (u32, little-endian) and the chunk. Where the processor has the
// SHA instructions they take every digest, without the library: two chunks
// of one length are hashed at once, their rounds interleaved on one core,
// which takes about two thirds of the time of the two one after the other.
// Elsewhere OpenSSL's SHA-256 takes one chunk at a time (its first use
// loads the library, crypto_lib.h). The way is chosen once from what the
// processor reports. Any thread; no state of its own.
#include <cstdint>
#include <span>
#include <string_view>

namespace launcher {

// How chunk digests are taken.
enum class Sha_Way : uint8_t {
    Library,  // OpenSSL, one chunk at a time
    Ni_Pair,  // the SHA instructions, two chunks of one length at once, else one
};

// The ways this processor can take, Library first and the fastest last.
std::span<const Sha_Way> sha_ways();

// The digest of one chunk (less than 4 GiB) into out. False when OpenSSL
// was needed and failed or could not be loaded.
[[nodiscard]] bool apk_chunk_digest(std::string_view chunk, uint8_t out[32]);

// The digests of two chunks, a's into out_a and b's into out_b: at once
// when they are of one length and the processor allows, else one after
// the other.
[[nodiscard]] bool apk_chunk_digest_pair(std::string_view a, std::string_view b, uint8_t out_a[32], uint8_t out_b[32]);

// The same taken `way`, which must be one of sha_ways(): tests compare them.
[[nodiscard]] bool apk_chunk_digest_pair_by(Sha_Way way, std::string_view a, std::string_view b, uint8_t out_a[32],
                                            uint8_t out_b[32]);

}  // namespace launcher
