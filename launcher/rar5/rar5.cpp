// Index of this file:
// [SECTION] Variable-length integers and the header walk
// [SECTION] Huffman tables and the bit reader
// [SECTION] Blocks and tables
// [SECTION] Filters
// [SECTION] BLAKE2sp
// [SECTION] The decoder
// [SECTION] Decoding one entry
#include "launcher/rar5/rar5.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/mem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace rar5 {

// Sets *err (when given) and gives false, for the failure paths.
static bool fail(std::string* err, std::string_view why) {
    if (err) *err = why;
    return false;
}

// The same for a reason shown to the user: kept as its format and values,
// so that it reaches the window in the user's language.
static bool fail(zo_i18n::Text* err, zo_i18n::Text why) {
    if (err) *err = std::move(why);
    return false;
}

// Reasons without values, each one key of the catalogs.
static constexpr const char* MSG_DAMAGED = "the RAR is damaged: its packed data cannot be decoded -- download it again";
static constexpr const char* MSG_BAD_HASH =
    "its contents do not match the RAR's checksum: the RAR is damaged -- download it again";
static constexpr const char* MSG_NO_MEMORY = "not enough memory";

//-----------------------------------------------------------------------------
// [SECTION] Variable-length integers and the header walk
//-----------------------------------------------------------------------------

Vint vint(std::span<const uint8_t> bytes, size_t* pos) {
    Vint v;
    for (int i = 0; i < 10; i++) {
        if (*pos >= bytes.size()) return v;
        uint8_t b = bytes[*pos];
        (*pos)++;
        if (i == 9) {
            // The tenth byte carries bit 63 alone and ends the number.
            if (b & 0x80) return v;
            v.value |= uint64_t(b & 1) << 63;
            v.ok = true;
            return v;
        }
        v.value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            v.ok = true;
            return v;
        }
    }
    return v;
}

// Header fields are taken even when their number runs past the header: the
// value read so far counts.
static uint64_t field(std::span<const uint8_t> h, size_t* pos) { return vint(h, pos).value; }

static int64_t signed_size(uint64_t v) { return v > uint64_t(INT64_MAX) ? -1 : int64_t(v); }

static std::string_view clone_name(Arena& names, std::span<const uint8_t> bytes) {
    char* p = static_cast<char*>(arena_alloc(names, bytes.size() + 1, 1));
    std::replace_copy(bytes.begin(), bytes.end(), p, uint8_t('\\'), uint8_t('/'));
    return {p, bytes.size()};
}

static bool read_at(int fd, uint8_t* buf, size_t n, int64_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, offset + int64_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Reads the fields of a file header after the common ones. False when the
// CRC-32 or the name does not lie inside the header.
static bool parse_file_header(std::span<const uint8_t> h, size_t p, uint64_t extra_size, Arena& names, Rar_Entry* e) {
    const size_t hs = h.size();
    uint64_t file_flags = field(h, &p);
    uint64_t unpacked = field(h, &p);
    field(h, &p);                  // attributes
    if (file_flags & 0x2) p += 4;  // modification time
    if (file_flags & 0x4) {
        if (p > hs || hs - p < 4) return false;
        e->crc = le32(h, p);
        e->has_crc = true;
        p += 4;
    }
    uint64_t comp = field(h, &p);
    field(h, &p);  // host system
    uint64_t name_len = field(h, &p);
    if (p > hs || name_len > hs - p) return false;
    e->name = clone_name(names, h.subspan(p, size_t(name_len)));
    e->unpacked = signed_size(unpacked);
    e->dir = (file_flags & 0x1) != 0;
    e->version = uint8_t(comp & 0x3F);
    e->solid = (comp & 0x40) != 0;
    e->method = uint8_t((comp >> 7) & 7);
    e->dict = int64_t(0x20000) << ((comp >> 10) & 15);

    if (extra_size < 1 || extra_size > hs) return true;
    size_t q = hs - size_t(extra_size);
    while (q < hs) {
        Vint size = vint(h, &q);
        if (!size.ok || size.value == 0 || size.value > hs) break;
        size_t end = q + size_t(size.value);
        size_t r = q;
        uint64_t type = field(h.first(std::min(end, hs)), &r);
        std::span<const uint8_t> rec = h.first(std::min(end, hs));
        if (type == 1) e->encrypted = true;
        if (type == 2) {
            // File hash: type 0 is BLAKE2sp, 32 bytes.
            uint64_t kind = field(rec, &r);
            if (kind == 0 && r <= rec.size() && rec.size() - r >= 32) {
                auto* hash = static_cast<uint8_t*>(arena_alloc(names, 32, 1));
                memcpy(hash, rec.data() + r, 32);
                e->blake2 = hash;
                e->has_blake2 = true;
            }
        }
        if (type == 5) e->link = true;
        q = end;
    }
    return true;
}

Rar_List list(int fd) {
    Rar_List out;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 8) return out;
    const int64_t size = st.st_size;
    uint8_t sig[8];
    if (!read_at(fd, sig, 8, 0) || memcmp(sig, SIGNATURE, 8) != 0) return out;

    std::vector<uint8_t> h;
    int64_t pos = 8;
    while (pos < size) {
        uint8_t head[7];
        size_t n = size_t(std::min<int64_t>(7, size - pos));
        if (n < 5 || !read_at(fd, head, n, pos)) return {};
        uint32_t crc = uint32_t(le_load(head, 4));
        size_t vp = 4;
        Vint hs = vint({head, n}, &vp);
        if (!hs.ok || hs.value < 1 || hs.value > 0x200000) return {};
        int64_t start = pos + int64_t(vp);
        if (int64_t(hs.value) > size - start) return {};
        h.resize(size_t(hs.value));
        if (!read_at(fd, h.data(), h.size(), start)) return {};
        uLong c = crc32(0, head + 4, uInt(vp - 4));
        c = crc32(c, h.data(), uInt(h.size()));
        if (uint32_t(c) != crc) return {};

        size_t p = 0;
        uint64_t type = field(h, &p);
        uint64_t flags = field(h, &p);
        uint64_t extra_size = (flags & 0x1) ? field(h, &p) : 0;
        uint64_t data_size = (flags & 0x2) ? field(h, &p) : 0;
        if (type == 4) return {};  // the whole archive is encrypted
        if (type == 5) break;
        int64_t data_start = start + int64_t(h.size());
        if (type == 2) {
            Rar_Entry e;
            if (!parse_file_header(h, p, extra_size, out.names, &e)) return {};
            e.split = (flags & 0x18) != 0;
            e.data_offset = data_start;
            e.packed = signed_size(data_size);
            out.entries.push_back(std::move(e));
        }
        if (data_size >= uint64_t(size - data_start)) break;
        pos = data_start + int64_t(data_size);
    }
    out.ok = true;
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] Huffman tables and the bit reader
//-----------------------------------------------------------------------------

