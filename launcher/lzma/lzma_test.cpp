// The decoder against liblzma (the oracle), plus streams written symbol by
// symbol by a small range encoder below, for the faults that no real
// encoder produces.
#include "launcher/lzma/lzma.h"

#include "shared/zo_system/base/le.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The fields overwrite what the preset chose, and the tests fill them by position: {6, 3, 0, 2,
// 4096} is preset 6, lc 3, lp 0, pb 2 and a 4 KiB dictionary. liblzma takes no lc + lp above 4 and
// no dictionary below 4096 bytes.
struct Enc_Options {
    uint32_t preset = 6;
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t dict = 1 << 20;
};

// An LZMA-alone stream from liblzma: size field all ones, end marker.
Bytes lib_encode(const Bytes& data, const Enc_Options& o = {}) {
    lzma_options_lzma opt;
    // The preset fills the whole struct, so it has to come before the four fields below; the other
    // way round it would wipe them out.
    lzma_lzma_preset(&opt, o.preset);
    opt.lc = o.lc;
    opt.lp = o.lp;
    opt.pb = o.pb;
    opt.dict_size = o.dict;
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&s, &opt), LZMA_OK);
    // The single lzma_code call below must reach the end of the stream, so the buffer has room for
    // data that does not compress, and the fixed 4096 covers the header and end marker when data
    // is empty.
    Bytes out(data.size() + data.size() / 2 + 4096);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// liblzma's verdict: true when it decodes the stream to its end (end marker
// or the size in the header) within `cap` output bytes.
bool lib_decode(const Bytes& src, Bytes* out, size_t cap) {
    lzma_stream s = LZMA_STREAM_INIT;
    // The second argument caps the decoder's memory at 64 MiB, so a stream whose header asks for a
    // much larger dictionary counts as not decoded.
    if (lzma_alone_decoder(&s, 64 << 20) != LZMA_OK) return false;
    out->assign(cap, 0);
    s.next_in = src.data();
    s.avail_in = src.size();
    s.next_out = out->data();
    s.avail_out = out->size();
    // Everything happens in one call. Output that fills cap before the stream has ended gives a
    // code other than LZMA_STREAM_END, so the verdict is false.
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // The trim happens on failure too: the mutation test uses the bytes produced before liblzma
    // gave up.
    out->resize(s.total_out);
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

// The size of *out is how the decoder learns the expected length, so n must be the exact decoded
// size. After false the contents mean nothing.
bool our_decode(const Bytes& src, size_t n, Bytes* out) {
    out->assign(n, 0);
    return lzma::decode(src, *out);
}

// Through a window: every stretch the sink gets is appended to *out; each is
// at most the window and none is empty.
bool window_decode(const Bytes& src, uint64_t size, Bytes* out) {
    out->clear();
    // The window is exactly as large as window_size asks for, so these tests run with the least
    // room allowed. A header shorter than 13 bytes gives an empty window.
    Bytes window(size_t(lzma::window_size(src, size)));
    struct Got {
        Bytes* out;
        size_t window;
        bool sane = true;
    } got{out, window.size()};
    // The callback is a plain function pointer, so the lambda captures nothing and reaches its
    // state through ctx.
    lzma::Sink sink{[](void* ctx, const uint8_t* b, size_t n) {
                        Got& g = *static_cast<Got*>(ctx);
                        // The flag stays false once a stretch breaks the rule, so one check after
                        // the decode covers every call, also when the decode itself fails.
                        g.sane = g.sane && n > 0 && n <= g.window;
                        g.out->insert(g.out->end(), b, b + n);
                        return true;
                    },
                    &got};
    bool ok = lzma::decode_to(src, size, window, sink);
    EXPECT_TRUE(got.sane);
    // The size is compared as well, because a decode could report success and still have handed
    // over too few or too many bytes.
    return ok && out->size() == size;
}

// decode_from, the stream handed over `piece` bytes at a time.
bool source_decode(const Bytes& src, uint64_t size, size_t piece, Bytes* out) {
    out->clear();
    struct Feed {
        const Bytes* src;
        size_t at, piece;
    } feed{&src, 0, piece};
    lzma::Source source{[](void* ctx, uint8_t* buf, size_t cap) {
                            Feed& f = *static_cast<Feed*>(ctx);
                            // The smallest of three limits: the room offered, the piece size and
                            // what is left. A 20-byte stream in pieces of 7 comes as 7, 7, 6 and
                            // then 0, which tells the decoder that the stream has ended.
                            size_t n = std::min({cap, f.piece, f.src->size() - f.at});
                            memcpy(buf, f.src->data() + f.at, n);
                            f.at += n;
                            return n;
                        },
                        &feed};
    lzma::Sink sink{[](void* ctx, const uint8_t* b, size_t n) {
                        static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), b, b + n);
                        return true;
                    },
                    out};
    return lzma::decode_from(source, size, sink) && out->size() == size;
}

