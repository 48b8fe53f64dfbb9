#pragma once
// The zlib stream compressor: one complete zlib stream (RFC 1950) holding a
// single final DEFLATE block with the fixed Huffman codes (RFC 1951), found
// by greedy matching over hash chains. Small and fast rather than tight; any
// zlib inflater reads its output. Callers: the game file-list writer
// (launcher/mods/game_archives.cpp) and the mods overlay.
// Data in, data out: no globals, safe on any thread.
#include <cstdint>
#include <span>
#include <vector>

namespace launcher {

// Appends a zlib stream of data to out (which may already hold bytes): the
// header 78 01, the block, and the Adler-32 of data, big-endian. Cannot fail.
void zlib_compress(std::vector<uint8_t>& out, std::span<const uint8_t> data);

}  // namespace launcher
