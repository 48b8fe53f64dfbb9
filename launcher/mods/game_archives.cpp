/*
 * Reads, edits and writes the game's file list, and fetches single entries from an archive.
 * filelist_read checks the layout, inflates every chunk and points each entry's text into the
 * unpacked bytes. filelist_set_text swaps a text and marks its entry, and filelist_write then
 * compresses only the chunks with a marked entry and copies the others still packed. A list keeps
 * views into the data it was read from, so that buffer must outlive it. archive_entry stands
 * apart: it takes hexadecimal fields, as filelist_fields can split them from a text, and reads
 * from an open file.
 */
#include "launcher/mods/game_archives.h"

#include "launcher/mods/deflate.h"
#include "launcher/mods/zip.h"
#include "shared/zo_system/base/le.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace launcher {

static constexpr int64_t ENTRY_MAX = 0x40000000;  // 1 GiB, size or stored size of one archive entry
// DEFLATE cannot say more than 258 bytes in 2 bits: no zlib stream unpacks
// to more than this many bytes per packed byte.
static constexpr uint64_t INFLATE_RATIO_MAX = 1032;

// Inflates one zlib stream into exactly want bytes. The output buffer has
// one byte more than wanted, so a stream that holds more is noticed without
// unpacking the rest of it.
static bool inflate_exact(std::span<const uint8_t> src, uint64_t want, std::vector<uint8_t>* out) {
    out->assign(size_t(want) + 1, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        out->clear();
        return false;
    }
    // Larger buffers are handed over in pieces of at most 1 GiB, while in_at and out_at keep the
    // full 64-bit positions.
    constexpr size_t STEP = size_t(1) << 30;  // zlib counts in 32 bits
    size_t in_at = 0, out_at = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_in = const_cast<uint8_t*>(src.data()) + in_at;
        z.avail_in = uInt(std::min(STEP, src.size() - in_at));
        z.next_out = out->data() + out_at;
        z.avail_out = uInt(std::min(STEP, out->size() - out_at));
        uInt in_before = z.avail_in, out_before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        in_at += in_before - z.avail_in;
        out_at += out_before - z.avail_out;
        if (rc == Z_OK && in_before == z.avail_in && out_before == z.avail_out) break;  // stuck
    }
    // Both tests are needed: a stream one byte too long can still end properly in the spare byte,
    // and a cut one can have given all the bytes without reaching its checksum.
    bool ok = rc == Z_STREAM_END && out_at == want;
    inflateEnd(&z);
    if (!ok) {
        out->clear();
        return false;
    }
    out->resize(size_t(want));
    return true;
}