// Deterministic test inputs.
Bytes random_bytes(size_t n, uint64_t seed) {
    // The C++ standard fixes this generator's output, so a seed gives the same bytes on every
    // platform. The helpers use its raw values, since the library's distributions may differ
    // between implementations.
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

// Strings words together until there are at least n bytes and cuts the rest off, so the last word
// may be incomplete. The small vocabulary gives the encoder plenty of matches.
Bytes text_bytes(size_t n, uint64_t seed) {
    static const char* words[] = {"the ",   "launcher ", "carries ", "sources ",   "of ", "a ",  "port ",
                                  "block ", "int ",      "return ",  "(x + 1);\n", "{\n", "}\n", "static "};
    std::mt19937_64 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % (sizeof words / sizeof *words)];
    s.resize(n);
    return bytes_of(s);
}

// Joins segments of 1 to 65536 bytes, each of one of four kinds, and cuts the result to n. A small
// n is often filled by the first segment alone, so the seed then decides which kind it is.
Bytes mixed_bytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        size_t part = 1 + rng() % 65536;
        Bytes p;
        switch (rng() % 4) {
        case 0: p = text_bytes(part, rng()); break;
        case 1: p = random_bytes(part, rng()); break;
        case 2: p.assign(part, uint8_t(rng())); break;
        default:  // records with small differences: matched literals, reps
            // Records of 24 bytes in which only byte 5 is random. The rest matches at distance 24,
            // so an encoder can write a literal for the odd byte and go on with the same distance.
            for (size_t i = 0; i < part; i++) p.push_back(uint8_t(i % 24 == 5 ? rng() : i % 24));
        }
        b.insert(b.end(), p.begin(), p.end());
    }
    b.resize(n);
    return b;
}

// Works on its own copy of the stream. The field is 8 bytes, little-endian, at offset 5, after the
// properties byte and the 4-byte dictionary size, so s must hold at least 13 bytes.
Bytes with_size_field(Bytes s, uint64_t size) {
    le_store(&s[5], size, 8);
    return s;
}

// ----------------------------------------------------------------------------
// A range encoder that writes chosen symbols, mirroring the decoder's model,
// so tests can make streams with faults: a distance before the first byte, a
// repeat at position 0, an early end marker.

struct Sym_Writer {
    uint32_t lc = 3, lp = 0, pb = 2;
    // range encoder
    uint64_t low = 0;
    // Kept at 2^24 or more between symbols: each coding step shifts bytes out until that holds
    // again. low has 64 bits so that a carry shows up as bit 32.
    uint32_t range = 0xFFFFFFFF;
    // The last finished byte is held back here because a later carry can still raise it by one.
    // cache_size counts it together with the 0xFF bytes waiting behind it. Starting with one
    // cached 0 makes the first coder byte 0, as the decoder demands.
    uint8_t cache = 0;
    uint64_t cache_size = 1;
    Bytes raw;
    // model (same layout as the decoder's, flattened)
    std::vector<uint16_t> is_match = std::vector<uint16_t>(12 * 16, 1024), is_rep = std::vector<uint16_t>(12, 1024),
                          g0 = std::vector<uint16_t>(12, 1024), g1 = std::vector<uint16_t>(12, 1024),
                          g2 = std::vector<uint16_t>(12, 1024), rep0_long = std::vector<uint16_t>(12 * 16, 1024),
                          slot = std::vector<uint16_t>(4 * 64, 1024), special = std::vector<uint16_t>(115, 1024),
                          align = std::vector<uint16_t>(16, 1024), lit;
    // Lengths 2 to 17 have separate trees of 8 entries for each position state; the tree for
    // longer ones is shared. Entry 0 of each tree is unused, since nodes count from 1.
    struct Len {
        uint16_t choice = 1024, choice2 = 1024;
        std::vector<uint16_t> low = std::vector<uint16_t>(16 * 8, 1024), mid = std::vector<uint16_t>(16 * 8, 1024),
                              high = std::vector<uint16_t>(256, 1024);
    } len, rep_len;
    // A state below 7 means the last symbol was a literal. rep holds the last four distances,
    // newest first, each stored as the distance minus one, so 0 means the previous byte.
    uint32_t state = 0, rep[4] = {0, 0, 0, 0};
    Bytes data;  // what the decoder will have produced so far

