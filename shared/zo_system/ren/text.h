#pragma once
// Fonts as the front sees them: a glyph atlas texture, metrics, a glyph
// cache filled on demand through the font's own procedures (the TrueType
// package makes them), and UTF-8 text drawn as one quad per glyph.
// Main (UI) thread only.
#include "shared/zo_system/ren/ren.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace ren {

struct Glyph {
    uint32_t rune = 0;
    int64_t x = 0, y = 0, w = 0, h = 0;  // atlas rectangle; w = h = 0 without pixels
    int64_t offset_x = 0;                // pen position to the bitmap's left edge
    int64_t offset_y = 0;                // line top to the bitmap's top
    float advance = 0;                   // pixels
};

struct Font {
    uint32_t atlas = 0;
    int64_t atlas_width = 1024, atlas_height = 1024;
    Material material = Material::Coverage;
    int64_t line_height = 0;  // pixels
    int64_t baseline = 0;     // pixels from a line's top
    uint32_t fallback_rune = '?';
    std::unordered_map<uint32_t, Glyph> glyphs;
    bool (*make_glyph)(Font*, uint32_t rune, Glyph* out) = nullptr;
    float (*kerning)(Font*, uint32_t a, uint32_t b) = nullptr;
    void* state = nullptr;
    void (*on_destroy)(Font*) = nullptr;
};

// The glyph of a rune: cached, else made; else the fallback rune's glyph
// (not cached under the failed rune). False and an empty glyph when neither.
bool glyph_of(Font* f, uint32_t rune, Glyph* out);
// While set, called with every text draw_text draws (the window's widget
// log lists what a frame showed): the pen's box of the text and the clip it
// was drawn under, both in target pixels with the origin applied. Null in
// normal runs; the drawing thread's.
extern void (*text_drawn)(std::string_view text, Rect box, Rect clip);
// Draws text with its first line's top at (x, y) pixels. Returns the widest
// line's width in pixels. Nothing without a font.
float draw_text(Draw_List& l, Font* f, std::string_view text, int64_t x, int64_t y, Color c);
// on_destroy, then the record. Null is ignored.
void font_destroy(Font* f);

}  // namespace ren
