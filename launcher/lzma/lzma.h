#pragma once
// LZMA decoder: one LZMA-alone stream (13-byte header, then the raw
// range-coder data) into a buffer whose exact decoded size the caller knows.
// Data in, data out: no files, no globals, nothing shared, safe on any
// thread. The output buffer is the dictionary, so nothing is copied out.
// Only user: the bundle's block reader (launcher/core/bundle.cpp).
#include <cstdint>
#include <span>

namespace lzma {

// Checks the header and decodes the raw data after it into dst. False when
// src is shorter than 13 bytes, the properties byte is above 224, the
// decoded-size field is neither all ones nor dst.size(), or decode_raw fails.
// The dictionary-size field is not read.
[[nodiscard]] bool decode(std::span<const uint8_t> src, std::span<uint8_t> dst);

// Decodes raw range-coder data with the literal context bits lc (0..8), the
// literal position bits lp (0..4) and the position bits pb (0..4). True only
// when dst was filled exactly and no fault occurred: input that ran short,
// a first coder byte other than 0, a distance before the first byte, a match
// longer than the room left, an end marker before dst is full. Bytes after
// the point where dst is full are never read. On false, dst holds garbage.
[[nodiscard]] bool decode_raw(int lc, int lp, int pb, std::span<const uint8_t> src,
                              std::span<uint8_t> dst);

} // namespace lzma