// Canonical Huffman decoder for one alphabet: left-aligned upper limits per
// code length, the first sorted position per length, and a 10-bit table
// that decodes short codes in one look.
struct Decode_Table {
    uint32_t count = 0;  // symbols in the alphabet
    uint32_t limit[16] = {};
    uint32_t first[16] = {};
    uint8_t quick_len[1024] = {};
    uint16_t quick_sym[1024] = {};
    uint16_t symbols[306] = {};
};

static constexpr int QUICK_BITS = 10;

static void make_dec(Decode_Table& t, const uint8_t* lengths, uint32_t n) {
    t.count = n;
    uint32_t cnt[16] = {};
    for (uint32_t s = 0; s < n; s++) cnt[lengths[s] & 15]++;
    cnt[0] = 0;
    t.limit[0] = 0;
    t.first[0] = 0;
    uint32_t c = 0;
    for (int L = 1; L < 16; L++) {
        c += cnt[L];
        t.limit[L] = c << (16 - L);
        c *= 2;
        t.first[L] = t.first[L - 1] + cnt[L - 1];
    }
    memset(t.symbols, 0, sizeof t.symbols);
    uint32_t at[16];
    memcpy(at, t.first, sizeof at);
    for (uint32_t s = 0; s < n; s++) {
        int L = lengths[s] & 15;
        if (L == 0) continue;
        if (at[L] < 306) t.symbols[at[L]] = uint16_t(s);
        at[L]++;
    }
    int L = 1;
    for (uint32_t code = 0; code < (1u << QUICK_BITS); code++) {
        uint32_t v = code << (16 - QUICK_BITS);
        while (L < 16 && v >= t.limit[L]) L++;
        t.quick_len[code] = uint8_t(L);
        t.quick_sym[code] = 0;
        if (L < 16) {
            uint32_t pos = t.first[L] + ((v - t.limit[L - 1]) >> (16 - L));
            if (pos < n) t.quick_sym[code] = t.symbols[pos];
        }
    }
}

// Bits are taken most significant first. The buffer holds the packed bytes
// from `base` to `end` (positions in the whole packed data) followed by
// zeros, so peeks a few bytes past the data read zeros, never outside.
struct Bit_Reader {
    const uint8_t* buf = nullptr;
    size_t base = 0;
    size_t end = 0;
    size_t data_len = 0;  // all the packed bytes of the entry
    uint64_t bit = 0;     // position in bits, in the whole packed data
    size_t byte_pos() const { return size_t(bit >> 3); }
    const uint8_t* at(size_t pos) const { return buf + (pos - base); }
};

static inline uint32_t peek16(const Bit_Reader& r) {
    return (uint32_t(be_load(r.at(r.byte_pos()), 4)) << (r.bit & 7)) >> 16;
}

static inline uint32_t peek32(const Bit_Reader& r) {
    const uint8_t* p = r.at(r.byte_pos());
    int b = int(r.bit & 7);
    uint32_t v = uint32_t(be_load(p, 4)) << b;
    if (b) v |= uint32_t(p[4]) >> (8 - b);
    return v;
}

// Takes n bits (at most 16).
static inline uint32_t get_bits(Bit_Reader& r, int n) {
    uint32_t v = peek16(r) >> (16 - n);
    r.bit += uint64_t(n);
    return v;
}

