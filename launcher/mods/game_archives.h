#pragma once
// The game's archive file lists and single archive entries. A file list
// maps every path of a game archive to its position, size and stored size;
// its texts sit in zlib-compressed chunks. filelist_read parses one held in
// memory, archive_entry reads one file out of an archive, and
// filelist_write puts a file list back together with some texts replaced
// (the mods overlay points the game at data appended after the archive
// that way). Callers: the mods overlay, HD Models+ and Body Sculpting, on
// the thread that runs them. No globals; failures say only "not ok".
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The most unpacked bytes one rewritten chunk may hold: the size of the
// built game's buffer for an unpacked chunk.
inline constexpr int64_t FILELIST_CHUNK_MAX = 0x2880;

struct Filelist_Entry {
    uint32_t code = 0;        // carried unchanged
    int64_t chunk = 0;        // index of the chunk holding the text
    int64_t text_offset = 0;  // of the text inside the unpacked chunk
    // "sector:size:stored:path", the first three hexadecimal. A view into
    // the list's unpacked chunks or its `texts`; see filelist_set_text.
    std::string_view text;
    bool changed = false;  // set when the text was replaced
};

struct Filelist {
    std::vector<Filelist_Entry> entries;
    std::vector<std::span<const uint8_t>> packed;  // views into the data read: keep it alive
    std::vector<uint32_t> unpacked_sizes;          // one per chunk
    std::span<const uint8_t> trailing;             // after the furthest chunk end, a view likewise
    std::vector<std::vector<uint8_t>> unpacked;    // the chunks' texts, owned
    std::deque<std::string> texts;                 // replacement texts, owned
};

// Parses a whole file list. False for anything that is not one: bad
// header ranges, a chunk outside the data or not inflating to its size, an
// entry pointing outside its chunk.
[[nodiscard]] bool filelist_read(std::span<const uint8_t> data, Filelist* out);

// Replaces entry i's text with a copy of text and marks it changed.
void filelist_set_text(Filelist& list, size_t i, std::string_view text);

// The new file-list bytes into *out. False, *out unspecified, when a
// changed chunk grows past FILELIST_CHUNK_MAX or a text offset past 0xFFFF.
[[nodiscard]] bool filelist_write(const Filelist& list, std::vector<uint8_t>* out);

// An entry text split at ':' into at most four fields: sector, size,
// stored size and the path, which keeps any further ':'.
struct Filelist_Fields {
    std::string_view parts[4];
    size_t count = 0;
    std::span<const std::string_view> span() const { return {parts, count}; }
};
Filelist_Fields filelist_fields(std::string_view text);

// The bytes of one archive entry. fields: the entry's text split at ':'
// (at least sector, size and stored). False when a size is above 1 GiB, the
// bytes lie outside the archive or cannot be read, or a compressed entry
// does not inflate to exactly its size.
[[nodiscard]] bool archive_entry(int fd, std::span<const std::string_view> fields, std::vector<uint8_t>* out);

}  // namespace launcher
