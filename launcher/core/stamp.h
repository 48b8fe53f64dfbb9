#pragma once
// Build identity: which embedded source bundle and which Build Options the
// built game in data_path("game") was made from, recorded in the text file
// "Corvanthile.build-id" beside it:
//   line 1  the bundle hash, 16 lower-case hexadecimal digits
//   line 2  the Build Options signature (opts_sig) at the time of the build
//   line 3  "dlss 0"
// A game built from another bundle is stale: it does not count as built.
// Only the build for this computer writes the file (task thread); the
// screens and task bodies read it through the cache of build_stale.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// The bundle hash of the embedded bundle; 0 until first needed (the hash
// itself is never 0).
extern std::atomic<uint64_t> bundle_hash;
// Cached answer of build_stale: -1 not known, 0 fresh, 1 stale.
extern std::atomic<int64_t> stale_known;
// Line 2 of the build-id at the last refresh; empty when the file has fewer
// than two lines. Guarded by stamp_mutex (taken alone, never with another).
extern std::string built_opts;
extern std::mutex stamp_mutex;

// Four interleaved FNV-1a 64 lanes (byte i to lane i mod 4, lane k seeded
// with the offset basis XOR k), combined as lane0 ^ rotl(lane1,1) ^
// rotl(lane2,2) ^ rotl(lane3,3) ^ length; 0 becomes 1 (lanes_hash,
// shared/zo_system/base/lanes_hash.h, which the bundle's packer uses too).
// Any thread.
uint64_t bundle_hash_of(std::span<const uint8_t> bytes);
// bundle_hash: the value built into the launcher with its bundle, or
// computed over the embedded bundle on first need.
uint64_t bundle_hash_get();

// The text of the build-id for the current bundle and options.
std::string build_id_text();
// Writes out_dir/Corvanthile.build-id (through a temporary file renamed over
// it, so a reader never sees it half written) and invalidates the cache
// whether or not that worked. False when the file was not written.
bool build_stamp(std::string_view out_dir);
// True when data_path("game")/Corvanthile.build-id is missing, unreadable or
// names another bundle. Reads the file only after an invalidation (start of
// the run, build_stamp, Clear Cache) and refreshes built_opts when it does.
// Never fails; does not look at the program itself.
bool build_stale();
// Forgets the cached answer, so the next build_stale reads the file again.
void build_stale_invalidate();
// Whether the built program exists, is not stale, and was built with other
// Build Options than the current ones. False when line 2 is missing.
bool opts_stale();

}  // namespace launcher
