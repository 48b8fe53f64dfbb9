#pragma once
// Small helpers shared by the archive tests: whole files as strings, and
// the folder of the helper scripts they run with Python.
#include "shared/zo_system/base/file.h"
#include "tests/support/support.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::string slurp(const std::string& path) { return test_read(path, true); }

inline void spit(const std::string& path, const void* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (n) fwrite(data, 1, n, f);
    fclose(f);
}
inline void spit(const std::string& path, const std::string& s) { spit(path, s.data(), s.size()); }
inline void spit(const std::string& path, const std::vector<uint8_t>& v) { spit(path, v.data(), v.size()); }

// Debian's own Python, which has zlib and zipfile whatever else is on PATH.
inline std::string python() { return "/usr/bin/python3"; }

// Deterministic bytes that do not compress.
inline std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = char(x >> 24);
    }
    return s;
}