    // There are 0x300 probabilities for each literal context and 2^(lc + lp) contexts: 6144
    // entries for lc 3 and lp 0, about 3.1 million for lc 8 and lp 4. 1024 of 2048 is an even
    // chance.
    Sym_Writer(uint32_t lc_, uint32_t lp_, uint32_t pb_) : lc(lc_), lp(lp_), pb(pb_) {
        lit.assign(size_t(0x300) << (lc + lp), 1024);
    }
    // Bytes go out once no later carry can change them: either low's top byte is below 0xFF, or
    // the carry has already arrived in bit 32. Otherwise the 0xFF is only counted.
    void shift_low() {
        if (uint32_t(low) < 0xFF000000u || (low >> 32) != 0) {
            uint8_t carry = uint8_t(low >> 32), t = cache;
            do {
                // With cache 0x12, one 0xFF waiting and a carry, this writes 0x13 and then 0x00,
                // because the carry ripples through the waiting byte.
                raw.push_back(uint8_t(t + carry));
                t = 0xFF;
            } while (--cache_size);
            cache = uint8_t(low >> 24);
        }
        // After a write the count is 0, so this counts the new cache byte; when nothing was
        // written it counts one more waiting 0xFF.
        cache_size++;
        low = (low & 0x00FFFFFF) << 8;
    }
    // p is the chance of a 0 in units of 1/2048. A 0 keeps the lower part of the range, a 1 the
    // upper. p then moves 1/32 of the way towards the bit: from 1024 to 1056 after a 0, to 992
    // after a 1. The rounding keeps it within 31 to 2017, so neither part is ever empty. The
    // decoder must make the same updates, or all later symbols come out wrong.
    void bit(uint16_t& p, uint32_t b) {
        uint32_t bound = (range >> 11) * p;
        if (!b) {
            range = bound;
            p = uint16_t(p + ((2048 - p) >> 5));
        } else {
            low += bound;
            range -= bound;
            p = uint16_t(p - (p >> 5));
        }
        while (range < (1u << 24)) range <<= 8, shift_low();
    }
    // Writes v from its highest bit down, with m naming the node reached: 5 in 3 bits goes through
    // nodes 1, 3 and 6. probs needs 2^bits entries.
    void tree(uint16_t* probs, int bits, uint32_t v) {
        uint32_t m = 1;
        for (int i = bits - 1; i >= 0; i--) {
            uint32_t b = (v >> i) & 1;
            bit(probs[m], b);
            m = (m << 1) | b;
        }
    }
    // Like tree, but from the lowest bit up: 6 in 3 bits is written as 0, 1, 1 through nodes 1, 2
    // and 5.
    void reverse(uint16_t* probs, int bits, uint32_t v) {
        uint32_t m = 1;
        for (int i = 0; i < bits; i++) {
            uint32_t b = (v >> i) & 1;
            bit(probs[m], b);
            m = (m << 1) | b;
        }
    }
    // These bits have no probability: each halves the range, and a 1 takes the upper half. They
    // serve the middle bits of far distances.
    void direct(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            range >>= 1;
            if ((v >> i) & 1) low += range;
            while (range < (1u << 24)) range <<= 8, shift_low();
        }
    }
    // Three ranges: match lengths 2 to 9, 10 to 17 and 18 to 273. The longest, 273, arrives as n =
    // 271 and is written as 255 in the 8-bit tree.
    void length(Len& l, uint32_t n, uint32_t ps) {  // n = match length - 2
        if (n < 8) {
            bit(l.choice, 0);
            tree(&l.low[ps * 8], 3, n);
        } else if (n < 16) {
            bit(l.choice, 1);
            bit(l.choice2, 0);
            tree(&l.mid[ps * 8], 3, n - 8);
        } else {
            bit(l.choice, 1);
            bit(l.choice2, 1);
            tree(l.high.data(), 8, n - 16);
        }
    }
    // The low pb bits of the output position: with pb 2, position 5 gives 1. Symbols must take it
    // before their bytes are added to data.
    uint32_t pos_state() const { return uint32_t(data.size()) & ((1u << pb) - 1); }
    void literal(uint8_t byte) {
        bit(is_match[state * 16 + pos_state()], 0);
        uint32_t prev = data.empty() ? 0 : data.back();
        // The context puts the low lp bits of the position above the top lc bits of the previous
        // byte. With lc 3 and lp 0, a previous 'a' (0x61) gives context 3, whose table starts at
        // entry 2304. The first byte counts 0 as its predecessor.
        uint16_t* probs = &lit[0x300 * (((uint32_t(data.size()) & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc)))];
        uint32_t sym = 1;
        if (state < 7) {
            tree(probs, 8, byte);
        } else {
            // Right after a match the byte at the last distance serves as a prediction. rep[0]
            // must lie within data here, so no literal may directly follow an end marker or a
            // match that reached before the first byte.
            uint32_t mb = data[data.size() - rep[0] - 1];
            bool same = true;
            for (int i = 7; i >= 0; i--) {
                uint32_t b = (byte >> i) & 1, mbit = (mb >> i) & 1;
                // While the bits agree with the predicted byte, its next bit picks the second or
                // third 0x100 entries of the table. From the first difference on, the plain tree
                // in the first 0x100 is used.
                bit(probs[same ? ((1 + mbit) << 8) + sym : sym], b);
                sym = (sym << 1) | b;
                if (b != mbit) same = false;
            }
        }
        data.push_back(byte);
        // The result is always below 7, so only the first literal after a match is coded against a
        // predicted byte. State 7, for example, goes to 4, then 1, then 0.
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    }
    void copy(uint32_t dist, uint32_t n) {
        // Copying byte by byte lets a match read what it has just written: after one 'a', distance
        // 0 and length 10 add ten more. A distance that reaches before the start copies nothing,
        // so faulty symbols can be written without reading outside data.
        for (uint32_t i = 0; i < n && dist < data.size(); i++) data.push_back(data[data.size() - dist - 1]);
    }
    // A new match; dist 0xFFFFFFFF writes the end marker.
    void match(uint32_t dist, uint32_t n) {
        uint32_t ps = pos_state();
        bit(is_match[state * 16 + ps], 1);
        bit(is_rep[state], 0);
        length(len, n - 2, ps);
        state = state < 7 ? 7 : 10;
        uint32_t s;
        if (dist < 4) {
            s = dist;
        } else {
            // The slot is twice the number of the top bit plus the bit below it. 9 is 1001 in
            // binary, top bit 3 with a 0 after it, so its slot is 6.
            int top = 31 - __builtin_clz(dist);
            s = uint32_t(top * 2) + ((dist >> (top - 1)) & 1);
        }
        // Lengths 2, 3 and 4 each have their own slot tree; all longer ones share the fourth.
        uint32_t ls = n - 2 < 3 ? n - 2 : 3;
        tree(&slot[ls * 64], 6, s);
        if (s >= 4) {
            // base is the smallest distance in the slot and rest what must be added. For 9 in slot
            // 6, nd is 2, base 8 and rest 1.
            uint32_t nd = (s >> 1) - 1, base = (2 | (s & 1)) << nd, rest = dist - base;
            if (s < 14) {
                // The small trees lie packed in one array. The last slot here, 13, has base 96 and
                // starts at 83; its highest node is 31, so entry 114 is the last one used of 115.
                reverse(&special[base - s], int(nd), rest);
            } else {
                // For 100000 the slot is 33 and rest is 1696: 106 goes out as 11 direct bits, then
                // 0 through the align tree. The end marker takes slot 63 with all the remaining
                // bits set.
                direct(rest >> 4, int(nd) - 4);
                reverse(align.data(), 4, rest & 15);
            }
        }
        rep[3] = rep[2], rep[2] = rep[1], rep[1] = rep[0], rep[0] = dist;
        if (dist != 0xFFFFFFFF) copy(dist, n);
    }
    // Repeats a single byte at the newest distance. No length is written and the order of the
    // distances stays as it is.
    void short_rep() {
        uint32_t ps = pos_state();
        bit(is_match[state * 16 + ps], 1);
        bit(is_rep[state], 1);
        bit(g0[state], 0);
        bit(rep0_long[state * 16 + ps], 0);
        state = state < 7 ? 9 : 11;
        copy(rep[0], 1);
    }
    // Reuses one of the four stored distances and moves it to the front; those that were ahead of
    // it step back by one.
    void rep_match(int which, uint32_t n) {
        uint32_t ps = pos_state();
        bit(is_match[state * 16 + ps], 1);
        bit(is_rep[state], 1);
        if (which == 0) {
            bit(g0[state], 0);
            bit(rep0_long[state * 16 + ps], 1);
        } else {
            bit(g0[state], 1);
            uint32_t d;
            if (which == 1) {
                bit(g1[state], 0);
                d = rep[1];
            } else {
                bit(g1[state], 1);
                bit(g2[state], which == 3);
                // The distance has to be read before the shifts below overwrite its place. For
                // which == 2, rep[3] stays untouched.
                d = rep[which];
                if (which == 3) rep[3] = rep[2];
                rep[2] = rep[1];
            }
            rep[1] = rep[0];
            rep[0] = d;
        }
        // Repeats have their own length probabilities, apart from those of new matches.
        length(rep_len, n - 2, ps);
        state = state < 7 ? 8 : 11;
        copy(rep[0], n);
    }
    // The whole LZMA-alone stream: header, coder bytes.
    Bytes finish(uint64_t size_field = ~uint64_t(0), uint32_t dict = 1 << 20) {
        // Five shifts push out the cached byte and the four bytes of low, enough for the decoder
        // to settle the last symbol. Call finish once, after the last symbol, since it changes the
        // coder's state.
        for (int i = 0; i < 5; i++) shift_low();
        Bytes s = {uint8_t((pb * 5 + lp) * 9 + lc)};
        le_append(s, dict, 4);
        le_append(s, size_field, 8);
        s.insert(s.end(), raw.begin(), raw.end());
        return s;
    }
};

