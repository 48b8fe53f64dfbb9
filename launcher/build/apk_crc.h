#pragma once
// CRC-32 of the APK writer's pieces (the ZIP polynomial: zlib's crc32 with
// start value 0), by carry-less multiplication where the processor has it:
// 512 bits at a time (VPCLMULQDQ with AVX-512), 128 bits at a time
// (PCLMULQDQ), else zlib's tables. The way is chosen once from what the
// processor reports. Any thread; no state of its own.
#include <cstddef>
#include <cstdint>
#include <span>

namespace launcher {

// How a CRC-32 is taken.
enum class Crc_Way : uint8_t {
    Table,      // zlib
    Clmul,      // 128-bit carry-less multiplication
    Clmul_512,  // 512-bit carry-less multiplication
};

// The ways this processor can take, Table first and the fastest last.
std::span<const Crc_Way> crc_ways();

// The CRC-32 of n bytes, taken the fastest way this processor has.
uint32_t apk_crc32(const char* data, size_t n);

// The same taken `way`, which must be one of crc_ways(): tests compare them.
uint32_t apk_crc32_by(Crc_Way way, const char* data, size_t n);

}  // namespace launcher
