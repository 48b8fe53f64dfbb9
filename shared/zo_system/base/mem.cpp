#include "shared/zo_system/base/mem.h"

#include <cstdlib>
#include <sys/mman.h>

static constexpr size_t HUGE_PAGE = size_t(2) << 20;

void huge_pages(void* p, size_t n) {
    uintptr_t from = (uintptr_t(p) + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    uintptr_t to = (uintptr_t(p) + n) & ~uintptr_t(HUGE_PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

uint8_t* huge_alloc(size_t n) {
    if (n < HUGE_PAGE) return static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n > SIZE_MAX - HUGE_PAGE) return nullptr;
    // aligned_alloc wants a multiple of the alignment; the tail is a part
    // of the last huge page anyway.
    size_t rounded = (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* p = aligned_alloc(HUGE_PAGE, rounded);
    if (p) huge_pages(p, rounded);
    return static_cast<uint8_t*>(p);
}