// ----------------------------------------------------------------------------

TEST(lzma, decodes_what_liblzma_decodes) {
    struct Case {
        const char* why;
        Bytes data;
        Enc_Options opt;
    };
    Bytes overlap;
    for (int i = 0; i < 5000; i++) overlap.push_back(uint8_t("abcab"[i % 5]));
    Bytes periods;  // runs whose period grows: overlapping copies of every short distance
    for (int p = 1; p < 40; p++)
        for (int i = 0; i < 300; i++) periods.push_back(uint8_t('A' + i % p));
    const Case cases[] = {
        {"empty", {}, {}},
        {"one byte", {0x42}, {}},
        {"text", text_bytes(20000, 1), {}},
        {"text, fastest preset", text_bytes(20000, 2), {0, 3, 0, 2, 1 << 16}},
        {"random", random_bytes(20000, 3), {}},
        {"long run", Bytes(300000, 0x61), {}},
        {"overlapping matches", overlap, {}},
        {"every short period", periods, {}},
        {"lc 0 lp 0 pb 0", mixed_bytes(60000, 4), {6, 0, 0, 0, 1 << 20}},
        {"lc 4 lp 0 pb 4", mixed_bytes(60000, 5), {6, 4, 0, 4, 1 << 20}},
        {"lc 0 lp 4 pb 1", mixed_bytes(60000, 6), {6, 0, 4, 1, 1 << 20}},
        {"lc 1 lp 3 pb 3", mixed_bytes(60000, 7), {6, 1, 3, 3, 1 << 20}},
        {"multi-megabyte mixed block", mixed_bytes(3 << 20, 8), {6, 3, 0, 2, 4 << 20}},
    };
    // liblzma must first give back the input from its own stream. If that fails the test stops, so
    // a failure further down points at our decoder.
    for (const Case& c : cases) {
        Bytes stream = lib_encode(c.data, c.opt);
        Bytes lib_out;
        // The cap is one byte more than expected, so a stream that decodes to too much would show
        // up in the comparison.
        ASSERT_TRUE(lib_decode(stream, &lib_out, c.data.size() + 1)) << c.why;
        ASSERT_EQ(lib_out, c.data) << c.why;
        Bytes out;
        EXPECT_TRUE(our_decode(stream, c.data.size(), &out)) << c.why;
        EXPECT_TRUE(out == c.data) << c.why;
        // With the exact size in the header the end marker is never read.
        Bytes sized = with_size_field(stream, c.data.size());
        EXPECT_TRUE(our_decode(sized, c.data.size(), &out) && out == c.data) << c.why;
        // An end marker while the output is not full: one byte too many asked.
        EXPECT_FALSE(our_decode(stream, c.data.size() + 1, &out)) << c.why;
    }
}

