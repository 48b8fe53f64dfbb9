#pragma once
// The archive part of an APK: a ZIP whose entries are all stored (nothing
// compressed), each entry's data aligned by an extra field (id 0xD935) in its
// local header, then the central directory and the end record. No data
// descriptors, no ZIP64, no comment. Any thread; no globals. The signer
// (apk_sign.h) plans the archive with zip_plan and streams it to its file
// with zip_stream; zip_stored builds the same bytes in memory.
//
// An entry's contents are either held in memory (data) or named by a file
// (path) that is read only while the archive is written, in pieces of 1 MiB
// through one reused buffer, so an archive of any size is written in a few
// MiB of memory.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// One file of an APK, in the order the caller gives.
struct Apk_Entry {
    std::string name;       // "/" between folders, no leading "/"
    std::string data;       // the file's contents, when path is empty
    int64_t align = 4;      // the data's offset in the APK is a multiple of this (4 or 16384)
    std::string path = {};  // when set: the file that holds the contents (data is not used)
    uint32_t crc = 0;       // CRC-32 of the contents, set when the archive is written
    int64_t offset = 0;     // offset of the local header, set when the archive is written
};

// Appends an entry (alignment 4) for every file below the folder dir, at any
// depth, named prefix + "/" + the path below dir; each entry names its file
// by path. Entries come in the order the file system lists them, a
// sub-folder's files at the sub-folder's place. What cannot be opened for
// reading as a regular file is left out without a word.
void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix);

// Where every byte of an archive will lie, measured before any is written.
struct Zip_Plan {
    bool ok = false;
    zo_i18n::Text why;            // when not ok: why the entries cannot make one ZIP
    std::vector<uint64_t> sizes;  // each entry's data size (a file's size when measured)
    int64_t cd_offset = 0;        // where the central directory starts
    int64_t size = 0;             // the whole archive
};

// Measures the archive of the entries (a file entry by the size of its file).
// Not ok when the archive would hold more than 65,535 entries or reach 4
// GiB, an entry's name or alignment does not fit its 16-bit field, or an
// entry's file cannot be opened.
Zip_Plan zip_plan(std::span<const Apk_Entry> entries);

// Receives the archive's bytes in order, in pieces; false stops the writing.
using Zip_Put = std::function<bool(std::string_view)>;
// Puts an entry's CRC-32 (4 bytes, little-endian) at `offset` of the bytes
// already received: a file's local header goes out before its data, and
// its CRC-32 is known only after it. False stops the writing.
using Zip_Patch = std::function<bool(int64_t offset, uint32_t crc)>;

// Writes the planned archive through put: each entry's local header and
// data, then the central directory (its first byte starts a new piece), then
// the 22-byte end record (a piece of its own). A file's data is read once,
// in pieces of at most 1 MiB, its CRC-32 taken as it goes; its header goes
// out first with 0 for the CRC-32, mended through patch after the data
// (no call for a CRC-32 of 0). The file must hold what the plan measured.
// Fills each entry's crc and offset. False, with the reason in *why, when a
// file cannot be read or its size differs from the plan's; false with *why
// empty when put or patch returned false.
[[nodiscard]] bool zip_stream(std::span<Apk_Entry> entries, const Zip_Plan& plan, const Zip_Put& put,
                              const Zip_Patch& patch, zo_i18n::Text* why);

struct Zip_Stored {
    bool ok = false;
    std::string bytes;      // the whole archive
    int64_t cd_offset = 0;  // where the central directory starts
    zo_i18n::Text why;      // when not ok: why the entries cannot make one ZIP
};

// The stored ZIP of the entries in memory; fills each entry's crc and
// offset. Not ok for what zip_plan refuses or zip_stream cannot read; nothing
// is built then.
Zip_Stored zip_stored(std::span<Apk_Entry> entries);

}  // namespace launcher
