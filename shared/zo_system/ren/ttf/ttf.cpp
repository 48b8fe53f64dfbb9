// Font faces, glyph rasterising with shelf packing, kerning.
#include "shared/zo_system/ren/ttf/ttf.h"
#include "shared/zo_system/base/le.h"
#include "shared/zo_system/base/temp.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <cmath>
#include <unordered_map>

namespace ren_ttf {

using ren::Log_Level;

// Makes fonts over stb_truetype. font_make opens a registered face, creates its atlas texture and
// hands the Font three procedures, make_glyph, kerning and on_destroy, which share one Tt_State
// through Font::state. Glyphs that the main face lacks come from the first fallback that has them.
// Bitmaps are packed left to right on shelves that grow down the atlas, and their space is not
// reclaimed. The faces keep pointing into the font bytes, which must outlive the Font, as must the
// renderer.
struct Fallback {
    stbtt_fontinfo info{};
    std::span<const uint8_t> bytes;
    float scale = 0;
};

struct Tt_State {
    ren::Renderer* r = nullptr;
    stbtt_fontinfo face{};
    std::span<const uint8_t> bytes;
    float scale = 0;
    int64_t baseline = 0;
    uint32_t atlas = 0;
    int64_t atlas_size = ATLAS_SIZE;
    int64_t pen_x = 0, row_y = 0, row_h = 0;
    bool full_reported = false;
    Fallback fallbacks[MAX_FALLBACKS];
    int fallback_count = 0;
    // Pair adjustments already looked up: stb_truetype searches the cmap
    // and the kerning tables on every call, and every measured or drawn
    // text asks for each of its pairs every frame.
    std::unordered_map<uint64_t, float> kern_cache;
};

// Walks the table directory: 16-byte records from offset 12, so record 2 starts at 12 + 2 * 16 =
// 44. Sizes are checked before the reads, and a cut-off directory or table gives 0, which
// font_make treats as an unreadable face.
float units_per_em(std::span<const uint8_t> b) {
    if (b.size() < 12) return 0;
    uint32_t n = uint32_t(be_load(&b[4], 2));
    for (uint32_t i = 0; i < n; i++) {
        size_t at = 12 + (size_t)i * 16;
        if (at + 16 > b.size()) return 0;
        if (memcmp(&b[at], "head", 4) != 0) continue;
        uint32_t off = uint32_t(be_load(&b[at + 8], 4));
        if ((size_t)off + 20 > b.size()) return 0;
        return (float)be_load(&b[off + 18], 2);
    }
    return 0;
}

static bool open_face(stbtt_fontinfo* info, std::span<const uint8_t> bytes) {
    int off = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
    return off >= 0 && stbtt_InitFont(info, bytes.data(), off) != 0;
}

static bool make_glyph(ren::Font* f, uint32_t rune, ren::Glyph* out) {
    Tt_State* s = static_cast<Tt_State*>(f->state);
    if (!s) return false;
    const stbtt_fontinfo* face = &s->face;
    float scale = s->scale;
    // Glyph index 0 means the face lacks the rune. The fallbacks are then tried in order, and the
    // scale switches with the face because units per em can differ between them.
    if (stbtt_FindGlyphIndex(&s->face, (int)rune) == 0) {
        if (rune == 0 || s->fallback_count == 0) return false;
        face = nullptr;
        for (int i = 0; i < s->fallback_count && !face; i++) {
            if (stbtt_FindGlyphIndex(&s->fallbacks[i].info, (int)rune) != 0) {
                face = &s->fallbacks[i].info;
                scale = s->fallbacks[i].scale;
            }
        }
        if (!face) return false;
    }
    int adv = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(face, (int)rune, &adv, &lsb);
    int x0, y0, x1, y1;
    stbtt_GetCodepointBitmapBox(face, (int)rune, scale, scale, &x0, &y0, &x1, &y1);
    int64_t w = x1 - x0, h = y1 - y0;
    ren::Glyph g;
    g.rune = rune;
    g.advance = (float)adv * scale;
    // A blank glyph such as a space succeeds with its advance alone and takes no atlas room.
    if (w <= 0 || h <= 0) {
        *out = g;
        return true;
    }
    // Starts a new shelf when the glyph and its one-pixel gap do not fit: at pen_x 1000 a glyph 30
    // pixels wide needs 1031 of 1024, so it goes to x 0, below the tallest glyph of the old row.
    if (s->pen_x + w + 1 > s->atlas_size) {
        s->pen_x = 0;
        s->row_y += s->row_h + 1;
        s->row_h = 0;
    }
    if (s->row_y + h + 1 > s->atlas_size) {
        if (!s->full_reported) {
            s->full_reported = true;
            ren::logf(Log_Level::Warning,
                      "ren_ttf: the %lldx%lld glyph atlas is full: glyphs that are not in it yet are not drawn",
                      (long long)s->atlas_size, (long long)s->atlas_size);
        }
        return false;
    }
    std::span<uint8_t> px = temp_array<uint8_t>((size_t)(w * h));
    stbtt_MakeCodepointBitmap(face, px.data(), (int)w, (int)h, (int)w, scale, scale, (int)rune);
    // The pen moves on only after the upload succeeds, so a failed upload leaves the room free.
    if (!ren::update_texture(*s->r, s->atlas, {s->pen_x, s->row_y, w, h}, px)) return false;
    g.x = s->pen_x;
    g.y = s->row_y;
    g.w = w;
    g.h = h;
    g.offset_x = x0;
    // y0 counts from the baseline and is negative above it; with baseline 18 and y0 -14 the bitmap
    // starts 4 pixels below the line's top.
    g.offset_y = y0 + s->baseline;
    s->pen_x += w + 1;
    s->row_h = std::max(s->row_h, h);
    *out = g;
    return true;
}

static float kerning(ren::Font* f, uint32_t a, uint32_t b) {
    Tt_State* s = static_cast<Tt_State*>(f->state);
    if (!s) return 0;
    uint64_t key = (uint64_t)a << 32 | b;
    auto it = s->kern_cache.find(key);
    if (it != s->kern_cache.end()) return it->second;
    float k = 0;
    // Both runes must be in the main face; a pair that touches a fallback face gets 0, and that 0
    // is cached too.
    if (stbtt_FindGlyphIndex(&s->face, (int)a) != 0 && stbtt_FindGlyphIndex(&s->face, (int)b) != 0)
        k = (float)stbtt_GetCodepointKernAdvance(&s->face, (int)a, (int)b) * s->scale;
    s->kern_cache.emplace(key, k);
    return k;
}

static void on_destroy(ren::Font* f) {
    Tt_State* s = static_cast<Tt_State*>(f->state);
    if (!s) return;
    if (s->atlas) ren::destroy_texture(*s->r, s->atlas);
    delete s;
    f->state = nullptr;
}

static int64_t round_away(float v) { return (int64_t)std::lround(v); }

ren::Font* font_make(ren::Renderer& r, const ren_assets::Library& lib, std::string_view id, float em_px,
                     std::span<const int> cjk_order) {
    const ren_assets::Font_Entry* e = ren_assets::font_find(lib, id);
    if (!e) return nullptr;
    stbtt_fontinfo probe{};
    if (!open_face(&probe, e->bytes)) return nullptr;
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&probe, &ascent, &descent, &gap);
    float upem = units_per_em(e->bytes);
    if (upem <= 0) return nullptr;

