#pragma once
// Per-thread temporary memory. Every thread has its own arena `temp`; views
// into it stay valid until the owner rewinds or resets it: the main thread
// once per frame, a worker after each work item, a task body around each
// loop pass. Nothing here locks; nothing here is shared between threads.
// A view into temp never goes into a record, a global or another thread.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

struct Arena_Block {
    std::unique_ptr<uint8_t[]> mem;
    size_t cap = 0;
    size_t used = 0;
};

struct Arena {
    std::vector<Arena_Block> blocks;  // blocks never move once made
    size_t cur = 0;                   // index of the block being filled
};

extern thread_local Arena temp;

// An arena of one's own: the same blocks, owned by a record instead of a
// thread (the names of an archive's listing, say). What it hands out stays
// where it is until the arena is destroyed; moving the arena moves none of
// it. One thread at a time.
// n bytes, aligned to align (a power of two, at most 16), zeroed.
void* arena_alloc(Arena& a, size_t n, size_t align = 16);
// A copy of s; a NUL follows it in memory.
std::string_view arena_copy(Arena& a, std::string_view s);

// n bytes, aligned to 16, zeroed. Never fails short of running out of memory.
void* temp_alloc(size_t n);
std::string_view temp_copy(std::string_view s);
// The formatted text; a NUL follows it in memory, so .data() is a C string.
std::string_view temp_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string_view temp_vprintf(const char* fmt, va_list ap);
// NUL-terminated copy, for POSIX calls.
const char* temp_cstr(std::string_view s);
template <class T>
std::span<T> temp_array(size_t n) {
    return {static_cast<T*>(temp_alloc(n * sizeof(T))), n};
}

// A mark is a position in this thread's arena; rewinding to it frees all
// that was allocated after it. temp_reset frees everything but keeps the
// first block.
size_t temp_mark();
void temp_rewind(size_t mark);
void temp_reset();