TEST(lzma, stream_written_by_xz) {
    TEST_NEEDS_TOOL("xz");
    std::string dir = test_temp_dir();
    Bytes data = text_bytes(50000, 9);
    ASSERT_TRUE(file_exists_for_test(dir));
    FILE* f = fopen((dir + "/in").c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    int st = 0;
    std::string s = test_sh("xz --format=lzma -c '" + dir + "/in'", &st);
    ASSERT_EQ(st, 0);
    Bytes stream = bytes_of(s), out;
    // 0x5d is 93, which is (2 * 5 + 0) * 9 + 3: lc 3, lp 0, pb 2.
    ASSERT_EQ(stream[0], 0x5d);
    EXPECT_TRUE(our_decode(stream, data.size(), &out) && out == data);
}

TEST(lzma, header_rules) {
    Bytes data = text_bytes(1000, 10);
    Bytes good = lib_encode(data);
    auto with = [&](size_t at, uint8_t v) {
        Bytes s = good;
        s[at] = v;
        return s;
    };
    // The coder needs five bytes before its first symbol, so 13 + 5 = 18 is the shortest stream
    // that can succeed, and 17 stops one short.
    Bytes one_coder_byte_short(good.begin(), good.begin() + 17);
    struct Case {
        const char* why;
        Bytes src;
        size_t dst_size;
        bool ok;
    };
    const Case cases[] = {
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), 0, false},
        {"13 bytes: no coder bytes", Bytes(good.begin(), good.begin() + 13), 0, false},
        {"17 bytes: four coder bytes", one_coder_byte_short, 0, false},
        {"18 bytes, empty output", Bytes(good.begin(), good.begin() + 18), 0, true},
        {"properties byte 225", with(0, 225), data.size(), false},
        {"first coder byte 1", with(13, 1), data.size(), false},
        {"size field one less than the output", with_size_field(good, data.size() - 1), data.size(), false},
        {"size field one more than the output", with_size_field(good, data.size() + 1), data.size(), false},
        {"size field 2^63", with_size_field(good, uint64_t(1) << 63), data.size(), false},
        {"dictionary field zero (not read)", with(1, 0), data.size(), true},
    };
    for (const Case& c : cases) {
        Bytes out;
        bool ok = our_decode(c.src, c.dst_size, &out);
        EXPECT_EQ(ok, c.ok) << c.why;
        // The comparison is skipped for the empty output, which is right for that case but is not
        // equal to data.
        if (ok && c.dst_size) { EXPECT_TRUE(out == data) << c.why; }
    }
    // The coder's first word all ones is refused before any symbol.
    Bytes ones = {0x5d, 0, 0, 1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0xff, 0xff, 0xff, 0xff, 0};
    Bytes out;
    // The four bytes after the leading 0 make the code word 0xFFFFFFFF. That equals the starting
    // range, while a valid code word lies below it.
    EXPECT_FALSE(our_decode(ones, 1, &out));
    // Asking for no output at all shows that the check belongs to the coder's start and not to the
    // first symbol.
    EXPECT_FALSE(our_decode(ones, 0, &out));
}

