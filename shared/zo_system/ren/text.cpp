// Glyph cache and text drawing.
#include "shared/zo_system/ren/text.h"
#include "shared/zo_system/base/text.h"

#include <cmath>

namespace ren {

// Looks glyphs up through the font's cache and turns UTF-8 text into textured quads on a draw
// list. draw_text asks for one glyph per decoded rune; a cache miss goes to the font's own
// make_glyph, and a rune that it refuses is retried once as the fallback rune, whose own failure
// ends the recursion. The font must stay alive while text is drawn with it.
bool glyph_of(Font* f, uint32_t rune, Glyph* out) {
    *out = Glyph{};
    auto it = f->glyphs.find(rune);
    if (it != f->glyphs.end()) {
        *out = it->second;
        return true;
    }
    Glyph g;
    if (f->make_glyph && f->make_glyph(f, rune, &g)) {
        f->glyphs[rune] = g;
        *out = g;
        return true;
    }
    if (f->fallback_rune == 0 || f->fallback_rune == rune) return false;
    return glyph_of(f, f->fallback_rune, out);
}

void (*text_drawn)(std::string_view text, Rect box, Rect clip) = nullptr;

float draw_text(Draw_List& l, Font* f, std::string_view text, int64_t x, int64_t y, Color c) {
    if (!f) return 0;
    float pen = (float)x, widest = 0;
    int64_t top = y;
    uint32_t prev = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            widest = std::max(widest, pen - (float)x);
            pen = (float)x;
            top += f->line_height;
            prev = 0;
            i++;
            continue;
        }
        uint32_t rune = utf8_next(text, &i);
        Glyph g;
        // A rune with neither a glyph nor a fallback takes no width, but it still becomes the left
        // half of the next kerning pair.
        if (!glyph_of(f, rune, &g)) {
            prev = rune;
            continue;
        }
        if (prev != 0 && f->kerning) pen += f->kerning(f, prev, rune);
        if (g.w > 0 && g.h > 0) {
            float aw = (float)f->atlas_width, ah = (float)f->atlas_height;
            // Only the drawn position is rounded; the pen stays fractional, so rounding errors do
            // not add up along a line.
            Rect r{(int64_t)std::lround(pen) + g.offset_x, top + g.offset_y, g.w, g.h};
            Uv uv{(float)g.x / aw, (float)g.y / ah, (float)(g.x + g.w) / aw, (float)(g.y + g.h) / ah};
            draw_image(l, f->atlas, r, c, f->material, uv);
        }
        pen += g.advance;
        prev = rune;
    }
    widest = std::max(widest, pen - (float)x);
    if (text_drawn) {
        // The hook reports target pixels, so the current origin is added here; draw_image above is
        // given positions without it.
        Offset o = l.offset_stack.empty() ? Offset{} : l.offset_stack.back();
        Rect box{x + (int64_t)std::lround(o.x), y + (int64_t)std::lround(o.y), (int64_t)std::ceil(widest),
                 top + f->line_height - y};
        Rect clip = !l.clip_stack.empty()     ? l.clip_stack.back()
                    : !l.target_stack.empty() ? Rect{0, 0, l.target_stack.back().width, l.target_stack.back().height}
                                              : Rect{0, 0, l.screen.width, l.screen.height};
        text_drawn(text, box, clip);
    }
    return widest;
}

void font_destroy(Font* f) {
    if (!f) return;
    if (f->on_destroy) f->on_destroy(f);
    delete f;
}

}  // namespace ren
