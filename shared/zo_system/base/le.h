#pragma once
// Little-endian integers in byte buffers, for the file formats the launcher
// reads and writes (ZIP, APK signing blocks, squashfs, PE headers, the
// bundle index), and the big-endian ones of a few others (RAR5's and LZMA's
// bit streams, the game's tables, icon files). Callers check that the bytes lie inside their buffer; these
// helpers do no bounds checks. Any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The n (1 to 8) bytes at p as an unsigned number, least significant first.
inline uint64_t le_load(const void* p, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[i];
    return v;
}

// Writes the low n (1 to 8) bytes of v at p, least significant first.
inline void le_store(void* p, uint64_t v, int n) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; i++) b[i] = uint8_t(v >> (8 * i));
}

// Appends the low n bytes of v to a byte string or vector.
inline void le_append(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(char(v >> (8 * i)));
}
inline void le_append(std::vector<uint8_t>& out, uint64_t v, int n) {
    for (int i = 0; i < n; i++) out.push_back(uint8_t(v >> (8 * i)));
}

// The same, most significant byte first.
inline uint64_t be_load(const void* p, int n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[i];
    return v;
}
inline void be_store(void* p, uint64_t v, int n) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; i++) b[i] = uint8_t(v >> (8 * (n - 1 - i)));
}
inline void be_append(std::string& out, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) out.push_back(char(v >> (8 * i)));
}

// Reads at position pos of a buffer.
inline uint16_t le16(std::span<const uint8_t> buf, size_t pos) { return uint16_t(le_load(buf.data() + pos, 2)); }
inline uint32_t le32(std::span<const uint8_t> buf, size_t pos) { return uint32_t(le_load(buf.data() + pos, 4)); }
inline uint64_t le64(std::span<const uint8_t> buf, size_t pos) { return le_load(buf.data() + pos, 8); }