TEST(lzma, properties_byte_decides_lc_lp_pb) {
    // 93 is what the bundle's blocks carry; 224 is the largest byte (lc 8,
    // lp 4, pb 4), which liblzma cannot write, so the writer below does.
    struct Case {
        uint32_t lc, lp, pb;
    };
    // The properties bytes are 93, 224, 0, 8 and 216.
    const Case cases[] = {{3, 0, 2}, {8, 4, 4}, {0, 0, 0}, {8, 0, 0}, {0, 4, 4}};
    for (const Case& c : cases) {
        Sym_Writer w(c.lc, c.lp, c.pb);
        for (uint8_t b : bytes_of("properties")) w.literal(b);
        w.match(9, 12);  // "properties" again, overlapping
        w.literal('!');
        w.rep_match(0, 5);
        w.literal('?');  // matched literal (state after a match)
        w.short_rep();
        // From here each of the four distance slots gets used. rep is {3, 9, 0, 0} after this
        // match, {9, 3, 0, 0} after the next symbol, {0, 9, 3, 0} after the one that follows, and
        // the last takes rep[3].
        w.match(3, 4);
        w.rep_match(1, 3);
        w.rep_match(2, 2);
        w.rep_match(3, 6);
        Bytes want = w.data;
        w.match(0xFFFFFFFF, 2);
        Bytes stream = w.finish();
        uint32_t props = (c.pb * 5 + c.lp) * 9 + c.lc;
        ASSERT_EQ(stream[0], props);
        Bytes out;
        EXPECT_TRUE(our_decode(stream, want.size(), &out) && out == want) << "properties byte " << props;
    }
}

TEST(lzma, faults_in_the_symbols) {
    struct Case {
        const char* why;
        void (*write)(Sym_Writer&);
        size_t dst_size;
        bool ok;
    };
    const Case cases[] = {
        {"match at position 0", [](Sym_Writer& w) { w.match(0, 2); }, 4, false},
        {"distance equal to the position",
         [](Sym_Writer& w) {
             w.literal('a');
             w.literal('b');
             // A stored 2 means three bytes back, and only two have been written. dst has room for
             // the whole match, so the distance is the only fault.
             w.match(2, 2);
         },
         6, false},
        {"distance one below the position",
         [](Sym_Writer& w) {
             w.literal('a');
             w.literal('b');
             w.match(1, 2);
         },
         4, true},
        {"far distance before the first byte",
         [](Sym_Writer& w) {
             w.literal('a');
             w.match(100000, 5);
         },
         6, false},
        {"repeat at position 0", [](Sym_Writer& w) { w.rep_match(0, 2); }, 2, false},
        {"short repeat at position 0", [](Sym_Writer& w) { w.short_rep(); }, 1, false},
        {"match longer than the room left",
         [](Sym_Writer& w) {
             w.literal('a');
             // One literal and ten copied bytes make 11, one more than dst holds.
             w.match(0, 10);
         },
         10, false},
        {"match that fills the output",
         [](Sym_Writer& w) {
             w.literal('a');
             w.match(0, 10);
         },
         11, true},
        {"end marker before the output is full",
         [](Sym_Writer& w) {
             w.literal('a');
             w.match(0xFFFFFFFF, 2);
         },
         2, false},
        {"no end marker, exact size",
         [](Sym_Writer& w) {
             w.literal('a');
             w.literal('b');
         },
         2, true},
        {"longest match",
         [](Sym_Writer& w) {
             w.literal('z');
             w.match(0, 273);
         },
         274, true},
    };
    for (const Case& c : cases) {
        Sym_Writer w(3, 0, 2);
        c.write(w);
        Bytes stream = w.finish();
        Bytes out;
        EXPECT_EQ(our_decode(stream, c.dst_size, &out), c.ok) << c.why;
        // Only a success is compared, as a failed decode leaves garbage in the buffer.
        if (c.ok) { EXPECT_TRUE(out == w.data) << c.why; }
    }
}

TEST(lzma, every_truncation_fails_or_decodes_exactly) {
    // With the end marker the last few bytes are not needed once the output
    // is full; every shorter cut must fail.
    for (const Bytes& data : {text_bytes(3000, 11), random_bytes(700, 12), Bytes(5000, 7)}) {
        Bytes stream = lib_encode(data);
        // Cuts are tried from short to long. Until one decodes, this stays at the full length and
        // failures pass the check below; after that any failure breaks it.
        size_t shortest_ok = stream.size();
        for (size_t n = 0; n <= stream.size(); n++) {
            Bytes cut(stream.begin(), stream.begin() + n), out;
            if (our_decode(cut, data.size(), &out)) {
                EXPECT_TRUE(out == data) << n;
                shortest_ok = std::min(shortest_ok, n);
            } else {
                EXPECT_LT(n, shortest_ok) << "a longer cut failed after a shorter one decoded";
            }
        }
        // At most 8 bytes at the end may be unneeded.
        EXPECT_GE(shortest_ok + 8, stream.size()) << "more than the end marker was optional";
        // Extra bytes after the end are ignored.
        Bytes longer = stream, out;
        longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_TRUE(our_decode(longer, data.size(), &out) && out == data);
    }
}

