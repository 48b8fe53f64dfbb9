// LZMA decoder (LZMA1): range coder with 11-bit probabilities, the 12-state
// machine, literals and matched literals, the length coder, distance slots
// with reverse bit trees and direct bits, four repeated distances, short
// repeats and the end marker.
//
// The symbol loop exists twice, as one template: the fast form reads input
// bytes without looking at the end, which is safe while at least
// FAST_MARGIN bytes are left at the start of a symbol; the checked form
// finishes the last bytes of the stream, bringing in zeros and setting the
// overrun flag when the input runs out.
#include "launcher/lzma/lzma.h"
#include "shared/zo_system/base/le.h"

#include <cstdlib>
#include <cstring>

#define LZMA_INLINE inline __attribute__((always_inline))

namespace lzma {
namespace {

constexpr uint32_t TOP = 1u << 24;
constexpr uint32_t PROB_INIT = 1024;
constexpr uint32_t END_MARKER = 0xFFFFFFFF;
// A symbol codes at most 48 bits (2 flag bits, 10 length bits, 6 slot bits,
// 26 direct bits, 4 align bits) and each bit brings in at most one byte.
constexpr ptrdiff_t FAST_MARGIN = 64;

using Prob = uint16_t;

struct Len_Model {
    Prob choice;
    Prob choice2;
    Prob low[16][8];
    Prob mid[16][8];
    Prob high[256];
};

// Every field is a probability, so the whole record is one array of them.
struct Model {
    Prob is_match[12][16];
    Prob is_rep[12];
    Prob is_rep_g0[12];
    Prob is_rep_g1[12];
    Prob is_rep_g2[12];
    Prob is_rep0_long[12][16];
    Prob pos_slot[4][64];
    Prob pos_special[115];  // reverse trees of slots 4..13; index 0 unused
    Prob align[16];
    Len_Model len;
    Len_Model rep_len;
};

struct Coder {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t range;
    uint32_t code;
    bool overrun;
};

// Everything one call carries between the fast and the checked loop.
struct Decoder {
    Coder c;
    Model* m;
    Prob* lit;
    uint32_t lc;
    uint32_t lp_mask;
    uint32_t pb_mask;
    uint8_t* out;
    size_t size;
    size_t pos;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
};

enum class Step : uint8_t { More, Done, Fail };

template <bool Checked>
LZMA_INLINE void normalize(Coder& c) {
    if (c.range < TOP) {
        uint32_t b;
        if (!Checked || c.in < c.end) {
            b = *c.in++;
        } else {
            b = 0;
            c.overrun = true;
        }
        c.range <<= 8;
        c.code = (c.code << 8) | b;
    }
}

template <bool Checked>
LZMA_INLINE uint32_t bit(Coder& c, Prob* p) {
    uint32_t prob = *p;
    uint32_t bound = (c.range >> 11) * prob;
    uint32_t b;
    if (c.code < bound) {
        c.range = bound;
        *p = Prob(prob + ((2048 - prob) >> 5));
        b = 0;
    } else {
        c.range -= bound;
        c.code -= bound;
        *p = Prob(prob - (prob >> 5));
        b = 1;
    }
    normalize<Checked>(c);
    return b;
}

template <bool Checked, int Bits>
LZMA_INLINE uint32_t tree(Coder& c, Prob* probs) {
    uint32_t m = 1;
    for (int i = 0; i < Bits; i++) m = (m << 1) | bit<Checked>(c, probs + m);
    return m - (1u << Bits);
}

template <bool Checked>
LZMA_INLINE uint32_t reverse_tree(Coder& c, Prob* probs, uint32_t bits) {
    uint32_t m = 1, sym = 0;
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t b = bit<Checked>(c, probs + m);
        m = (m << 1) | b;
        sym |= b << i;
    }
    return sym;
}

template <bool Checked>
LZMA_INLINE uint32_t direct_bits(Coder& c, uint32_t bits) {
    uint32_t res = 0;
    do {
        c.range >>= 1;
        c.code -= c.range;
        uint32_t t = 0u - (c.code >> 31);  // all ones when the bit is 0
        c.code += c.range & t;
        normalize<Checked>(c);
        res = (res << 1) + (t + 1);
    } while (--bits);
    return res;
}

// The length coder: 0..271; the match is this + 2 bytes long.
template <bool Checked>
LZMA_INLINE uint32_t length(Coder& c, Len_Model& m, uint32_t pos_state) {
    if (!bit<Checked>(c, &m.choice)) return tree<Checked, 3>(c, m.low[pos_state]);
    if (!bit<Checked>(c, &m.choice2)) return 8 + tree<Checked, 3>(c, m.mid[pos_state]);
    return 16 + tree<Checked, 8>(c, m.high);
}

constexpr uint8_t STATE_AFTER_LITERAL[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

template <bool Checked>
Step run(Decoder& d) {
    Coder c = d.c;
    Model& m = *d.m;
    Prob* const lit = d.lit;
    const uint32_t lc = d.lc, lp_mask = d.lp_mask, pb_mask = d.pb_mask;
    uint8_t* const out = d.out;
    const size_t size = d.size;
    size_t pos = d.pos;
    uint32_t state = d.state;
    uint32_t rep0 = d.rep0, rep1 = d.rep1, rep2 = d.rep2, rep3 = d.rep3;
    Step result;

    for (;;) {
        if (pos >= size) {
            result = c.overrun ? Step::Fail : Step::Done;
            break;
        }
        if (Checked) {
            if (c.overrun) {
                result = Step::Fail;
                break;
            }
        } else if (c.end - c.in < FAST_MARGIN) {
            result = Step::More;
            break;
        }
        const uint32_t pos_state = uint32_t(pos) & pb_mask;

        if (!bit<Checked>(c, &m.is_match[state][pos_state])) {
            uint32_t prev = pos > 0 ? out[pos - 1] : 0;
            Prob* probs = lit + 0x300 * (((uint32_t(pos) & lp_mask) << lc) + (prev >> (8 - lc)));
            uint32_t sym = 1;
            if (state < 7) {
                do sym = (sym << 1) | bit<Checked>(c, probs + sym);
                while (sym < 0x100);
            } else {
                // Matched literal: while the decoded bits equal those of the
                // byte at rep0, the probabilities come from the upper half.
                uint32_t match_byte = out[pos - rep0 - 1];
                uint32_t offs = 0x100;
                do {
                    match_byte <<= 1;
                    uint32_t same = offs;
                    offs &= match_byte;
                    uint32_t b = bit<Checked>(c, probs + offs + same + sym);
                    sym = (sym << 1) | b;
                    offs ^= same & (b - 1u);
                } while (sym < 0x100);
            }
            out[pos++] = uint8_t(sym);
            state = STATE_AFTER_LITERAL[state];
            continue;
        }

        uint32_t len;
        if (!bit<Checked>(c, &m.is_rep[state])) {
            len = length<Checked>(c, m.len, pos_state);
            state = state < 7 ? 7 : 10;
            uint32_t slot = tree<Checked, 6>(c, m.pos_slot[len < 3 ? len : 3]);
            uint32_t dist;
            if (slot < 4) {
                dist = slot;
            } else {
                uint32_t direct = (slot >> 1) - 1;
                dist = (2 | (slot & 1)) << direct;
                if (slot < 14) {
                    dist += reverse_tree<Checked>(c, m.pos_special + dist - slot, direct);
                } else {
                    dist += direct_bits<Checked>(c, direct - 4) << 4;
                    dist += reverse_tree<Checked>(c, m.align, 4);
                }
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = dist;
            // The end marker while the output is not full yet is a fault too.
            if (dist == END_MARKER || dist >= pos) {
                result = Step::Fail;
                break;
            }
        } else {
            if (pos == 0) {
                result = Step::Fail;
                break;
            }
            if (!bit<Checked>(c, &m.is_rep_g0[state])) {
                if (!bit<Checked>(c, &m.is_rep0_long[state][pos_state])) {
                    state = state < 7 ? 9 : 11;
                    out[pos] = out[pos - rep0 - 1];
                    pos++;
                    continue;
                }
            } else {
                uint32_t dist;
                if (!bit<Checked>(c, &m.is_rep_g1[state])) {
                    dist = rep1;
                } else {
                    if (!bit<Checked>(c, &m.is_rep_g2[state])) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len = length<Checked>(c, m.rep_len, pos_state);
            state = state < 7 ? 8 : 11;
        }

        size_t n = size_t(len) + 2;
        if (n > size - pos) {
            result = Step::Fail;
            break;
        }
        uint8_t* dst = out + pos;
        const uint8_t* src = dst - rep0 - 1;
        pos += n;
        if (size_t(rep0) + 1 >= n) {
            memcpy(dst, src, n);
        } else {
            // Overlapping: forward, byte by byte, so the pattern repeats.
            for (size_t i = 0; i < n; i++) dst[i] = src[i];
        }
    }

    d.c = c;
    d.pos = pos;
    d.state = state;
    d.rep0 = rep0;
    d.rep1 = rep1;
    d.rep2 = rep2;
    d.rep3 = rep3;
    return result;
}

} // namespace

bool decode_raw(int lc, int lp, int pb, std::span<const uint8_t> src, std::span<uint8_t> dst) {
    if (lc < 0 || lc > 8 || lp < 0 || lp > 4 || pb < 0 || pb > 4) return false;
    if (src.size() < 5 || src[0] != 0) return false;
    uint32_t code = uint32_t(src[1]) << 24 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 8 | src[4];
    if (code == 0xFFFFFFFF) return false;
    if (dst.empty()) return true;

    size_t lit_count = size_t(0x300) << (lc + lp);
    Model* m = static_cast<Model*>(malloc(sizeof(Model)));
    Prob* lit = static_cast<Prob*>(malloc(lit_count * sizeof(Prob)));
    bool ok = false;
    if (m && lit) {
        Prob* all = reinterpret_cast<Prob*>(m);
        for (size_t i = 0; i < sizeof(Model) / sizeof(Prob); i++) all[i] = PROB_INIT;
        for (size_t i = 0; i < lit_count; i++) lit[i] = PROB_INIT;

        Decoder d{};
        d.c = Coder{src.data() + 5, src.data() + src.size(), 0xFFFFFFFF, code, false};
        d.m = m;
        d.lit = lit;
        d.lc = uint32_t(lc);
        d.lp_mask = (1u << lp) - 1;
        d.pb_mask = (1u << pb) - 1;
        d.out = dst.data();
        d.size = dst.size();
        Step step = run<false>(d);
        if (step == Step::More) step = run<true>(d);
        ok = step == Step::Done;
    }
    free(lit);
    free(m);
    return ok;
}

bool decode(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    if (src.size() < 13) return false;
    uint32_t props = src[0];
    if (props > 224) return false;
    uint64_t size = le64(src, 5);
    if (size != ~uint64_t(0) && size != dst.size()) return false;
    return decode_raw(int(props % 9), int(props / 9 % 5), int(props / 45), src.subspan(13), dst);
}

} // namespace lzma
