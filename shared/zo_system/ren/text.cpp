// Glyph cache and text drawing.
#include "shared/zo_system/ren/text.h"

#include <cmath>

namespace ren {

uint32_t utf8_next(std::string_view s, size_t* i) {
    unsigned char c = (unsigned char)s[*i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 1) {
        *i += 1;
        return c;
    }
    static const uint32_t mins[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (len == 0 || *i + (size_t)len > s.size()) {
        *i += 1;
        return 0xFFFD;
    }
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; k++) {
        unsigned char d = (unsigned char)s[*i + k];
        if ((d & 0xC0) != 0x80) {
            *i += 1;
            return 0xFFFD;
        }
        cp = cp << 6 | (d & 0x3F);
    }
    if (cp < mins[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *i += 1;
        return 0xFFFD;
    }
    *i += (size_t)len;
    return cp;
}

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
        if (!glyph_of(f, rune, &g)) {
            prev = rune;
            continue;
        }
        if (prev != 0 && f->kerning) pen += f->kerning(f, prev, rune);
        if (g.w > 0 && g.h > 0) {
            float aw = (float)f->atlas_width, ah = (float)f->atlas_height;
            Rect r{(int64_t)std::lround(pen) + g.offset_x, top + g.offset_y, g.w, g.h};
            Uv uv{(float)g.x / aw, (float)g.y / ah, (float)(g.x + g.w) / aw, (float)(g.y + g.h) / ah};
            draw_image(l, f->atlas, r, c, f->material, uv);
        }
        pen += g.advance;
        prev = rune;
    }
    return std::max(widest, pen - (float)x);
}

void font_destroy(Font* f) {
    if (!f) return;
    if (f->on_destroy) f->on_destroy(f);
    delete f;
}

} // namespace ren