// A window of the dictionary's size: streams whose matches and literals
// straddle the window's end, read from memory and from a source that hands
// over odd pieces, against liblzma.
TEST(lzma, window_decodes_what_liblzma_decodes) {
    struct Case {
        const char* why;
        Bytes data;
        Enc_Options opt;
    };
    // From period 97 on the runs no longer repeat inside themselves, but each equals the one
    // before it, which gives matches at distance 97. In all 29003 bytes, several windows of 4 KiB.
    Bytes periods;
    for (int p = 1; p < 300; p++)
        for (int i = 0; i < 97; i++) periods.push_back(uint8_t('A' + i % p));
    const Case cases[] = {
        {"text, many windows", text_bytes(50000, 30), {6, 3, 0, 2, 4096}},
        {"long run: overlapping copies over the edge", Bytes(300000, 0x61), {6, 3, 0, 2, 4096}},
        {"periods up to the window", periods, {6, 3, 0, 2, 4096}},
        {"random: literals over the edge", random_bytes(20000, 31), {6, 3, 0, 2, 4096}},
        {"exactly four windows", mixed_bytes(4 * 4096, 32), {6, 3, 0, 2, 4096}},
        {"four windows and a byte", mixed_bytes(4 * 4096 + 1, 33), {6, 3, 0, 2, 4096}},
        {"lc 0 lp 4 pb 4", mixed_bytes(100000, 34), {6, 0, 4, 4, 4096}},
        {"mixed megabytes, 64 KiB dictionary", mixed_bytes(3 << 20, 35), {6, 3, 0, 2, 1 << 16}},
        {"shorter than its dictionary", text_bytes(1000, 36), {6, 3, 0, 2, 1 << 20}},
        {"empty", {}, {6, 3, 0, 2, 4096}},
    };
    for (const Case& c : cases) {
        Bytes stream = lib_encode(c.data, c.opt), want, out;
        ASSERT_TRUE(lib_decode(stream, &want, c.data.size() + 1)) << c.why;
        ASSERT_TRUE(want == c.data) << c.why;
        // The dictionaries used here are multiples of 4 KiB, so no rounding appears in the
        // formula. 50000 bytes with a 4096-byte dictionary need 8192; 1000 bytes with a 1 MiB
        // dictionary need only 1000.
        EXPECT_EQ(lzma::window_size(stream, c.data.size()),
                  std::min<uint64_t>(std::max(c.opt.dict, 4096u) + 4096, c.data.size()))
            << c.why;
        EXPECT_TRUE(window_decode(stream, c.data.size(), &out) && out == c.data) << c.why;
        // Pieces of 1 split the header and every multi-byte read; 4099 keeps drifting against the
        // 4 KiB boundaries.
        for (size_t piece : {size_t(1), size_t(7), size_t(4099), size_t(1) << 20})
            EXPECT_TRUE(source_decode(stream, c.data.size(), piece, &out) && out == c.data)
                << c.why << ", pieces of " << piece;
        // The exact size in the header, and one byte too many asked.
        EXPECT_TRUE(window_decode(with_size_field(stream, c.data.size()), c.data.size(), &out)) << c.why;
        EXPECT_FALSE(window_decode(stream, c.data.size() + 1, &out)) << c.why;
    }
}

TEST(lzma, window_faults) {
    // A distance past the dictionary: the whole-buffer decode (which does not
    // read the field) takes it, the window and liblzma do not.
    Sym_Writer w(3, 0, 2);
    for (int i = 0; i < 5000; i++) w.literal(uint8_t(i * 7));
    // The stored 4500 reaches 4501 bytes back, past the 4096 in the header. The whole output is
    // 5010 bytes and so is the window, so the wanted byte is still in memory: the refusal must
    // come from the dictionary size.
    w.match(4500, 10);
    Bytes data = w.data, far = w.finish(~uint64_t(0), 4096), out, lib;
    EXPECT_TRUE(our_decode(far, data.size(), &out) && out == data);
    EXPECT_FALSE(window_decode(far, data.size(), &out));
    EXPECT_FALSE(source_decode(far, data.size(), 100, &out));
    EXPECT_FALSE(lib_decode(far, &lib, data.size()));

    Bytes text = text_bytes(30000, 40), stream = lib_encode(text, {6, 3, 0, 2, 4096});
    // A sink that says stop, on its second stretch.
    Bytes window(size_t(lzma::window_size(stream, text.size())));
    int calls = 0;
    // True on the first call, false on the second. The count of exactly 2 below shows that nothing
    // is handed over after the stop.
    lzma::Sink stop{[](void* ctx, const uint8_t*, size_t) { return ++*static_cast<int*>(ctx) < 2; }, &calls};
    EXPECT_FALSE(lzma::decode_to(stream, text.size(), window, stop));
    EXPECT_EQ(calls, 2);
    // A window smaller than the dictionary.
    Bytes small(window.size() - 1);
    // This sink has no function at all, so the window must be refused before any bytes are handed
    // over.
    EXPECT_FALSE(lzma::decode_to(stream, text.size(), small, {}));
    // Header rules as for the whole buffer; a stream that ends early.
    EXPECT_FALSE(window_decode(with_size_field(stream, text.size() - 1), text.size(), &out));
    EXPECT_FALSE(window_decode(Bytes(stream.begin(), stream.begin() + 12), 0, &out));
    // Twenty bytes are more than the end of the stream can spare, so real data is missing.
    Bytes cut(stream.begin(), stream.end() - 20);
    EXPECT_FALSE(window_decode(cut, text.size(), &out));
    EXPECT_FALSE(source_decode(cut, text.size(), 333, &out));
}