// On false, *out may hold a partly read list, so only the return value tells whether it can be
// used.
bool filelist_read(std::span<const uint8_t> data, Filelist* out) {
    *out = Filelist{};
    if (data.size() < 12) return false;
    // Held in 64 bits so that 12 + 8 * n cannot wrap, whatever count the header claims.
    uint64_t t = le32(data, 0), d = le32(data, 4), n = le32(data, 8);
    // The order is a 12-byte header, 8 bytes per entry, 12 bytes per chunk from t, and packed data
    // from d. Two entries and one chunk need t of at least 28, and with t = 28, d is 40. Once this
    // holds, all the record reads below stay within data.
    if (12 + 8 * n > t || t > d || (d - t) % 12 != 0 || d > data.size()) return false;
    uint64_t chunks = (d - t) / 12;

    // Chunks may lie in any order, so the end of the packed data is the largest end seen, not that
    // of the last chunk. What follows it is kept as trailing and written back.
    uint64_t furthest = d;
    out->packed.reserve(size_t(chunks));
    out->unpacked_sizes.reserve(size_t(chunks));
    out->unpacked.reserve(size_t(chunks));
    for (uint64_t i = 0; i < chunks; i++) {
        size_t rec = size_t(t + 12 * i);
        uint64_t unpacked = le32(data, rec);
        uint64_t packed = le32(data, rec + 4);
        uint64_t start = d + le32(data, rec + 8);
        // start is tested first, since the subtraction would wrap if it lay past the end.
        if (start > data.size() || packed > data.size() - start) return false;
        // Refused before inflate_exact allocates the claimed size: 100 packed bytes can stand for
        // 103,200 at most.
        if (unpacked > packed * INFLATE_RATIO_MAX) return false;
        std::span<const uint8_t> src = data.subspan(size_t(start), size_t(packed));
        std::vector<uint8_t> text;
        if (!inflate_exact(src, unpacked, &text)) return false;
        out->packed.push_back(src);
        out->unpacked_sizes.push_back(uint32_t(unpacked));
        out->unpacked.push_back(std::move(text));
        if (start + packed > furthest) furthest = start + packed;
    }
    out->trailing = data.subspan(size_t(furthest));

    out->entries.resize(size_t(n));
    for (uint64_t i = 0; i < n; i++) {
        size_t rec = size_t(12 + 8 * i);
        Filelist_Entry& e = out->entries[size_t(i)];
        e.code = le32(data, rec);
        e.chunk = le16(data, rec + 4);
        e.text_offset = le16(data, rec + 6);
        if (uint64_t(e.chunk) >= chunks) return false;
        const std::vector<uint8_t>& c = out->unpacked[size_t(e.chunk)];
        // An offset equal to the size is refused too, so even an empty text needs its zero byte
        // inside the chunk. A last text without a zero runs to the end of the chunk.
        if (size_t(e.text_offset) >= c.size()) return false;
        const char* s = reinterpret_cast<const char*>(c.data()) + e.text_offset;
        size_t left = c.size() - size_t(e.text_offset);
        const void* nul = memchr(s, 0, left);
        e.text = std::string_view(s, nul ? size_t(static_cast<const char*>(nul) - s) : left);
    }
    return true;
}

void filelist_set_text(Filelist& list, size_t i, std::string_view text) {
    // The list keeps its own copy, so the caller's text may go away afterwards. The entry views
    // that copy, which means the strings in texts must stay where they are as more are added. i
    // must be a valid index.
    list.texts.emplace_back(text);
    list.entries[i].text = list.texts.back();
    list.entries[i].changed = true;
}

// out must not be the buffer the list was read from: it is cleared first, while packed and
// trailing still point into that buffer. On false it may hold a partial file.
bool filelist_write(const Filelist& list, std::vector<uint8_t>* out) {
    out->clear();
    size_t chunks = list.packed.size();
    size_t n = list.entries.size();
    std::vector<bool> changed(chunks, false);
    for (const Filelist_Entry& e : list.entries)
        if (e.changed && size_t(e.chunk) < chunks) changed[size_t(e.chunk)] = true;

    // Lay out the texts of changed chunks again, in entry order.
    std::vector<std::vector<uint8_t>> texts(chunks);
    std::vector<uint32_t> offsets(n);
    for (size_t i = 0; i < n; i++) {
        const Filelist_Entry& e = list.entries[i];
        if (size_t(e.chunk) >= chunks) return false;
        // An unchanged chunk is copied as it is, so its old offsets still hold. In a changed chunk
        // every text is laid out again, edited or not, because one new length moves all that
        // follow.
        if (!changed[size_t(e.chunk)]) {
            offsets[i] = uint32_t(e.text_offset);
            continue;
        }
        std::vector<uint8_t>& t = texts[size_t(e.chunk)];
        // Only the start of a text has to fit the 16-bit offset, so the last one may run past
        // 0xFFFF.
        if (t.size() > 0xFFFF) return false;
        offsets[i] = uint32_t(t.size());
        t.insert(t.end(), e.text.begin(), e.text.end());
        t.push_back(0);
    }

    uint64_t t_off = 12 + 8 * uint64_t(n), d_off = t_off + 12 * uint64_t(chunks);
    if (d_off > 0xFFFFFFFF) return false;
    le_append(*out, uint32_t(t_off), 4);
    le_append(*out, uint32_t(d_off), 4);
    le_append(*out, uint32_t(n), 4);
    for (size_t i = 0; i < n; i++) {
        const Filelist_Entry& e = list.entries[i];
        le_append(*out, e.code, 4);
        // Chunk in the low half, offset in the high half, which puts the chunk first in the file,
        // as filelist_read expects. Chunk 1 at offset 5 is written as 01 00 05 00.
        le_append(*out, uint32_t(e.chunk) | offsets[i] << 16, 4);
    }

    std::vector<uint8_t> area;
    std::vector<uint8_t> table;
    for (size_t c = 0; c < chunks; c++) {
        // Counted from the start of the data area, not of the file; filelist_read adds d again.
        size_t at = area.size();
        uint32_t unpacked = list.unpacked_sizes[c];
        if (changed[c]) {
            if (int64_t(texts[c].size()) > FILELIST_CHUNK_MAX) return false;
            unpacked = uint32_t(texts[c].size());
            zlib_compress(area, texts[c]);
        } else {
            area.insert(area.end(), list.packed[c].begin(), list.packed[c].end());
        }
        if (area.size() > 0xFFFFFFFF) return false;
        le_append(table, unpacked, 4);
        le_append(table, uint32_t(area.size() - at), 4);
        le_append(table, uint32_t(at), 4);
    }
    out->insert(out->end(), table.begin(), table.end());
    out->insert(out->end(), area.begin(), area.end());
    out->insert(out->end(), list.trailing.begin(), list.trailing.end());
    return true;
}

