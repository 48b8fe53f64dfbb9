#pragma once
// Bytes built into the program by the CMake function vrnt_embed(TARGET
// SYMBOL FILE) (cmake/vrnt.cmake): the file's bytes lie between SYMBOL and
// SYMBOL_end in read-only memory, followed by one zero byte outside the
// span. Declare them once per file at namespace scope, then take the span:
//
//     VRNT_EMBEDDED(zo_font_noto_sans_regular);
//     std::span<const uint8_t> b = VRNT_EMBEDDED_SPAN(zo_font_noto_sans_regular);
//
// VRNT_EMBEDDED_WEAK is for bytes a program may be linked without (the
// source bundle, which the test programs do not carry): their span is then
// empty. Any thread.
#include <cstddef>
#include <cstdint>
#include <span>

#define VRNT_EMBEDDED(sym) extern "C" const uint8_t sym[], sym##_end[]
#define VRNT_EMBEDDED_WEAK(sym) extern "C" __attribute__((weak)) const uint8_t sym[], sym##_end[]
#define VRNT_EMBEDDED_SPAN(sym) embedded_span(sym, sym##_end)

inline std::span<const uint8_t> embedded_span(const uint8_t* start, const uint8_t* end) {
    if (!start || !end || end < start) return {};
    return {start, size_t(end - start)};
}
