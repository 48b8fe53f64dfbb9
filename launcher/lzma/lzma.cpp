// LZMA decoder (LZMA1): range coder with 11-bit probabilities, the 12-state
// machine, literals and matched literals, the length coder, distance slots
// with reverse bit trees and direct bits, four repeated distances, short
// repeats and the end marker.
//
// The symbol loop exists twice, as one template: the fast form reads input
// bytes and writes the window without looking at their ends, which is safe
// while at least FAST_MARGIN input bytes and FAST_ROOM window bytes are left
// at the start of a symbol; the careful form takes the rest (see run).
#include "launcher/lzma/lzma.h"
#include "shared/zo_system/base/le.h"

#include <algorithm>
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

// Everything one call carries between the fast and the careful loop.
struct Decoder {
    Coder c;
    Model* m;
    Prob* lit;
    uint32_t lc;
    uint32_t lp_mask;
    uint32_t pb_mask;
    uint8_t* buf;  // the window
    size_t win;    // its size: a multiple of 4 KiB, or the whole output
    size_t limit;  // the farthest a distance reaches: at most win - WINDOW_SLACK, or win when it holds the whole output
    size_t pos;    // where the next byte goes in the window
    size_t end;    // where this pass over the window stops: win, or less on the last pass
    size_t flushed;  // window bytes before this one were handed to the sink
    uint64_t base;   // bytes decoded before window place 0
    uint64_t size;   // bytes to decode in all
    bool wrapped;    // the window was filled once: every place holds a byte
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
    Sink sink;
    Source source;  // none: the whole stream is in memory
    uint8_t* in_buf;
    bool eof;  // no input after c.end
};

enum class Step : uint8_t { More, Done, Fail };

// The longest match, and so the most bytes one symbol writes.
constexpr size_t MATCH_MAX = 273;
// The width of one copy of match bytes.
constexpr size_t COPY_WIDE = 16;
// The window the fast loop leaves after a symbol's start: the longest match
// and what its last wide copy may run over (copy_wide).
constexpr size_t FAST_ROOM = MATCH_MAX + COPY_WIDE;
// A window that is filled more than once is this much larger than the
// farthest distance, so the places just after the newest byte hold bytes no
// distance can reach any more: a wide copy may run over them.
constexpr uint64_t WINDOW_SLACK = 4096;
// Input read at a time by decode_from.
constexpr size_t IN_BUF = size_t(1) << 18;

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

// bit without a branch on the bit's value, for the bits of trees and
// literals: they pick no path, only the next probability, and are as often
// one as the other, so a branch on them would be mispredicted half the time.
// prob is *p, loaded by the caller; next0 and next1 are the probabilities
// the next bit uses after a 0 and after a 1, loaded before this bit is known
// so that no load waits on it: *next is set to the one it picked.
template <bool Checked>
LZMA_INLINE uint32_t tree_bit(Coder& c, Prob* p, uint32_t prob, uint32_t* next, uint32_t next1) {
    uint32_t bound = (c.range >> 11) * prob;
    uint32_t zero;  // all ones when the bit is 0
#if defined(__x86_64__)
    // Compilers turn the selects below back into a branch; this keeps them
    // conditional moves, all on the one comparison.
    uint32_t range1 = c.range - bound, code1 = c.code;
    uint32_t range = bound, code = c.code, pick = *next;
    __asm__("subl %[bound], %[code1]\n\t"
            "cmovael %[range1], %[range]\n\t"
            "cmovael %[code1], %[code]\n\t"
            "cmovael %[next1], %[pick]\n\t"
            "sbbl %[zero], %[zero]"
            : [code1] "+&r"(code1), [range] "+&r"(range), [code] "+&r"(code), [pick] "+&r"(pick), [zero] "=&r"(zero)
            : [bound] "r"(bound), [range1] "r"(range1), [next1] "r"(next1)
            : "cc");
    c.range = range;
    c.code = code;
    *next = pick;
#else
    zero = 0u - uint32_t(c.code < bound);
    c.range = zero ? bound : c.range - bound;
    c.code = zero ? c.code : c.code - bound;
    *next = zero ? *next : next1;
#endif
    // prob + (2048 - prob) / 32 for a 0, prob - prob / 32 for a 1, rounded
    // down both: one arithmetic shift.
    *p = Prob(prob - uint32_t(int32_t(prob - (zero & 2017)) >> 5));
    normalize<Checked>(c);
    return zero + 1;
}