// Splits at the first three colons only, so the fourth part keeps any others: "1:2:3:a:b" gives
// "1", "2", "3" and "a:b". A text without a colon is one part. The parts are views into text.
Filelist_Fields filelist_fields(std::string_view text) {
    Filelist_Fields f;
    while (f.count < 3) {
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) break;
        f.parts[f.count++] = text.substr(0, colon);
        text = text.substr(colon + 1);
    }
    f.parts[f.count++] = text;
    return f;
}

// Hexadecimal digits up to the first other character; '_' is skipped and
// a leading '+' allowed. Values past 2^62 stay there: they are refused anyway.
static uint64_t parse_hex(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '+') i++;
    uint64_t v = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        int digit;
        if (c == '_') continue;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        // Below 2^58 another digit gives at most 2^62 - 1, so nothing wraps. Once at 2^62 the
        // value fails the test for each further digit and stays there.
        v = v < (uint64_t(1) << 58) ? v * 16 + uint64_t(digit) : uint64_t(1) << 62;
    }
    return v;
}

bool archive_entry(int fd, std::span<const std::string_view> fields, std::vector<uint8_t>* out) {
    out->clear();
    if (fields.size() < 3) return false;
    // The order is start sector, unpacked size, stored size. A field without any digits counts as
    // 0.
    uint64_t sector = parse_hex(fields[0]), size = parse_hex(fields[1]), stored = parse_hex(fields[2]);
    if (size > uint64_t(ENTRY_MAX) || stored > uint64_t(ENTRY_MAX)) return false;
    // Nothing is allocated for bytes the archive does not have.
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    uint64_t file_size = uint64_t(st.st_size);
    // Dividing the file size avoids a product that could wrap for a huge sector. After this,
    // offset is at most file_size, so the subtraction below cannot wrap either.
    if (sector > file_size / 0x800) return false;
    uint64_t offset = sector * 0x800;
    if (stored > file_size - offset) return false;
    std::vector<uint8_t> raw(static_cast<size_t>(stored));
    if (!read_full_at(fd, raw, int64_t(offset))) return false;
    // Equal sizes mean the bytes are stored unpacked: "2", "10", "10" returns the 16 bytes at
    // 0x1000 as they are. Any other stored size is taken as a zlib stream.
    if (stored == size) {
        *out = std::move(raw);
        return true;
    }
    if (size > stored * INFLATE_RATIO_MAX) return false;
    return inflate_exact(raw, size, out);
}

}  // namespace launcher
