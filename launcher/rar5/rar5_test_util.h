#pragma once
// A small RAR5 writer for tests and benchmarks: headers with their CRC-32,
// and stored (method 0) file entries. It writes only what the reader's
// tests need; bsdtar reads what it makes.
#include "launcher/rar5/rar5.h"
#include "shared/zo_system/base/le.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <zlib.h>

namespace rar5_test {

inline std::string vint_bytes(uint64_t v) {
    std::string s;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        s += char(v ? b | 0x80 : b);
    } while (v);
    return s;
}

// One header: CRC-32, size, body.
inline std::string header(const std::string& body) {
    std::string size = vint_bytes(body.size());
    uint32_t c = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(size.data()), uInt(size.size())));
    c = uint32_t(crc32(c, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::string h;
    le_append(h, c, 4);
    return h + size + body;
}

// The signature and a main header without flags.
inline std::string archive_start() {
    return std::string(reinterpret_cast<const char*>(rar5::SIGNATURE), 8) +
           header(vint_bytes(1) + vint_bytes(0) + vint_bytes(0));
}

inline std::string archive_end() { return header(vint_bytes(5) + vint_bytes(0) + vint_bytes(0)); }

// The header of a file whose data area of `packed` bytes follows; the
// CRC-32 of the unpacked data is stored when crc is given. comp is the
// compression information: method in bits 7-9, dictionary in bits 10-13.
inline std::string entry_header(std::string_view name, uint64_t unpacked, uint64_t packed, const uint32_t* crc,
                                uint64_t comp) {
    std::string b = vint_bytes(2) + vint_bytes(0x2) + vint_bytes(packed);       // type, data area, its size
    b += vint_bytes(crc ? 0x4 : 0) + vint_bytes(unpacked) + vint_bytes(0x1A4);  // file flags, size, attributes
    if (crc) le_append(b, *crc, 4);
    b += vint_bytes(comp) + vint_bytes(1);  // Unix
    b += vint_bytes(name.size()) + std::string(name);
    return header(b);
}

inline std::string stored_header(std::string_view name, uint64_t unpacked, uint64_t packed, const uint32_t* crc) {
    return entry_header(name, unpacked, packed, crc, 0);
}

// A whole stored entry with its CRC-32.
inline std::string stored_entry(std::string_view name, std::string_view data) {
    uint32_t crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return stored_header(name, data.size(), data.size(), &crc) + std::string(data);
}

}  // namespace rar5_test