// A tree's bits, most significant first.
template <bool Checked, int Bits>
LZMA_INLINE uint32_t tree(Coder& c, Prob* probs) {
    uint32_t m = 1;
    uint32_t prob = probs[1];
#pragma GCC unroll 8
    for (int i = 0; i < Bits; i++) {
        uint32_t next = 0, next1 = 0;
        if (i + 1 < Bits) next = probs[2 * m], next1 = probs[2 * m + 1];
        m = (m << 1) | tree_bit<Checked>(c, probs + m, prob, &next, next1);
        prob = next;
    }
    return m - (1u << Bits);
}

// A tree's bits, least significant first.
template <bool Checked>
LZMA_INLINE uint32_t reverse_tree(Coder& c, Prob* probs, uint32_t bits) {
    uint32_t m = 1, sym = 0;
    uint32_t prob = probs[1];
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t next = 0, next1 = 0;
        if (i + 1 < bits) next = probs[2 * m], next1 = probs[2 * m + 1];
        uint32_t b = tree_bit<Checked>(c, probs + m, prob, &next, next1);
        prob = next;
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

// Hands the window's bytes up to `upto` that the sink has not had yet.
bool flush(Decoder& d, size_t upto) {
    if (upto > d.flushed && d.sink.put && !d.sink.put(d.sink.ctx, d.buf + d.flushed, upto - d.flushed)) return false;
    d.flushed = upto;
    return true;
}

// The window place of the byte dist + 1 before place pos.
LZMA_INLINE size_t back(size_t pos, size_t win, uint32_t dist) {
    size_t at = pos - dist - 1;
    return at < pos ? at : at + win;
}

// Copies n bytes from src to dst a whole COPY_WIDE at a time, so a short
// match costs one load and one store and no call. Forward, each load reads
// only bytes no earlier store changed: src is at least COPY_WIDE bytes
// before dst, or after it. The last copy may run up to COPY_WIDE - 1 bytes
// past dst + n, over places no distance reaches (WINDOW_SLACK) or not
// written yet; the caller leaves COPY_WIDE bytes of window after dst + n and
// after src + n.
LZMA_INLINE void copy_wide(uint8_t* dst, const uint8_t* src, size_t n) {
    size_t i = 0;
    do {
        memcpy(dst + i, src + i, COPY_WIDE);
        i += COPY_WIDE;
    } while (i < n);
}

// Where the careful loop keeps the window's place while it runs.
struct Place {
    size_t pos;
    size_t end;
    uint64_t base;
    bool wrapped;
};

// One byte out, for the careful loop: when the window is full, it goes to
// the sink and the window starts again at place 0.
inline bool put(Decoder& d, Place& p, uint8_t b) {
    if (p.pos == d.win) {
        if (!flush(d, d.win)) return false;
        d.flushed = 0;
        p.base += d.win;
        p.pos = 0;
        p.wrapped = true;
        p.end = size_t(std::min<uint64_t>(d.win, d.size - p.base));
    }
    d.buf[p.pos++] = b;
    return true;
}

// The symbol loop. The fast form (Careful false) runs while every symbol
// has FAST_MARGIN input bytes and FAST_ROOM bytes of window ahead of it and
// at least one byte behind it, so it checks none of them; the careful form
// takes the symbols in between: the first one, the last input bytes
// (bringing in zeros and setting the overrun flag once the input has
// ended), the end of the output, and matches that run over the end of the
// window, which it starts again at place 0 after handing the full window to
// the sink. A window place holds the byte of every position that is a
// multiple of win before or after it, so a distance below the bytes already
// decoded (at most win) finds its byte there.
template <bool Careful>
Step run(Decoder& d) {
    Coder c = d.c;
    Model& m = *d.m;
    Prob* const lit = d.lit;
    const uint32_t lc = d.lc, lp_mask = d.lp_mask, pb_mask = d.pb_mask;
    uint8_t* const buf = d.buf;
    const size_t win = d.win, limit = d.limit;
    Place p{d.pos, d.end, d.base, d.wrapped};
    size_t pos = p.pos;
    // The fast loop's last place for a symbol; it never fills the window,
    // so whether it was filled before holds for the whole call.
    const size_t fast_end = p.end >= FAST_ROOM ? p.end - FAST_ROOM : 0;
    const bool wrapped = p.wrapped;
    uint32_t state = d.state;
    uint32_t rep0 = d.rep0, rep1 = d.rep1, rep2 = d.rep2, rep3 = d.rep3;
    Step result;

#define LZMA_OUT(byte)                \
    do {                              \
        if (Careful) {                \
            p.pos = pos;              \
            if (!put(d, p, (byte))) { \
                result = Step::Fail;  \
                goto out;             \
            }                         \
            pos = p.pos;              \
        } else {                      \
            buf[pos++] = (byte);      \
        }                             \
    } while (0)

    for (;;) {
        if (Careful) {
            if (p.base + pos >= d.size) {
                result = c.overrun ? Step::Fail : Step::Done;
                break;
            }
            if (c.overrun) {
                result = Step::Fail;
                break;
            }
            // Back to the driver for more input, or to the fast loop.
            if (c.end - c.in < FAST_MARGIN ? !d.eof : pos > 0 && p.end - pos >= FAST_ROOM) {
                result = Step::More;
                break;
            }
        } else if (c.end - c.in < FAST_MARGIN || pos - 1 >= fast_end) {
            result = Step::More;
            break;
        }
        const uint32_t pos_state = uint32_t(pos) & pb_mask;

        if (!bit<Careful>(c, &m.is_match[state][pos_state])) {
            uint32_t prev = Careful ? (pos > 0 ? buf[pos - 1] : p.wrapped ? buf[win - 1] : 0) : buf[pos - 1];
            Prob* probs = lit + 0x300 * (((uint32_t(pos) & lp_mask) << lc) + (prev >> (8 - lc)));
            uint32_t sym;
            if (state < 7) {
                sym = tree<Careful, 8>(c, probs);
            } else {
                // Matched literal: while the decoded bits equal those of the
                // byte at rep0, the probabilities come from the upper half.
                // offs is 0x100 while they are equal, 0 after; bit 8 of
                // match is the byte's bit for the symbol's next bit. As in
                // tree, the next bit's probability is loaded for either
                // value of this one.
                uint32_t match = uint32_t(buf[back(pos, win, rep0)]) << 1;
                uint32_t offs = 0x100;
                sym = 1;
                uint32_t at = offs + (offs & match) + sym;
                uint32_t prob = probs[at];
#pragma GCC unroll 8
                for (int i = 0; i < 8; i++) {
                    uint32_t offs0 = offs & ~match, offs1 = offs & match;
                    match <<= 1;
                    uint32_t at0 = offs0 + (offs0 & match) + 2 * sym, at1 = offs1 + (offs1 & match) + 2 * sym + 1;
                    uint32_t next = 0, next1 = 0;
                    if (i < 7) next = probs[at0], next1 = probs[at1];
                    uint32_t b = tree_bit<Careful>(c, probs + at, prob, &next, next1);
                    uint32_t pick = 0u - b;
                    prob = next;
                    at = at0 ^ ((at0 ^ at1) & pick);
                    offs = offs0 ^ ((offs0 ^ offs1) & pick);
                    sym = 2 * sym + b;
                }
            }
            LZMA_OUT(uint8_t(sym));
            state = STATE_AFTER_LITERAL[state];
            continue;
        }

        uint32_t len;
        if (!bit<Careful>(c, &m.is_rep[state])) {
            len = length<Careful>(c, m.len, pos_state);
            state = state < 7 ? 7 : 10;
            uint32_t slot = tree<Careful, 6>(c, m.pos_slot[len < 3 ? len : 3]);
            uint32_t dist;
            if (slot < 4) {
                dist = slot;
            } else {
                uint32_t direct = (slot >> 1) - 1;
                dist = (2 | (slot & 1)) << direct;
                if (slot < 14) {
                    dist += reverse_tree<Careful>(c, m.pos_special + dist - slot, direct);
                } else {
                    dist += direct_bits<Careful>(c, direct - 4) << 4;
                    dist += reverse_tree<Careful>(c, m.align, 4);
                }
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = dist;
            // The end marker while the output is not full yet is a fault too;
            // so is a distance before the first byte or past the dictionary.
            if (dist == END_MARKER || dist >= ((Careful ? p.wrapped : wrapped) ? limit : std::min(pos, limit))) {
                result = Step::Fail;
                break;
            }
        } else {
            if (Careful && pos == 0 && !p.wrapped) {
                result = Step::Fail;
                break;
            }
            if (!bit<Careful>(c, &m.is_rep_g0[state])) {
                if (!bit<Careful>(c, &m.is_rep0_long[state][pos_state])) {
                    state = state < 7 ? 9 : 11;
                    uint8_t b = buf[back(pos, win, rep0)];
                    LZMA_OUT(b);
                    continue;
                }
            } else {
                uint32_t dist;
                if (!bit<Careful>(c, &m.is_rep_g1[state])) {
                    dist = rep1;
                } else {
                    if (!bit<Careful>(c, &m.is_rep_g2[state])) {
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
            len = length<Careful>(c, m.rep_len, pos_state);
            state = state < 7 ? 8 : 11;
        }

        size_t n = size_t(len) + 2;
        size_t from = back(pos, win, rep0);
        if (Careful) {
            if (n > d.size - p.base - pos) {
                result = Step::Fail;
                break;
            }
            for (size_t i = 0; i < n; i++) {
                uint8_t b = buf[from];
                if (++from == win) from = 0;
                LZMA_OUT(b);
            }
            continue;
        }
        uint8_t* dst = buf + pos;
        if (from < pos) {
            const uint8_t* src = buf + from;
            if (rep0 >= COPY_WIDE - 1) {
                copy_wide(dst, src, n);
            } else {
                // Closer than one wide copy: forward, byte by byte, so the
                // pattern repeats.
                for (size_t i = 0; i < n; i++) dst[i] = src[i];
            }
        } else if (win - from >= n + COPY_WIDE) {
            // Older bytes after the destination in the window: a forward
            // copy reads each before it is overwritten.
            copy_wide(dst, buf + from, n);
        } else if (win - from >= n) {
            memmove(dst, buf + from, n);
        } else {
            // The source runs over the end of the window.
            for (size_t i = 0; i < n; i++) {
                dst[i] = buf[from];
                if (++from == win) from = 0;
            }
        }
        pos += n;
    }
#undef LZMA_OUT

out:
    d.c = c;
    d.pos = pos;
    d.end = p.end;
    d.base = p.base;
    d.wrapped = p.wrapped;
    d.state = state;
    d.rep0 = rep0;
    d.rep1 = rep1;
    d.rep2 = rep2;
    d.rep3 = rep3;
    return result;
}

// Moves what is left of the input to the front of the buffer and fills the
// rest from the source.
void refill(Decoder& d) {
    size_t left = size_t(d.c.end - d.c.in);
    memmove(d.in_buf, d.c.in, left);
    while (left < IN_BUF) {
        size_t got = d.source.get(d.source.ctx, d.in_buf + left, IN_BUF - left);
        if (got == 0) {
            d.eof = true;
            break;
        }
        left += std::min(got, IN_BUF - left);
    }
    d.c.in = d.in_buf;
    d.c.end = d.in_buf + left;
}

// Decodes d.size bytes into the window from the coder bytes at d.c.in (at
// least 5 of them, unless more can be read), the window, sink and source
// already set. Allocates and frees the model.
bool decode_into(Decoder& d, int lc, int lp, int pb) {
    if (lc < 0 || lc > 8 || lp < 0 || lp > 4 || pb < 0 || pb > 4) return false;
    if (d.source.get && !d.eof && d.c.end - d.c.in < FAST_MARGIN) refill(d);
    const uint8_t* in = d.c.in;
    if (d.c.end - in < 5 || in[0] != 0) return false;
    uint32_t code = uint32_t(be_load(in + 1, 4));
    if (code == 0xFFFFFFFF) return false;
    if (d.size == 0) return true;

    size_t lit_count = size_t(0x300) << (lc + lp);
    Model* m = static_cast<Model*>(malloc(sizeof(Model)));
    Prob* lit = static_cast<Prob*>(malloc(lit_count * sizeof(Prob)));
    bool ok = false;
    if (m && lit) {
        Prob* all = reinterpret_cast<Prob*>(m);
        for (size_t i = 0; i < sizeof(Model) / sizeof(Prob); i++) all[i] = PROB_INIT;
        for (size_t i = 0; i < lit_count; i++) lit[i] = PROB_INIT;
        d.c = Coder{in + 5, d.c.end, 0xFFFFFFFF, code, false};
        d.m = m;
        d.lit = lit;
        d.lc = uint32_t(lc);
        d.lp_mask = (1u << lp) - 1;
        d.pb_mask = (1u << pb) - 1;
        d.end = size_t(std::min<uint64_t>(d.win, d.size));
        Step step;
        for (;;) {
            if (d.source.get && !d.eof && d.c.end - d.c.in < FAST_MARGIN) refill(d);
            bool fast = d.c.end - d.c.in >= FAST_MARGIN && d.pos > 0 && d.end - d.pos >= FAST_ROOM;
            step = fast ? run<false>(d) : run<true>(d);
            if (step != Step::More) break;
        }
        ok = step == Step::Done && flush(d, d.pos);
    }
    free(lit);
    free(m);
    return ok;
}

struct Header {
    int lc = 0, lp = 0, pb = 0;
    uint32_t dict = 0;
    bool ok = false;
};

// The 13-byte header's rules, for a stream of `size` decoded bytes.
Header header_of(std::span<const uint8_t> src, uint64_t size) {
    Header h;
    if (src.size() < 13) return h;
    uint32_t props = src[0];
    if (props > 224) return h;
    uint64_t field = le64(src, 5);
    if (field != ~uint64_t(0) && field != size) return h;
    h.lc = int(props % 9);
    h.lp = int(props / 9 % 5);
    h.pb = int(props / 45);
    h.dict = le32(src, 1);
    h.ok = true;
    return h;
}

// The farthest a distance may reach in a stream decoded through a window:
// its dictionary size, at least 4 KiB, rounded up to a multiple of 4 KiB.
uint64_t reach_of(std::span<const uint8_t> header) {
    uint64_t dict = std::max<uint64_t>(le32(header, 1), 4096);
    return (dict + 4095) & ~uint64_t(4095);
}

}  // namespace

uint64_t window_size(std::span<const uint8_t> header, uint64_t size) {
    if (header.size() < 13) return 0;
    return std::min(reach_of(header) + WINDOW_SLACK, size);
}

bool decode_raw(int lc, int lp, int pb, std::span<const uint8_t> src, std::span<uint8_t> dst) {
    Decoder d{};
    d.c = Coder{src.data(), src.data() + src.size(), 0, 0, false};
    d.buf = dst.data();
    d.win = dst.size();
    d.limit = dst.size();
    d.size = dst.size();
    d.eof = true;
    return decode_into(d, lc, lp, pb);
}

bool decode(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    Header h = header_of(src, dst.size());
    return h.ok && decode_raw(h.lc, h.lp, h.pb, src.subspan(13), dst);
}

bool decode_to(std::span<const uint8_t> src, uint64_t size, std::span<uint8_t> window, Sink sink) {
    Header h = header_of(src, size);
    uint64_t win = window_size(src, size);
    if (!h.ok || window.size() < win || win > SIZE_MAX) return false;
    Decoder d{};
    d.c = Coder{src.data() + 13, src.data() + src.size(), 0, 0, false};
    d.buf = window.data();
    d.win = size_t(win);
    d.limit = size_t(std::min(reach_of(src), size));
    d.size = size;
    d.sink = sink;
    d.eof = true;
    return decode_into(d, h.lc, h.lp, h.pb);
}

bool decode_from(Source source, uint64_t size, Sink sink) {
    uint8_t* in_buf = static_cast<uint8_t*>(malloc(IN_BUF));
    if (!in_buf) return false;
    Decoder d{};
    d.source = source;
    d.in_buf = in_buf;
    d.c = Coder{in_buf, in_buf, 0, 0, false};
    refill(d);
    std::span<const uint8_t> head(in_buf, size_t(d.c.end - d.c.in));
    Header h = header_of(head, size);
    uint64_t win = window_size(head, size);
    uint8_t* window =
        h.ok && win <= SIZE_MAX ? static_cast<uint8_t*>(malloc(std::max<size_t>(size_t(win), 1))) : nullptr;
    bool ok = false;
    if (window) {
        d.c.in += 13;
        d.buf = window;
        d.win = size_t(win);
        d.limit = size_t(std::min(reach_of(head), size));
        d.size = size;
        d.sink = sink;
        ok = decode_into(d, h.lc, h.lp, h.pb);
    }
    free(window);
    free(in_buf);
    return ok;
}

}  // namespace lzma
