#pragma once
// The archive part of an APK: a ZIP whose entries are all stored (nothing
// compressed), each entry's data aligned by an extra field (id 0xD935) in its
// local header, then the central directory and the end record. No data
// descriptors, no ZIP64, no comment. Built in memory; only apk_add_dir reads
// files. Any thread; no globals. The signer (apk_sign.h) calls zip_stored.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// One file of an APK, in the order the caller gives.
struct Apk_Entry {
    std::string name;     // "/" between folders, no leading "/"
    std::string data;     // the file's contents
    int64_t align = 4;    // the data's offset in the APK is a multiple of this (4 or 16384)
    uint32_t crc = 0;     // CRC-32 of data, set by zip_stored
    int64_t offset = 0;   // offset of the local header, set by zip_stored
};

// Appends an entry (alignment 4) for every file below the folder dir, at any
// depth, named prefix + "/" + the path below dir. Entries come in the order
// the file system lists them, a sub-folder's files at the sub-folder's place.
// What cannot be read is left out without a word.
void apk_add_dir(std::vector<Apk_Entry>& entries, std::string_view dir, std::string_view prefix);

struct Zip_Stored {
    bool ok = false;
    std::string bytes;      // the whole archive
    int64_t cd_offset = 0;  // where the central directory starts
    std::string why;        // when not ok: why the entries cannot make one ZIP
};

// The stored ZIP of the entries; fills each entry's crc and offset. Not ok
// when the archive would hold more than 65,535 entries or reach 4 GiB, or an
// entry's name or alignment does not fit its 16-bit field; nothing is built
// then.
Zip_Stored zip_stored(std::span<Apk_Entry> entries);

} // namespace launcher