static inline uint32_t decode_symbol(Bit_Reader& r, const Decode_Table& t) {
    uint32_t v = peek16(r) & 0xFFFE;
    if (v < t.limit[QUICK_BITS]) {
        uint32_t c = v >> (16 - QUICK_BITS);
        r.bit += t.quick_len[c];
        return t.quick_sym[c];
    }
    int L = 15;
    for (int l = QUICK_BITS + 1; l < 15; l++) {
        if (v < t.limit[l]) {
            L = l;
            break;
        }
    }
    r.bit += uint64_t(L);
    uint32_t pos = t.first[L] + ((v - t.limit[L - 1]) >> (16 - L));
    return pos < t.count ? t.symbols[pos] : 0;
}

//-----------------------------------------------------------------------------
// [SECTION] Blocks and tables
//-----------------------------------------------------------------------------

struct Block_Header {
    size_t start = 0;    // byte position after the header
    size_t size = 0;     // bytes
    int valid_bits = 8;  // in the block's last byte, 1-8
    bool last = false;
    bool tables = false;
};

struct Tables {
    Decode_Table main, dist, low_dist, rep_len, bit_len;
};

struct Filter {
    uint64_t start = 0;  // absolute output position
    uint32_t length = 0;
    uint8_t type = 0;      // 0 delta, 1 x86 E8, 2 x86 E8/E9, 3 ARM
    uint8_t channels = 0;  // delta only
};

static bool read_block_header(Bit_Reader& r, Block_Header* h) {
    r.bit = (r.bit + 7) & ~uint64_t(7);
    size_t p = r.byte_pos();
    if (p + 2 > r.data_len) return false;
    const uint8_t* b = r.at(p);
    uint8_t flags = b[0];
    int count = ((flags >> 3) & 3) + 1;
    if (count == 4) return false;
    uint8_t check = b[1];
    uint32_t size = uint32_t(le_load(&b[2], count));
    if (uint8_t(0x5A ^ flags ^ size ^ (size >> 8) ^ (size >> 16)) != check) return false;
    h->start = p + 2 + size_t(count);
    h->size = size;
    h->valid_bits = (flags & 7) + 1;
    h->last = (flags & 0x40) != 0;
    h->tables = (flags & 0x80) != 0;
    r.bit = uint64_t(h->start) * 8;
    return h->start + h->size <= r.data_len;
}

static bool read_tables(Bit_Reader& r, Tables& t) {
    uint8_t bl[20];
    for (int i = 0; i < 20; i++) {
        if (r.byte_pos() > r.data_len) return false;
        uint8_t len = uint8_t(get_bits(r, 4));
        if (len != 15) {
            bl[i] = len;
            continue;
        }
        uint32_t zeros = get_bits(r, 4);
        if (zeros == 0) {
            bl[i] = 15;
            continue;
        }
        zeros += 2;
        while (zeros-- > 0 && i < 20) bl[i++] = 0;
        i--;
    }
    make_dec(t.bit_len, bl, 20);

    uint8_t lens[430];
    for (int i = 0; i < 430;) {
        if (r.byte_pos() > r.data_len) return false;
        uint32_t s = decode_symbol(r, t.bit_len);
        if (s < 16) {
            lens[i++] = uint8_t(s);
        } else if (s < 18) {
            uint32_t n = s == 16 ? 3 + get_bits(r, 3) : 11 + get_bits(r, 7);
            if (i == 0) return false;
            while (n-- > 0 && i < 430) {
                lens[i] = lens[i - 1];
                i++;
            }
        } else {
            uint32_t n = s == 18 ? 3 + get_bits(r, 3) : 11 + get_bits(r, 7);
            while (n-- > 0 && i < 430) lens[i++] = 0;
        }
    }
    make_dec(t.main, lens, 306);
    make_dec(t.dist, lens + 306, 64);
    make_dec(t.low_dist, lens + 370, 16);
    make_dec(t.rep_len, lens + 386, 44);
    return true;
}

static uint32_t filter_data(Bit_Reader& r) {
    int n = int(get_bits(r, 2)) + 1;
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= get_bits(r, 8) << (8 * i);
    return v;
}

static uint32_t slot_length(Bit_Reader& r, uint32_t slot) {
    if (slot < 8) return 2 + slot;
    int b = int(slot / 4 - 1);
    return 2 + ((4 | (slot & 3)) << b) + get_bits(r, b);
}

// The block's data is used up: past its last byte, or on it past the
// valid bits.
static bool block_done(const Bit_Reader& r, const Block_Header& h) {
    size_t p = r.byte_pos();
    size_t last = h.start + h.size;  // one past the last byte
    if (p + 1 > last) return true;
    return p + 1 == last && int(r.bit & 7) >= h.valid_bits;
}

//-----------------------------------------------------------------------------
// [SECTION] Filters
//-----------------------------------------------------------------------------