    Tt_State* s = new Tt_State;
    s->r = &r;
    s->bytes = e->bytes;
    if (!open_face(&s->face, e->bytes)) {
        ren::logf(Log_Level::Error, "ren_ttf: not a font stb_truetype can read");
        delete s;
        return nullptr;
    }
    // stb_truetype scales by ascent minus descent, so em_px is converted to that height first; the
    // result is em_px / upem, for example 20 / 2048 for a 20-pixel em.
    s->scale = stbtt_ScaleForPixelHeight(&s->face, em_px * (float)(ascent - descent) / upem);
    s->baseline = round_away((float)ascent * s->scale);
    ren::Texture_Desc d;
    d.width = d.height = ATLAS_SIZE;
    d.format = ren::Pixel_Format::R8;
    if (!ren::create_texture(r, d, &s->atlas)) {
        ren::logf(Log_Level::Error, "ren_ttf: the renderer could not make the glyph atlas");
        delete s;
        return nullptr;
    }
    ren::Font* f = new ren::Font;
    f->atlas = s->atlas;
    f->atlas_width = f->atlas_height = ATLAS_SIZE;
    f->material = ren::Material::Coverage;
    f->line_height = round_away((float)(ascent - descent + gap) * s->scale);
    f->baseline = s->baseline;
    f->fallback_rune = '?';
    f->make_glyph = make_glyph;
    f->kerning = kerning;
    f->state = s;
    f->on_destroy = on_destroy;

    float px = s->scale * upem;  // the main face's pixels per em
    for (int idx : cjk_order) {
        if (s->fallback_count >= MAX_FALLBACKS) break;
        if (idx < 0 || idx > 3) continue;
        Fallback& fb = s->fallbacks[s->fallback_count];
        fb.bytes = ren_assets::CJK_FONTS[idx];
        // A face that does not open is not counted, so the next one reuses its slot and the
        // fallbacks stay contiguous.
        if (!open_face(&fb.info, fb.bytes)) continue;
        if (px > 0) {
            fb.scale = stbtt_ScaleForMappingEmToPixels(&fb.info, px);
            s->fallback_count++;
        }
    }
    return f;
}

}  // namespace ren_ttf
