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
struct File_Ids;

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
// The bundle hash (launcher/core/stamp.h) of the embedded bundle, computed
// when the launcher was built, so that no start reads the whole bundle for
// it; 0 when the program carries none.
uint64_t bundle_embedded_hash();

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
// decode. Decodes its block up to the file's end, through a window of the
// block's dictionary, on every call. Any thread.
[[nodiscard]] Bundle_File bundle_read(std::string_view name);

// Task thread. Writes every file whose name begins with one of the prefixes
// to dest/name, on one worker per logical CPU (blocks largest first, each
// block decoded once, through a window of its dictionary's size, straight
// into the files), leaving files whose bytes are already equal as they are
// (their modification times stay). Executable entries that are written get
// mode 0755. Status: "Unpacking the sources: %d of %d" with progress up to
// 0.1. Returns how many files were written, or -1 after a failure, when the
// log holds "Could not unpack %s into %s: %s." (the last failing name, dest,
// the reason). A name that would lead outside dest (absolute, a ".." part,
// a NUL byte) counts as a failure and is never written. Every file goes
// through dest's handle (own_dir.h): a link, a FIFO or another file at a
// name is replaced, never written through; a link or a mount on the way,
// or a dest that is a folder of the user's, fails with the refusal's
// sentence. After a cancel: the number written so far.
int64_t bundle_extract(Task& t, std::string_view dest, std::span<const std::string_view> prefixes);

struct Sources_Sync {
    int64_t written = 0;  // files written; -1 after a failure (logged)
    int64_t deleted = 0;  // files of an earlier bundle deleted
};

// Task thread. bundle_extract of the prefixes into dest, but trusting the
// record at record_path of the last complete unpack: a file whose identity
// (file_identity) is the one recorded is not looked at, and one whose identity
// changed but whose bytes still hash to the recorded value is only
// recorded again, so only the blocks holding files that are missing or
// differ are decoded, and only those files are rewritten. With a record of
// this bundle, each file put back is logged ("Put back the launcher's copy
// of %s."); with none, or one of another bundle, every block is decoded.
// Then the files the record lists that this bundle no longer has are
// deleted (bundle_prune). The record is rewritten only when its text
// changes, and only after a complete unpack: a failed or cancelled one
// leaves the old record, whose identities no longer match what changed.
// Logs "Sources are up to date; nothing to unpack." when no block was
// decoded. The identities it reads and those of the files it writes stay
// in *ids (when given) for the job's later steps.
Sources_Sync bundle_sync(Task& t, std::string_view dest, std::span<const std::string_view> prefixes,
                         std::string_view record_path, File_Ids* ids = nullptr);

// Task thread. Deletes root/name for each of the names that no entry of the
// bundle has, and returns how many it deleted: only regular files, and
// only through root's handle (own_dir.h), so a link or a mount anywhere on
// the way, or a root that is a folder of the user's, keeps every file. A name that would lead outside
// root is passed over. A file that cannot be deleted is logged ("Could not
// delete the old source %s") and not counted. Folders stay.
int64_t bundle_prune(Task& t, std::string_view root, std::span<const std::string_view> names);

// bundle_read, but from data_path("src") without decoding a block when
// SOURCES_RECORD was made from this bundle and names the unpacked copy of
// `name` as it still is. Any thread.
[[nodiscard]] Bundle_File bundle_read_unpacked(std::string_view name);

}  // namespace launcher
