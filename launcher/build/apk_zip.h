#pragma once
// The archive part of an APK: a ZIP whose entries are all stored (nothing
// compressed), each entry's data aligned by an extra field (id 0xD935) in its
// local header, then the central directory and the end record. No data
// descriptors, no ZIP64, no comment. Any thread; no globals. The signer
// (apk_sign.h) plans the archive with zip_plan, writes its entries with
// zip_write_entries and ends it with zip_central; zip_stored builds the
// same bytes in memory.
//
// An entry's contents are either held in memory (data) or named by a file
// (path) that is read only while the archive is written, once, straight
// into the piece of the archive it lands in: an archive of any size is
// written in a piece's memory for each thread.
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
    int64_t size = -1;      // with path: the file's size as apk_add_dir found it; -1 for zip_plan to look
};

// Appends an entry (alignment 4) for every file below the folder dir, at any
// depth, named prefix + "/" + the path below dir; each entry names its file
// by path and keeps the size it was found with. Entries come in the order
// the file system lists them, a sub-folder's files at the sub-folder's
// place. Each name is looked up in its open folder, and a sub-folder is
// opened only when it is one still: a link is never walked into. What is
// not a regular file that this process may read is left out without a word
// (looked at, not opened: a file that still cannot be read, or that
// changed since, fails the writing).
void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix);

// Where every byte of an archive will lie, measured before any is written.
struct Zip_Plan {
    bool ok = false;
    zo_i18n::Text why;            // when not ok: why the entries cannot make one ZIP
    std::vector<uint64_t> sizes;  // each entry's data size (a file's size when measured)
    int64_t cd_offset = 0;        // where the central directory starts
    int64_t size = 0;             // the whole archive
};

// Measures the archive of the entries: a file entry by the size it was
// found with, else by the size of its file, looked up without opening it
// (the file must hold that many bytes when it is read). Not ok when the
// archive would hold more than 65,535 entries or reach 4 GiB, an entry's
// name or alignment does not fit its 16-bit field, or an entry's file that
// is looked up is missing or not a regular file (one that cannot be read
// fails zip_write_entries).
Zip_Plan zip_plan(std::span<const Apk_Entry> entries);

// A piece of the archive's entries (all that comes before the central
// directory): piece `index` holds the bytes from index * piece_size on,
// piece_size of them but for the last. `final` is false when the piece went
// out before the CRC-32 of a file entry whose CRC-32 field it holds some of
// was known: it is 0 there until patch puts it in.
struct Zip_Out {
    uint64_t index = 0;
    std::string_view bytes;
    bool final = true;
};
// Receives the pieces, one or two at a time (a thread's turn takes two, so
// that whoever receives them can work on both at once). Called on the
// writing threads, several at once, in no set order, each piece once; the
// bytes are valid during the call only. False stops the writing.
using Zip_Piece = std::function<bool(std::span<const Zip_Out> pieces)>;
// Puts an entry's CRC-32 (4 bytes, little-endian) at `offset` of the
// archive, on the calling thread, after the last piece. False stops the
// writing.
using Zip_Patch = std::function<bool(int64_t offset, uint32_t crc)>;

// Writes the entries of the planned archive through put, on up to `threads`
// threads (the caller's one of them), each taking the next two pieces: their
// headers and data gathered, a file's bytes read from the file straight into
// the piece and their CRC-32 taken there. Each file is read once; the
// CRC-32s of its parts are joined into the file's by the thread that reads
// its last part. A piece that holds a file's CRC-32 field waits for it:
// held back in memory (at most one piece fewer than the threads at a time,
// so none with one thread) and sent final once its CRC-32s are known, or
// sent at once not final, in which case patch puts them in after the last
// piece. A file must hold what the plan measured. Fills each entry's crc
// and offset. False, with the reason in *why, when a file cannot be read or
// its size differs from the plan's; false with *why empty when put or patch
// returned false.
[[nodiscard]] bool zip_write_entries(std::span<Apk_Entry> entries, const Zip_Plan& plan, size_t piece_size,
                                     int64_t threads, const Zip_Piece& put, const Zip_Patch& patch, zo_i18n::Text* why);

// The central directory and the 22-byte end record (the last 22 bytes) of
// the archive whose entries zip_write_entries wrote.
std::string zip_central(std::span<const Apk_Entry> entries, const Zip_Plan& plan);

struct Zip_Stored {
    bool ok = false;
    std::string bytes;      // the whole archive
    int64_t cd_offset = 0;  // where the central directory starts
    zo_i18n::Text why;      // when not ok: why the entries cannot make one ZIP
};

// The stored ZIP of the entries in memory; fills each entry's crc and
// offset. Not ok for what zip_plan refuses or zip_write_entries cannot
// read; nothing is built then.
Zip_Stored zip_stored(std::span<Apk_Entry> entries);

}  // namespace launcher