// The filters undo what the archiver did to the data before compressing it.
// Matches refer to the unfiltered data, so a filter runs on a copy of its
// finished block (b, in place; tmp is scratch of the same length) just
// before the block is handed on, while the window keeps the unfiltered bytes.
static void filter_block(const Filter& f, uint8_t* b, uint8_t* tmp) {
    const size_t len = f.length;
    // An archive may record a filter of no bytes: there is nothing to undo,
    // and the buffers may not even exist yet.
    if (len == 0) return;
    if (f.type == 0) {
        memcpy(tmp, b, len);
        size_t k = 0;
        for (size_t c = 0; c < f.channels; c++) {
            uint8_t prev = 0;
            for (size_t i = c; i < len; i += f.channels) {
                prev = uint8_t(prev - tmp[k++]);
                b[i] = prev;
            }
        }
    } else if (f.type == 1 || f.type == 2) {
        size_t i = 0;
        while (i + 4 < len) {
            uint8_t c = b[i];
            if (c != 0xE8 && !(f.type == 2 && c == 0xE9)) {
                i++;
                continue;
            }
            int64_t offset = int64_t((f.start + i + 1) % 0x1000000);
            uint8_t* p = b + i + 1;
            int32_t a = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            auto store = [p](int64_t v) {
                uint32_t u = uint32_t(v);
                p[0] = uint8_t(u);
                p[1] = uint8_t(u >> 8);
                p[2] = uint8_t(u >> 16);
                p[3] = uint8_t(u >> 24);
            };
            if (a < 0) {
                if (a + offset >= 0) store(int64_t(a) + 0x1000000);
            } else if (a < 0x1000000) {
                store(a - offset);
            }
            i += 5;
        }
    } else {
        for (size_t i = 0; i + 3 < len; i += 4) {
            if (b[i + 3] != 0xEB) continue;
            uint32_t v = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16;
            v -= uint32_t((f.start + i) / 4);
            b[i] = uint8_t(v);
            b[i + 1] = uint8_t(v >> 8);
            b[i + 2] = uint8_t(v >> 16);
        }
    }
}

//-----------------------------------------------------------------------------
// [SECTION] BLAKE2sp
//-----------------------------------------------------------------------------

static constexpr uint32_t BLAKE2S_IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
static constexpr uint8_t BLAKE2S_SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

struct Blake2s {
    uint32_t h[8] = {};
    uint64_t t = 0;  // bytes compressed so far
    uint8_t buf[64] = {};
    size_t buf_len = 0;
    bool last_node = false;
};

static inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void blake2s_compress(Blake2s& s, const uint8_t* block, bool final) {
    uint32_t m[16], v[16];
    for (int i = 0; i < 16; i++)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    for (int i = 0; i < 8; i++) {
        v[i] = s.h[i];
        v[i + 8] = BLAKE2S_IV[i];
    }
    v[12] ^= uint32_t(s.t);
    v[13] ^= uint32_t(s.t >> 32);
    if (final) {
        v[14] = ~v[14];
        if (s.last_node) v[15] = ~v[15];
    }
    auto g = [&](int a, int b, int c, int d, uint32_t x, uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr32(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr32(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr32(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr32(v[b] ^ v[c], 7);
    };
    for (int r = 0; r < 10; r++) {
        const uint8_t* sg = BLAKE2S_SIGMA[r];
        g(0, 4, 8, 12, m[sg[0]], m[sg[1]]);
        g(1, 5, 9, 13, m[sg[2]], m[sg[3]]);
        g(2, 6, 10, 14, m[sg[4]], m[sg[5]]);
        g(3, 7, 11, 15, m[sg[6]], m[sg[7]]);
        g(0, 5, 10, 15, m[sg[8]], m[sg[9]]);
        g(1, 6, 11, 12, m[sg[10]], m[sg[11]]);
        g(2, 7, 8, 13, m[sg[12]], m[sg[13]]);
        g(3, 4, 9, 14, m[sg[14]], m[sg[15]]);
    }
    for (int i = 0; i < 8; i++) s.h[i] ^= v[i] ^ v[i + 8];
}

// A node of the BLAKE2sp tree: 32-byte digest, fanout 8, depth 2, inner
// length 32, at the given offset and depth.
static void blake2s_init(Blake2s& s, uint32_t node_offset, uint8_t node_depth, bool last_node) {
    uint8_t p[32] = {32, 0, 8, 2};
    p[8] = uint8_t(node_offset);
    p[9] = uint8_t(node_offset >> 8);
    p[10] = uint8_t(node_offset >> 16);
    p[11] = uint8_t(node_offset >> 24);
    p[14] = node_depth;
    p[15] = 32;
    for (int i = 0; i < 8; i++)
        s.h[i] = BLAKE2S_IV[i] ^ (uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
                                  uint32_t(p[4 * i + 3]) << 24);
    s.last_node = last_node;
}

// The last block waits in buf for blake2s_final, which marks it final.
static void blake2s_update(Blake2s& s, const uint8_t* p, size_t n) {
    while (n > 0) {
        if (s.buf_len == 64) {
            s.t += 64;
            blake2s_compress(s, s.buf, false);
            s.buf_len = 0;
        }
        size_t take = std::min(n, 64 - s.buf_len);
        memcpy(s.buf + s.buf_len, p, take);
        s.buf_len += take;
        p += take;
        n -= take;
    }
}

static void blake2s_final(Blake2s& s, uint8_t out[32]) {
    s.t += s.buf_len;
    memset(s.buf + s.buf_len, 0, 64 - s.buf_len);
    blake2s_compress(s, s.buf, true);
    for (int i = 0; i < 8; i++) {
        out[4 * i] = uint8_t(s.h[i]);
        out[4 * i + 1] = uint8_t(s.h[i] >> 8);
        out[4 * i + 2] = uint8_t(s.h[i] >> 16);
        out[4 * i + 3] = uint8_t(s.h[i] >> 24);
    }
}

// Eight leaves take the 64-byte blocks of the data in turn; the root hashes
// their digests. Fed piece by piece.
struct Blake2sp {
    Blake2s leaf[8];
    uint64_t length = 0;
    Blake2sp() {
        for (uint32_t i = 0; i < 8; i++) blake2s_init(leaf[i], i, 0, i == 7);
    }
    void update(const uint8_t* p, size_t n) {
        while (n > 0) {
            size_t take = std::min<size_t>(n, 64 - length % 64);
            blake2s_update(leaf[(length / 64) % 8], p, take);
            length += take;
            p += take;
            n -= take;
        }
    }
    void final(uint8_t out[32]) {
        uint8_t digests[8][32];
        for (int i = 0; i < 8; i++) blake2s_final(leaf[i], digests[i]);
        Blake2s root;
        blake2s_init(root, 0, 1, true);
        blake2s_update(root, &digests[0][0], sizeof digests);
        blake2s_final(root, out);
    }
};

void blake2sp(std::span<const uint8_t> data, uint8_t out[32]) {
    Blake2sp h;
    h.update(data.data(), data.size());
    h.final(out);
}

//-----------------------------------------------------------------------------
// [SECTION] The decoder
//-----------------------------------------------------------------------------

static constexpr size_t IN_PIECE = size_t(1) << 20;        // packed bytes read at a time
static constexpr size_t IN_AHEAD = 4096;                   // kept ahead of the reader: a block header and its tables
static constexpr size_t IN_PAD = 64;                       // zeros after the buffered bytes
static constexpr uint64_t MATCH_MAX = 4096;                // one symbol writes at most 3,600 bytes
static constexpr uint64_t FILTER_MAX = 0x400000;           // longer filters are dropped
static constexpr uint64_t WINDOW_MIN = uint64_t(8) << 20;  // a whole filter block fits beside the dictionary
static constexpr uint64_t OUT_STEP = uint64_t(1) << 20;    // decoded bytes handed on at a time

// The window for a dictionary: a power of two, at least WINDOW_MIN.
static uint64_t window_cap(uint64_t dict) {
    uint64_t want = std::max(dict, WINDOW_MIN);
    uint64_t cap = 1;
    while (cap < want) cap <<= 1;
    return cap;
}

int64_t window_bytes(const Rar_Entry& e) {
    if (e.method == 0 || e.unpacked <= 0 || e.dict < 0) return 0;
    return int64_t(std::min(uint64_t(e.unpacked), window_cap(uint64_t(e.dict))));
}

// Where the packed bytes come from: the archive, or memory.
struct Packed {
    int fd = -1;
    int64_t offset = 0;            // of the data area in the archive
    std::span<const uint8_t> mem;  // when fd is -1
    size_t size = 0;               // packed bytes
};

static zo_i18n::Text ends_early(int64_t at, int64_t needed) {
    return zo_i18n::textf("the RAR ends early (at %lld of the %lld bytes needed): it is not whole -- download it again",
                          (long long)at, (long long)needed);
}

static zo_i18n::Text cannot_read(int code) {
    return zo_i18n::textf("the RAR cannot be read (%s)", zo_i18n::errno_reason(code));
}

// Reads n bytes at pos of the packed data. False with *why set when the
// archive ends first or cannot be read.
static bool packed_read(const Packed& in, uint8_t* dst, size_t n, size_t pos, zo_i18n::Text* why) {
    if (in.fd < 0) {
        memcpy(dst, in.mem.data() + pos, n);
        return true;
    }
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(in.fd, dst + got, n - got, in.offset + int64_t(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) { return fail(why, cannot_read(errno)); }
        if (r == 0) { return fail(why, ends_early(in.offset + int64_t(pos + got), in.offset + int64_t(pos + n))); }
        got += size_t(r);
    }
    return true;
}

struct Free {
    void operator()(uint8_t* p) const { free(p); }
};
using Bytes = std::unique_ptr<uint8_t[], Free>;

// One entry's decoding: the packed bytes pass through a fixed input buffer;
// the output goes through a window that holds the dictionary, and leaves it
// in order, filtered, through the sink. Matches reach back at most the
// dictionary size, so memory is the window plus fixed buffers whatever the
// entry's size.
struct Decoder {
    const Packed& in;
    const Sink& sink;
    bool sink_stopped = false;
    std::string why;         // the failure as the decoder sees it ("bad tables")
    zo_i18n::Text read_why;  // or the archive could not be read, in words for the user

    Bytes in_buf;
    size_t in_cap = 0;  // packed bytes the buffer holds at most
    Bit_Reader r;
    Block_Header h;
    std::unique_ptr<Tables> t{new Tables};

    Bytes win;
    uint64_t win_size = 0;  // a power of two, or the whole output when that is smaller
    uint64_t mask = 0;      // win_size - 1; all ones when the window holds the whole output
    uint64_t out_len = 0;
    uint64_t pos = 0;   // bytes decoded
    uint64_t done = 0;  // bytes handed to the sink

    std::vector<Filter> filters;  // in reading order, from `head` on still to run
    size_t head = 0;
    std::vector<uint8_t> fbuf, ftmp;

    Decoder(const Packed& in_, const Sink& sink_) : in(in_), sink(sink_) {}

    bool setup(uint64_t length, uint64_t dict) {
        out_len = length;
        uint64_t cap = window_cap(dict);
        if (out_len <= cap) {
            win_size = out_len;
            mask = ~uint64_t(0);
        } else {
            win_size = cap;
            mask = cap - 1;
        }
        in_cap = std::min(in.size, IN_PIECE + IN_AHEAD);
        in_buf.reset(static_cast<uint8_t*>(malloc(in_cap + IN_PAD)));
        win.reset(huge_alloc(size_t(win_size)));
        if (!in_buf || !win) { return fail(&why, MSG_NO_MEMORY); }
        r.buf = in_buf.get();
        r.data_len = in.size;
        memset(in_buf.get(), 0, IN_PAD);
        return true;
    }

    // Keeps IN_AHEAD bytes (or all that is left) buffered ahead of the reader.
    bool fill() {
        if (r.end == r.data_len || r.byte_pos() + IN_AHEAD <= r.end) return true;
        size_t keep = std::min(r.byte_pos(), r.end);
        size_t kept = r.end - keep;
        memmove(in_buf.get(), r.at(keep), kept);
        r.base = keep;
        size_t n = std::min(in_cap - kept, r.data_len - r.end);
        if (!packed_read(in, in_buf.get() + kept, n, r.end, &read_why)) return false;
        r.end += n;
        memset(in_buf.get() + kept + n, 0, IN_PAD);
        return true;
    }

    bool emit(const uint8_t* p, size_t n) {
        if (n == 0 || sink(std::span<const uint8_t>(p, n))) return true;
        sink_stopped = true;
        return false;
    }

    // Hands on window bytes [from, to), which wrap at most once.
    bool emit_window(uint64_t from, uint64_t to) {
        while (from < to) {
            uint64_t at = from & mask;
            uint64_t n = std::min(to - from, win_size - at);
            if (!emit(win.get() + at, size_t(n))) return false;
            from += n;
        }
        return true;
    }

    // Hands on what is decoded, up to the first filter block not yet whole;
    // whole filter blocks are filtered on the way. Filters must come in
    // order of their blocks, which must not overlap: a filter whose block
    // starts before bytes already handed on cannot be run.
    bool flush() {
        for (;;) {
            uint64_t to = pos;
            const Filter* f = head < filters.size() ? &filters[head] : nullptr;
            if (f) {
                if (f->start < done) { return fail(&why, "filter out of range"); }
                to = std::min(to, f->start);
            }
            if (to > done) {
                if (!emit_window(done, to)) return false;
                done = to;
            }
            if (!f || f->start + f->length > pos) return true;
            size_t len = f->length;
            if (fbuf.size() < len) {
                fbuf.resize(len);
                ftmp.resize(len);
            }
            for (size_t i = 0; i < len;) {
                uint64_t at = (f->start + i) & mask;
                size_t n = size_t(std::min<uint64_t>(len - i, win_size - at));
                memcpy(fbuf.data() + i, win.get() + at, n);
                i += n;
            }
            filter_block(*f, fbuf.data(), ftmp.data());
            if (!emit(fbuf.data(), len)) return false;
            done = f->start + len;
            if (++head == filters.size()) {
                filters.clear();
                head = 0;
            }
        }
    }

    bool copy(uint64_t dist, uint32_t len) {
        if (dist == 0 || dist > pos) { return fail(&why, "distance before the start"); }
        if (dist > win_size) { return fail(&why, "distance beyond the dictionary"); }
        uint64_t n = std::min<uint64_t>(len, out_len - pos);
        uint64_t d = pos & mask, s = (pos - dist) & mask;
        uint8_t* w = win.get();
        if (d + n <= win_size && s + n <= win_size) {
            if (dist >= n) {
                // A distance of the whole window reads the bytes this copy
                // overwrites, each before it is overwritten.
                memmove(w + d, w + s, size_t(n));
            } else if (dist == 1) {
                memset(w + d, w[s], size_t(n));
            } else {
                for (uint64_t i = 0; i < n; i++) w[d + i] = w[s + i];
            }
        } else {
            for (uint64_t i = 0; i < n; i++) w[(pos + i) & mask] = w[(pos - dist + i) & mask];
        }
        pos += n;
        return true;
    }

    // Decodes until the output is whole, handing it on as it goes.
    bool run() {
        if (!fill()) return false;
        if (!read_block_header(r, &h)) { return fail(&why, "bad first block header"); }
        if (!fill()) return false;
        if (!h.tables || !read_tables(r, *t)) { return fail(&why, "bad first tables"); }
        uint32_t last_length = 0;
        uint64_t old[4] = {0, 0, 0, 0};
        bool ended = false;
        while (pos < out_len && !ended) {
            if (!flush()) return false;
            // Room in the window for what is not handed on yet, and a
            // bounded piece so that the sink hears of progress.
            uint64_t stop = std::min(out_len, pos + OUT_STEP);
            if (mask != ~uint64_t(0)) stop = std::min(stop, done + win_size - MATCH_MAX);
            if (stop <= pos) {
                // Only a filter block longer than the window holds it up.
                return fail(&why, "filter out of range");
            }
            while (pos < stop) {
                if (r.byte_pos() + IN_AHEAD > r.end && !fill()) return false;
                if (block_done(r, h)) {
                    while (block_done(r, h)) {
                        if (h.last) {
                            ended = true;
                            break;
                        }
                        if (!fill()) return false;
                        if (!read_block_header(r, &h)) { return fail(&why, "bad block header"); }
                        if (!fill()) return false;
                        if (h.tables && !read_tables(r, *t)) { return fail(&why, "bad tables"); }
                    }
                    if (ended) break;
                }
                if (r.byte_pos() > r.data_len) { return fail(&why, "read past the data"); }
                uint32_t s = decode_symbol(r, t->main);
                if (s < 256) {
                    win[pos & mask] = uint8_t(s);
                    pos++;
                    continue;
                }
                if (s == 256) {
                    Filter f;
                    f.start = uint64_t(filter_data(r)) + pos;
                    f.length = filter_data(r);
                    f.type = uint8_t(get_bits(r, 3));
                    if (f.type == 0) f.channels = uint8_t(get_bits(r, 5) + 1);
                    if (f.type <= 3 && f.length <= FILTER_MAX) filters.push_back(f);
                    continue;
                }
                if (s == 257) {
                    if (last_length != 0 && !copy(old[0], last_length)) return false;
                    continue;
                }
                if (s < 262) {
                    int k = int(s - 258);
                    uint64_t dist = old[k];
                    for (int i = k; i > 0; i--) old[i] = old[i - 1];
                    old[0] = dist;
                    uint32_t len = slot_length(r, decode_symbol(r, t->rep_len));
                    last_length = len;
                    if (!copy(dist, len)) return false;
                    continue;
                }
                uint32_t len = slot_length(r, s - 262);
                uint32_t d = decode_symbol(r, t->dist);
                uint64_t dist;
                if (d < 4) {
                    dist = d + 1;
                } else {
                    int b = int(d / 2 - 1);
                    dist = 1 + (uint64_t(2 | (d & 1)) << b);
                    if (b < 4) {
                        dist += get_bits(r, b);
                    } else {
                        if (b > 4) {
                            dist += uint64_t(peek32(r) >> (36 - b)) << 4;
                            r.bit += uint64_t(b - 4);
                        }
                        dist += decode_symbol(r, t->low_dist);
                    }
                }
                if (dist > 0x100) {
                    len++;
                    if (dist > 0x2000) {
                        len++;
                        if (dist > 0x40000) len++;
                    }
                }
                old[3] = old[2];
                old[2] = old[1];
                old[1] = old[0];
                old[0] = dist;
                last_length = len;
                if (!copy(dist, len)) return false;
            }
        }
        if (pos < out_len) { return fail(&why, "data ended early"); }
        if (!flush()) return false;
        if (head < filters.size()) {
            // A filter block reaches past the end of the output.
            return fail(&why, "filter out of range");
        }
        return true;
    }
};

bool unpack(std::span<const uint8_t> src, size_t data_len, std::span<uint8_t> dst, std::string* err) {
    if (src.size() < data_len || src.size() - data_len < 16) return fail(err, "read past the data");
    Packed in;
    in.mem = src;
    in.size = data_len;
    size_t at = 0;
    Sink into_dst = [&](std::span<const uint8_t> piece) {
        memcpy(dst.data() + at, piece.data(), piece.size());
        at += piece.size();
        return true;
    };
    Decoder d(in, into_dst);
    if (d.setup(dst.size(), dst.size()) && d.run()) return true;
    return fail(err, d.why);  // memory is always read whole
}

//-----------------------------------------------------------------------------
// [SECTION] Decoding one entry
//-----------------------------------------------------------------------------

// Hashes pieces on a second thread while the caller hands the same piece
// on. For a stored entry the hash is about a quarter of the time and the
// reads and writes most of the rest; this way neither waits for the other.
// One piece at a time, in order. Without the thread, give() hashes at once.
struct Side_Hash {
    std::function<void(std::span<const uint8_t>)> hash;
    pthread_t th{};
    bool running = false;
    std::mutex mu;
    std::condition_variable cv;
    std::span<const uint8_t> piece;
    bool full = false, quit = false;

    explicit Side_Hash(std::function<void(std::span<const uint8_t>)> h) : hash(std::move(h)) {
        running = pthread_create(&th, nullptr, &Side_Hash::main, this) == 0;
    }
    ~Side_Hash() {
        if (!running) return;
        {
            std::lock_guard lock(mu);
            quit = true;
        }
        cv.notify_all();
        pthread_join(th, nullptr);
    }
    static void* main(void* arg) {
        Side_Hash& s = *static_cast<Side_Hash*>(arg);
        std::unique_lock lock(s.mu);
        for (;;) {
            s.cv.wait(lock, [&] { return s.full || s.quit; });
            if (!s.full) return nullptr;
            lock.unlock();
            s.hash(s.piece);
            lock.lock();
            s.full = false;
            s.cv.notify_all();
        }
    }
    // The piece must stay as it is until the next wait() returns.
    void give(std::span<const uint8_t> p) {
        if (!running) return hash(p);
        {
            std::lock_guard lock(mu);
            piece = p;
            full = true;
        }
        cv.notify_all();
    }
    void wait() {
        if (!running) return;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !full; });
    }
};

zo_i18n::Text refusal(const Rar_Entry& e) {
    if (e.dir || e.solid || e.split || e.encrypted || e.version != 0)
        return zo_i18n::plain_text("unsupported (encrypted, solid, split or RAR 7)");
    if (e.unpacked < 0 || e.packed < 0) return zo_i18n::plain_text("too big to unpack (at most 2 GiB is read)");
    if (e.unpacked > ENTRY_MAX || e.packed > ENTRY_MAX)
        return zo_i18n::textf("too big to unpack (%lld bytes; at most 2 GiB is read)",
                              (long long)std::max(e.unpacked, e.packed));
    if (e.link) return zo_i18n::plain_text("a link to another entry; links are not unpacked");
    return {};
}

bool decode_entry(int fd, const Rar_Entry& e, const Sink& sink, zo_i18n::Text* err) {
    if (err) *err = {};
    zo_i18n::Text why = refusal(e);
    if (!why.en.empty()) return fail(err, std::move(why));
    // A cut-off download: said before anything is read or allocated.
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(err, cannot_read(errno));
    if (e.data_offset > st.st_size || e.packed > st.st_size - e.data_offset)
        return fail(err, ends_early(st.st_size, e.data_offset + e.packed));
    // The hash goes along with the bytes; CRC-32 when the archive has one.
    uLong crc = crc32(0, nullptr, 0);
    std::unique_ptr<Blake2sp> blake;
    if (!e.has_crc && e.has_blake2) blake.reset(new Blake2sp);
    auto hash = [&](std::span<const uint8_t> piece) {
        if (e.has_crc) crc = crc32_z(crc, piece.data(), piece.size());
        else if (blake) blake->update(piece.data(), piece.size());
    };
    Sink hashed = [&](std::span<const uint8_t> piece) {
        hash(piece);
        return sink(piece);
    };
    Packed in;
    in.fd = fd;
    in.offset = e.data_offset;
    in.size = size_t(e.packed);
    if (e.method == 0) {
        // Stored: the data area is the file. A shorter one is a damaged
        // archive, never padded out.
        if (e.packed < e.unpacked)
            return fail(err,
                        zo_i18n::plain_text(
                            "the archive is damaged: the stored data is shorter than the file -- download it again"));
        const size_t size = size_t(e.unpacked);
        if (size <= IN_PIECE) {
            Bytes buf(static_cast<uint8_t*>(malloc(size ? size : 1)));
            if (!buf) return fail(err, zo_i18n::plain_text(MSG_NO_MEMORY));
            if (!packed_read(in, buf.get(), size, 0, err)) return false;
            if (size > 0 && !hashed({buf.get(), size})) return false;  // the sink's own reason stands
        } else {
            // Two buffers: one is read into while the other's piece is hashed.
            Bytes bufs[2] = {Bytes(static_cast<uint8_t*>(malloc(IN_PIECE))),
                             Bytes(static_cast<uint8_t*>(malloc(IN_PIECE)))};
            if (!bufs[0] || !bufs[1]) return fail(err, zo_i18n::plain_text(MSG_NO_MEMORY));
            Side_Hash side(hash);
            for (size_t at = 0, i = 0; at < size; i++) {
                size_t n = std::min(IN_PIECE, size - at);
                uint8_t* b = bufs[i & 1].get();
                if (!packed_read(in, b, n, at, err)) return false;
                side.wait();
                side.give({b, n});
                if (!sink({b, n})) return false;  // the sink's own reason stands
                at += n;
            }
            side.wait();
        }
    } else {
        Decoder d(in, hashed);
        if (!d.setup(uint64_t(e.unpacked), uint64_t(e.dict)) || !d.run()) {
            if (d.sink_stopped) return false;
            if (!d.read_why.en.empty()) return fail(err, std::move(d.read_why));
            // What the decoder found wrong means nothing to the user: the
            // data is damaged, unless memory ran out.
            return fail(err, zo_i18n::plain_text(d.why == MSG_NO_MEMORY ? MSG_NO_MEMORY : MSG_DAMAGED));
        }
    }
    if (e.has_crc) {
        if (uint32_t(crc) != e.crc) return fail(err, zo_i18n::plain_text(MSG_BAD_HASH));
    } else if (blake) {
        uint8_t digest[32];
        blake->final(digest);
        if (memcmp(digest, e.blake2, 32) != 0) return fail(err, zo_i18n::plain_text(MSG_BAD_HASH));
    }
    return true;
}

}  // namespace rar5
