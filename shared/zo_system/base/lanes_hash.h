#pragma once
// The launcher's 64-bit content hash: four interleaved FNV-1a 64 lanes (byte
// i goes to lane i mod 4, lane k starts at the offset basis XOR k), combined
// as lane0 ^ rotl(lane1,1) ^ rotl(lane2,2) ^ rotl(lane3,3) ^ length, 0 read
// as 1. The lanes do not depend on each other, so their multiplies overlap:
// a few GB/s. Not a cryptographic hash: it tells files and bundles apart,
// it does not stand up to someone making a collision on purpose.
//
// Fed in pieces of any size, it gives the same value as fed at once. Any
// thread; no globals.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

struct Lanes_Hash {
    static constexpr uint64_t BASIS = 0xcbf29ce484222325ull;
    static constexpr uint64_t PRIME = 0x100000001b3ull;
    uint64_t lane[4] = {BASIS ^ 0, BASIS ^ 1, BASIS ^ 2, BASIS ^ 3};
    uint64_t length = 0;

    void add(const uint8_t* p, size_t n) {
        size_t i = 0;
        // Up to the next byte that belongs to lane 0.
        for (; i < n && (length + i) % 4 != 0; i++) {
            uint64_t& l = lane[(length + i) % 4];
            l = (l ^ p[i]) * PRIME;
        }
        uint64_t l0 = lane[0], l1 = lane[1], l2 = lane[2], l3 = lane[3];
        for (; i + 4 <= n; i += 4) {
            l0 = (l0 ^ p[i + 0]) * PRIME;
            l1 = (l1 ^ p[i + 1]) * PRIME;
            l2 = (l2 ^ p[i + 2]) * PRIME;
            l3 = (l3 ^ p[i + 3]) * PRIME;
        }
        lane[0] = l0, lane[1] = l1, lane[2] = l2, lane[3] = l3;
        for (; i < n; i++) {
            uint64_t& l = lane[(length + i) % 4];
            l = (l ^ p[i]) * PRIME;
        }
        length += n;
    }
    void add(std::span<const uint8_t> b) { add(b.data(), b.size()); }

    uint64_t value() const {
        uint64_t h = lane[0] ^ std::rotl(lane[1], 1) ^ std::rotl(lane[2], 2) ^ std::rotl(lane[3], 3) ^ length;
        return h ? h : 1;
    }
};

inline uint64_t lanes_hash(std::span<const uint8_t> bytes) {
    Lanes_Hash h;
    h.add(bytes);
    return h.value();
}
