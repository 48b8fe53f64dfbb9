/*
 * Hands out zeroed memory by advancing a used count through a list of blocks. Every allocation
 * goes through arena_alloc, which fills the current block, then moves on to later blocks left over
 * from a rewind, and adds a new one when none has room. The temp functions apply this to the
 * calling thread's arena. Marks must be rewound in stack order, as a rewind only moves the
 * position back.
 */
#include "shared/zo_system/base/temp.h"

#include <cstdio>

thread_local Arena temp;

static constexpr size_t TEMP_BLOCK = 64 * 1024;

void* arena_alloc(Arena& a, size_t n, size_t align) {
    n = (n + align - 1) & ~(align - 1);
    if (n == 0) n = align;
    while (a.cur < a.blocks.size()) {
        Arena_Block& b = a.blocks[a.cur];
        // Blocks start 16-aligned: rounding up what is used aligns the next piece.
        size_t at = (b.used + align - 1) & ~(align - 1);
        // Rounding up can carry at past cap when the block's size is no multiple of align; testing
        // that first keeps cap - at from wrapping.
        if (b.cap >= at && b.cap - at >= n) {
            void* p = b.mem.get() + at;
            b.used = at + n;
            memset(p, 0, n);
            return p;
        }
        if (a.cur + 1 == a.blocks.size()) break;
        a.cur++;
        // After a rewind this block still carries its old count; what it held has already been
        // freed.
        a.blocks[a.cur].used = 0;
    }
    Arena_Block nb;
    nb.cap = n > TEMP_BLOCK ? n : TEMP_BLOCK;
    nb.mem.reset(new uint8_t[nb.cap]);
    nb.used = n;
    memset(nb.mem.get(), 0, n);
    a.blocks.push_back(std::move(nb));
    a.cur = a.blocks.size() - 1;
    return a.blocks.back().mem.get();
}

std::string_view arena_copy(Arena& a, std::string_view s) {
    // Alignment 1 packs strings without gaps. The extra byte is the NUL, already zero from
    // arena_alloc.
    char* p = static_cast<char*>(arena_alloc(a, s.size() + 1, 1));
    if (!s.empty()) memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

void* temp_alloc(size_t n) { return arena_alloc(temp, n); }

std::string_view temp_copy(std::string_view s) {
    char* p = static_cast<char*>(temp_alloc(s.size() + 1));
    if (!s.empty()) memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

std::string_view temp_vprintf(const char* fmt, va_list ap) {
    // The first vsnprintf uses up its argument list, so it gets the copy and ap stays fresh for
    // the second pass, needed from 256 characters on.
    va_list ap2;
    va_copy(ap2, ap);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0) return {};
    char* p = static_cast<char*>(temp_alloc(size_t(n) + 1));
    if (size_t(n) < sizeof small) {
        memcpy(p, small, size_t(n) + 1);
    } else {
        vsnprintf(p, size_t(n) + 1, fmt, ap);
    }
    return {p, size_t(n)};
}

std::string_view temp_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string_view s = temp_vprintf(fmt, ap);
    va_end(ap);
    return s;
}

const char* temp_cstr(std::string_view s) { return temp_copy(s).data(); }

// A mark packs the block index into the high bits and the used count of
// that block into the low 40 bits (blocks are far smaller than 1 TiB).
size_t temp_mark() {
    Arena& a = temp;
    if (a.blocks.empty()) return 0;
    return (a.cur << 40) | a.blocks[a.cur].used;
}

void temp_rewind(size_t mark) {
    Arena& a = temp;
    if (a.blocks.empty()) return;
    size_t blk = mark >> 40, used = mark & ((size_t(1) << 40) - 1);
    if (blk >= a.blocks.size()) return;
    a.cur = blk;
    a.blocks[blk].used = used;
}

void temp_reset() {
    Arena& a = temp;
    if (a.blocks.size() > 1) a.blocks.resize(1);
    if (!a.blocks.empty()) a.blocks[0].used = 0;
    a.cur = 0;
}
