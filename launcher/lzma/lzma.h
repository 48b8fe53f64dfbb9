#pragma once
// LZMA decoder: one LZMA-alone stream (13-byte header, then the raw
// range-coder data) whose exact decoded size the caller knows. Data in, data
// out: no files, no globals, nothing shared, safe on any thread.
//
// Two ways out: decode fills one buffer of the whole decoded size (that
// buffer is the dictionary, so nothing is copied out); decode_to and
// decode_from go through a window of the stream's dictionary size and hand
// each filled stretch of it to a sink, so a stream of any size takes no more
// memory than its dictionary. Users: the bundle's block reader and unpack
// (launcher/core/bundle.cpp).
#include <cstddef>
#include <cstdint>
#include <span>

namespace lzma {

// Checks the header and decodes the raw data after it into dst. False when
// src is shorter than 13 bytes, the properties byte is above 224, the
// decoded-size field is neither all ones nor dst.size(), or decode_raw fails.
// The dictionary-size field is not read: dst holds every byte anyway.
[[nodiscard]] bool decode(std::span<const uint8_t> src, std::span<uint8_t> dst);

// Decodes raw range-coder data with the literal context bits lc (0..8), the
// literal position bits lp (0..4) and the position bits pb (0..4). True only
// when dst was filled exactly and no fault occurred: input that ran short,
// a first coder byte other than 0, a distance before the first byte, a match
// longer than the room left, an end marker before dst is full. Bytes after
// the point where dst is full are never read. On false, dst holds garbage.
[[nodiscard]] bool decode_raw(int lc, int lp, int pb, std::span<const uint8_t> src, std::span<uint8_t> dst);

// Where a windowed decode puts its bytes: put is called with each stretch of
// the window once it is full, and with the last stretch at the end, in
// stream order and never with bytes the decoder may still change. Returning
// false stops the decode, which then fails.
struct Sink {
    bool (*put)(void* ctx, const uint8_t* bytes, size_t n) = nullptr;
    void* ctx = nullptr;
};

// Where decode_from reads its stream: get fills up to cap bytes of buf and
// returns how many; 0 means the stream has ended (a read error too: the
// caller keeps its own reason).
struct Source {
    size_t (*get)(void* ctx, uint8_t* buf, size_t cap) = nullptr;
    void* ctx = nullptr;
};

// The bytes of window a stream needs to decode `size` bytes: its header's
// dictionary size, at least 4 KiB, rounded up to a multiple of 4 KiB, plus
// 4 KiB that lets match copies run over, and no more than `size`. 0 when the
// header is shorter than 13 bytes. A stream that reaches further back than
// its dictionary (so rounded) fails, as it does in xz.
[[nodiscard]] uint64_t window_size(std::span<const uint8_t> header, uint64_t size);

// Decodes the whole stream src (header included) to exactly `size` bytes
// through `window`, which must hold at least window_size(src, size) bytes
// (its contents are overwritten), handing them to sink. The header rules of
// decode apply, with `size` in place of dst.size(). False on any fault, a
// window that is too small, or a sink that says stop; the sink may by then
// have been given bytes.
[[nodiscard]] bool decode_to(std::span<const uint8_t> src, uint64_t size, std::span<uint8_t> window, Sink sink);

// decode_to, reading the stream from source as it goes (the first 13 bytes
// must come before anything is decoded; the window is allocated here).
[[nodiscard]] bool decode_from(Source source, uint64_t size, Sink sink);

}  // namespace lzma
