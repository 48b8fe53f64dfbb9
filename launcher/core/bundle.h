#pragma once
// The source bundle: the port's sources, libraries and tools, compiled into
// the launcher as one read-only byte array ("KXBUNDL2": a header, a table of
// LZMA blocks, a table of entries, then the packed blocks). bundle_open reads
// its index once at start-up, before any other thread exists; afterwards the
// index and the bytes are read-only and read from any thread without a lock.
// Blocks are decoded on demand (launcher/lzma) and never cached. Nothing here
// writes the bundle.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Task;

struct Bundle_Block {
    uint64_t raw = 0;     // decoded size in bytes
    uint64_t packed = 0;  // size of the packed stream
    uint64_t offset = 0;  // of the packed stream from the start of the bundle
};

struct Bundle_Entry {
    std::string_view name;  // relative path with "/"; a view into the bundle's bytes
    uint32_t flags = 0;     // bit 0: executable
    uint32_t block = 0;     // index into bundle_blocks
    int64_t offset = 0;     // of the file inside the decoded block
    int64_t size = 0;       // bytes
};

inline constexpr uint32_t BUNDLE_EXECUTABLE = 1;

// Filled by bundle_open (or bundle_load), read-only afterwards. Every entry
// lies inside its block, and every block's packed range inside the bundle.
extern std::vector<Bundle_Block> bundle_blocks;   // in block order
extern std::vector<Bundle_Entry> bundle_entries;  // in bundle order

// The bundle compiled into this program; empty when none was linked in.
std::span<const uint8_t> bundle_embedded();

// Start-up, main thread: bundle_load of the embedded bundle. False when it
// is missing or damaged; the caller then ends the program.
[[nodiscard]] bool bundle_open();

// Reads the index of the given bundle into bundle_blocks and bundle_entries
// (replacing what they held); the bytes must stay valid while the bundle is
// in use. False, leaving both empty, when the bundle is damaged: too short
// for its header, block table or an entry record, another magic, a block
// whose packed range lies outside the bundle, an entry whose block index is
// the block count or more, an offset or size of 2^63 or more, or an entry
// reaching past its block's decoded size. Nothing is read past the end.
// Main thread, before any task runs (tests load their own bundles with it).
[[nodiscard]] bool bundle_load(std::span<const uint8_t> bytes);

struct Free_Bytes {
    void operator()(uint8_t* p) const { free(p); }
};

struct Block_Data {
    std::unique_ptr<uint8_t[], Free_Bytes> bytes;  // `size` bytes; null on failure
    size_t size = 0;
    bool ok = false;
};

// Decodes one whole block on the general heap; the caller owns the result.
// {null, 0, false} when the index is not below the block count, the memory
// cannot be had, or the block does not decode. Any thread.
[[nodiscard]] Block_Data block_read(uint32_t index);

struct Bundle_File {
    std::string bytes;
    bool ok = false;
};

// One file of the bundle by its exact, case-sensitive name (the first entry
// of that name). {"", false} when no entry has the name or its block does not
// decode. Decodes the whole block on every call. Any thread.
[[nodiscard]] Bundle_File bundle_read(std::string_view name);

// Task thread. Writes every file whose name begins with one of the prefixes
// to dest/name, on one worker per logical CPU (blocks largest first, each
// block decoded once), skipping files whose bytes are already equal (their
// modification times stay). Executable entries that are written get mode
// 0755. Status: "Unpacking the sources: %d of %d" with progress up to 0.1.
// Returns how many files were written, or -1 after a failure, when the log
// holds "Could not unpack %s into %s" (the last failing name, dest). A name
// that would lead outside dest (absolute, a ".." part, a NUL byte) counts as
// a failure and is never written. After a cancel: the number written so far.
int64_t bundle_extract(Task& t, std::string_view dest, std::span<const std::string_view> prefixes);

// Task thread. Deletes every file under root/prefix (each prefix in order)
// whose path relative to root is not an entry name, and returns how many it
// deleted. A file that cannot be deleted is logged ("Could not delete the old
// source %s") and not counted. Folders stay, even when emptied; a symbolic
// link is never followed (a link that no entry names is deleted itself).
int64_t bundle_prune(Task& t, std::string_view root, std::span<const std::string_view> prefixes);

// The record of a complete unpack: what dest holds of the bundle's files
// under the prefixes. One line for the bundle (its hash), one per prefix,
// then one per selected entry with the inode, size, modification and change
// times of dest/name (the change time cannot be set back, so a file written
// since never matches). Empty when a selected file is missing or is not of
// its entry's size. The build keeps it, written whole, in the data folder's
// SOURCES_RECORD after each complete unpack into data_path("src"), and skips
// the next unpack while the record still matches. Task thread.
std::string bundle_unpacked_state(std::string_view dest, std::span<const std::string_view> prefixes);

// The record file of the build's sources, in the data folder.
inline constexpr std::string_view SOURCES_RECORD = "sources.unpacked";

// bundle_read, but from data_path("src") without decoding a block when
// SOURCES_RECORD was made from this bundle and names the unpacked copy of
// `name` as it still is. Any thread.
[[nodiscard]] Bundle_File bundle_read_unpacked(std::string_view name);

} // namespace launcher