// Mutated streams of several windows: whatever liblzma decodes whole, the
// window decodes to the same bytes.
TEST(lzma, window_mutations_agree_with_liblzma) {
    Bytes seeds[] = {
        lib_encode(mixed_bytes(12000, 50), {6, 3, 0, 2, 4096}),
        lib_encode(text_bytes(20000, 51), {6, 3, 0, 2, 4096}),
    };
    // The fixed seed makes a reported case number repeatable.
    std::mt19937_64 rng(0x77696e64);
    int whole = 0;
    for (int iter = 0; iter < 20000; iter++) {
        Bytes s = seeds[iter % 2];
        for (int e = 1 + int(rng() % 3); e > 0; e--) {
            // Edits stay behind the 13 header bytes, so both decoders keep working with the same
            // 4096-byte dictionary and the open size field.
            size_t at = 13 + rng() % (s.size() - 13);
            if (rng() % 2) s[at] ^= uint8_t(1u << (rng() % 8));
            else s[at] = uint8_t(rng());
        }
        Bytes want, out;
        if (lib_decode(s, &want, 1 << 16)) {
            // The size field says nothing about the length, so the decoder is told the size that
            // liblzma arrived at.
            ASSERT_TRUE(window_decode(s, want.size(), &out)) << "case " << iter;
            ASSERT_TRUE(out == want) << "case " << iter;
            whole++;
        } else {
            (void)window_decode(s, 1 + rng() % 30000, &out);
        }
    }
    // Without a lower limit the test would also pass if every mutated stream were refused and
    // nothing had been compared.
    EXPECT_GT(whole, 20);
}

TEST(lzma, mutations_never_disagree_with_liblzma) {
    Bytes seeds[] = {
        lib_encode(text_bytes(1500, 20), {6, 3, 0, 2, 4096}),
        lib_encode(random_bytes(300, 21), {6, 3, 0, 2, 4096}),
        lib_encode(mixed_bytes(2500, 22), {6, 3, 0, 2, 4096}),
        lib_encode(mixed_bytes(800, 23), {1, 0, 2, 0, 4096}),
    };
    std::mt19937_64 rng(0x6c7a6d61);
    int whole = 0, prefixes = 0;
    for (int iter = 0; iter < 100000; iter++) {
        const Bytes& seed = seeds[iter % 4];
        Bytes s = seed;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; e++) {
            // Mostly the coder bytes; now and then the header.
            size_t at = rng() % 16 == 0 ? rng() % 13 : 13 + rng() % (s.size() - 13);
            switch (rng() % 6) {
            case 0: s[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: s[at] = uint8_t(rng()); break;
            // Cuts to a length between 13 and the present one, so this edit never adds bytes.
            case 2: s.resize(13 + rng() % (s.size() - 12)); break;
            case 3: s.insert(s.begin() + long(at), uint8_t(rng())); break;
            case 4:
                if (s.size() > 14) s.erase(s.begin() + long(at));
                break;
            default: s[at] ^= 0xFF;
            }
            // The next edit takes a remainder by size - 13, which would divide by zero for a
            // stream cut down to its header.
            if (s.size() < 14) break;
        }
        Bytes want, out;
        // Header edits can change the dictionary size, which liblzma obeys and decode does not
        // read. So agreement is asked in one direction only: what liblzma accepts, decode must
        // accept too.
        if (lib_decode(s, &want, 1 << 16)) {
            ASSERT_TRUE(our_decode(s, want.size(), &out)) << "case " << iter;
            ASSERT_TRUE(out == want) << "case " << iter;
            whole++;
        } else if (!want.empty()) {
            // liblzma gave up after `want`: a prefix of what the stream
            // decodes to. Asked for exactly that many bytes we may fail (a
            // match can straddle the cut) but never produce other bytes.
            if (our_decode(s, want.size(), &out)) {
                ASSERT_TRUE(out == want) << "case " << iter;
                prefixes++;
            }
        } else {
            // Whatever it says, it must neither crash nor read out of bounds
            // (the sanitizer pass watches).
            (void)our_decode(s, 1 + rng() % 4096, &out);
        }
    }
    // The loop must exercise the comparison, not only the failures.
    printf("decoded whole by both: %d, equal prefixes: %d\n", whole, prefixes);
    EXPECT_GT(whole, 100);
    EXPECT_GT(prefixes, 10000);
}

}  // namespace
