#pragma once
// ZIP reader and checked writes. Lists a ZIP's entries from its central
// directory (ZIP64 included) and unpacks single entries (stored or deflated)
// into files, each written under its name plus ".part" and renamed over the
// target only once its CRC-32 matched. RAR5 entries are unpacked the same
// way (rar_extract). Also the checked file writer, the "is this file
// already that entry" test of the resumable imports, a file CRC-32, and the
// one safe way to turn an archive entry's name into a path under a folder.
//
// The archive is read with positioned reads only, so one open handle serves
// many extractions. No encryption, no multi-disk archives, methods 0 and 8.
// Callers: the mod imports, on the background task's thread (or a worker of
// it); the game file-list reader uses read_full_at. No state outside the
// call but per-thread buffers, so any thread may use it. Failures are said
// in a sentence for the user through the caller's `err` (nullptr when the
// caller does not want it): a text kept as its format and values, so that
// the window shows it in the user's language (zo_i18n::Text).
#include "shared/zo_system/base/temp.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace rar5 {
struct Rar_Entry;
}

namespace launcher {

struct Task;

// One central-directory entry.
struct Zip_Entry {
    std::string_view name;     // '\' turned into '/'; as stored otherwise (not checked); in its list's arena
    uint16_t method = 0;       // 0 stored, 8 deflate; others are refused when unpacked
    int64_t compressed = 0;    // bytes; negative when the archive's value does not fit
    int64_t uncompressed = 0;  // bytes; likewise
    int64_t local_offset = 0;  // of the local file header, from the archive's start
    uint32_t crc = 0;          // CRC-32 of the uncompressed data
    bool encrypted = false;    // general-purpose flag bit 0
};

// What the workers of one job share for its status line: the bytes and
// files all of them have done. The line then shows the job's progress
// whichever worker writes it, and never goes back.
struct Zip_Shared_Progress {
    std::atomic<int64_t> bytes{0};  // each worker adds what it did of its file, and the rest at its end
    std::atomic<int64_t> files{0};  // finished
    std::mutex mu;                  // one line at a time, so that a later line never shows less
};

// The caller's progress context for extraction and checking.
struct Zip_Progress {
    Task* task = nullptr;    // none: nothing shown, nothing can cancel
    std::string_view label;  // first in the status line: a key of the catalogs (zo_i18n::tr_later)
    int64_t file_number = 0;
    int64_t file_count = 0;
    int64_t bytes_before = 0;  // of the whole job, finished before this file
    int64_t bytes_total = 0;   // of the whole job
    float lo = 0, hi = 1;      // the part of the progress bar this job fills
    int64_t last = 0;          // ns, monotonic raw clock, of the last update (0 never)
    std::string_view name;     // the current file (only its base name is shown)
    bool checking = false;     // comparing an existing file, not unpacking
    // When set, ends the work as a cancel does: workers sharing a job stop
    // when one of them failed.
    const std::atomic<bool>* stop = nullptr;
    // When set, the line shows the job's counts from here instead of
    // bytes_before and file_number.
    Zip_Shared_Progress* shared = nullptr;
    int64_t shared_added = 0;  // bytes of the current file already added to shared (0 at each file)
};

// The names live in the list's own arena and stay valid as long as the
// list (or the list it was moved into) lives: keep the list, not a copy of
// its entries.
struct Zip_List {
    std::vector<Zip_Entry> entries;
    Arena names;
    bool ok = false;
};

// Reads the central directory of an open archive (read-only descriptor).
// Not ok (entries possibly partial) for anything that is not a whole,
// readable directory; sets no message: callers word their own.
[[nodiscard]] Zip_List zip_entries(int fd);

// The entries of a ZIP lie one after another. Two whose stored bytes
// overlap (each taken from its local header through its compressed data, at
// least 30 bytes plus its name plus its compressed size) are how a small
// archive poses as a huge one: false, with *err naming the pair. Callers
// check a listing with it before unpacking anything.
[[nodiscard]] bool zip_apart(std::span<const Zip_Entry> entries, zo_i18n::Text* err = nullptr);

// Unpacks one entry to dest through dest + ".part". Empties *err first;
// false with *err set, and an older file at dest then stays as it was and
// no ".part" is left. Inflating stops one byte past the entry's size as the
// directory gives it, so a small entry cannot fill the disk.
[[nodiscard]] bool zip_extract(int fd, const Zip_Entry& entry, std::string_view dest, Zip_Progress* progress,
                               zo_i18n::Text* err = nullptr);

// Unpacks one RAR5 entry to dest the same way: decoded in pieces into
// dest + ".part" with progress and cancel, renamed over dest only after the
// archive's CRC-32 (or BLAKE2sp) matched. Empties *err first; false with
// *err set (for a refused or damaged entry, the RAR reader's words).
[[nodiscard]] bool rar_extract(int fd, const rar5::Rar_Entry& entry, std::string_view dest, Zip_Progress* progress,
                               zo_i18n::Text* err = nullptr);

// path is an existing file (not a folder) with the entry's size and CRC-32.
[[nodiscard]] bool zip_have(const Zip_Entry& entry, std::string_view path, Zip_Progress* progress);

// Writes data to path through path + ".part"; with verify the CRC-32 of
// data must equal crc first. False with *err set, nothing replaced.
[[nodiscard]] bool write_checked(std::string_view path, std::span<const uint8_t> data, uint32_t crc, bool verify,
                                 zo_i18n::Text* err = nullptr);

// Fills buf from the archive at offset, retrying a failing read five times
// with growing pauses (removable and network drives). False with *err set
// when the file ends first or the reads keep failing.
[[nodiscard]] bool read_full_at(int fd, std::span<uint8_t> buf, int64_t offset, zo_i18n::Text* err = nullptr);

struct File_Crc {
    uint32_t crc = 0;
    int64_t size = 0;
    bool ok = false;  // crc and size are 0 when not ok
};
// CRC-32 and length of a whole file, reading up to 256 KiB at a time with progress;
// not ok when it cannot be read or the task was cancelled.
[[nodiscard]] File_Crc file_crc32(std::string_view path, Zip_Progress* progress);

// Status update after done bytes of the current file, at most every 250 ms
// unless force. False means the task was cancelled or stop was set.
bool zip_progress(Zip_Progress* progress, int64_t done, bool force);
// The monotonic clock of that rule, in nanoseconds (clock_raw_ns); tests
// move it.
extern int64_t (*zip_progress_clock)();

// The path of an archive entry inside folder, in temporary memory, or empty
// when the name could lead anywhere else: an absolute name, a ".." element,
// a drive letter, a NUL or another control character, or no name at all
// (*err then says so). Every unpacking caller joins through this.
std::string_view entry_join(std::string_view folder, std::string_view name, zo_i18n::Text* err = nullptr);

}  // namespace launcher
