#pragma once
// RAR5 reader: lists the file entries of an archive in the RAR 5.0 format
// and decodes one non-solid entry compressed with the RAR 5.0 algorithm (or
// stored), handing the file on in pieces: memory stays at the entry's
// dictionary size plus fixed buffers, whatever the file's size.
// Single-volume, unencrypted, non-solid archives with entries of at most
// 2 GiB are read; anything else is refused with a message. Links are never
// made: an entry that is a link is refused.
// Data in, data out: reads the archive through a descriptor with
// positioned reads and writes nothing itself; no state outside the call, so
// any thread may use it. Failures are said in words for the user through
// the caller's `err`, as texts kept with their format and values so that
// the window shows them in the user's language (zo_i18n::Text); only
// `unpack`, the bare decoder, says what it found wrong in its own terms.
#include "shared/zo_system/base/temp.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace rar5 {

inline constexpr uint8_t SIGNATURE[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
inline constexpr int64_t ENTRY_MAX = 0x80000000;  // 2 GiB, either size of a decodable entry

// One file header: 72 bytes, so that the list of an archive of many
// thousand files stays small. The name and the BLAKE2sp hash live in the
// list's arena.
struct Rar_Entry {
    std::string_view name;            // '\' turned into '/'; as stored otherwise (not checked)
    int64_t unpacked = 0;             // bytes; negative when the archive's value does not fit
    int64_t packed = 0;               // size of the data area; likewise
    int64_t data_offset = 0;          // of the data area, from the archive's start
    int64_t dict = 0;                 // dictionary size in bytes: how far back matches reach
    const uint8_t* blake2 = nullptr;  // the 32 bytes of a stored BLAKE2sp hash of the unpacked data, or null
    uint32_t crc = 0;                 // CRC-32 of the unpacked data, 0 when absent
    uint8_t method = 0;               // 0 stored, 1-5 compressed
    uint8_t version = 0;              // of the algorithm; 0 is RAR 5.0
    bool dir = false;
    bool solid = false;  // needs the entries before it decoded first
    bool split = false;  // continues from or into another volume
    bool encrypted = false;
    bool has_crc = false;
    bool link = false;        // a redirection: symbolic or hard link, junction, file copy
    bool has_blake2 = false;  // blake2 is set
};
static_assert(sizeof(Rar_Entry) <= 72, "an entry of a many-file archive's list grew");

// The names of the entries live in the list's own arena, one block for
// many names: they stay valid as long as the list (or the list it was moved
// into) lives. Copying only the entries out of a list leaves their names
// dangling: keep the list.
struct Rar_List {
    std::vector<Rar_Entry> entries;
    Arena names;
    bool ok = false;  // false: not an archive this reader can walk, entries empty
};

// Walks the headers of an open archive. An archive that ends without its
// end header lists the entries seen. Fails on a header whose CRC is wrong,
// an archive encryption header, or a file header cut or out of range.
[[nodiscard]] Rar_List list(int fd);

struct Vint {
    uint64_t value = 0;  // on failure: what was read before the bytes ran out
    bool ok = false;
};
// A RAR variable-length integer at *pos (at most 10 bytes, 7 bits each,
// least significant first), moving *pos past it.
Vint vint(std::span<const uint8_t> bytes, size_t* pos);

// Empty (en empty) when the entry can be decoded; otherwise the refusal.
zo_i18n::Text refusal(const Rar_Entry& e);

// Takes an entry's bytes in order, one piece at a time (the piece is valid
// during the call only). False stops the decoding: cancelled, or the bytes
// could not be stored; the sink keeps its own reason.
using Sink = std::function<bool(std::span<const uint8_t>)>;

// Decodes packed RAR 5.0 data into dst, whose length is the unpacked size.
// src holds the data_len packed bytes followed by at least 16 zero bytes.
// False with *err (when given) set when the data is damaged; never reads or
// writes outside the buffers.
[[nodiscard]] bool unpack(std::span<const uint8_t> src, size_t data_len, std::span<uint8_t> dst,
                          std::string* err = nullptr);

// The whole contract for one entry: refusal, a data area that lies inside
// the archive, copying (stored) or decoding, and the CRC-32 (or BLAKE2sp)
// check, which comes after the last piece: the caller keeps what the sink
// got only when this returns true. False with *err (when given) set, or
// empty when the sink stopped it. Memory: a window of the dictionary size
// (at least 8 MiB, at most the file's size) and a few MiB of buffers. The
// sink runs on the caller's thread; a stored entry over 1 MiB is hashed on
// a second thread meanwhile, which ends before this returns.
[[nodiscard]] bool decode_entry(int fd, const Rar_Entry& e, const Sink& sink, zo_i18n::Text* err = nullptr);

// The bytes of the window decode_entry holds for the entry (0 for a stored
// one): what a caller decoding several entries at once budgets for.
int64_t window_bytes(const Rar_Entry& e);

// BLAKE2sp of data, the hash RAR5 stores for files without a CRC-32.
void blake2sp(std::span<const uint8_t> data, uint8_t out[32]);

}  // namespace rar5
