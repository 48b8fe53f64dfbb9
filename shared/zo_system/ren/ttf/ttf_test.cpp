// Fonts and text against a recording fake back end: which face a glyph
// comes from (compared with that face rasterised directly), packing, line
// breaks, fallbacks, the full atlas, kerning.
#include "shared/zo_system/ren/ttf/ttf.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ren;
using namespace ren_assets;

// The fake keeps one R8 atlas image per texture handle.
struct Fake {
    std::vector<std::vector<uint8_t>> images;
    int updates = 0;
};
Fake fake;
std::vector<std::string> logged;

void install(Renderer& r) {
    fake = Fake{};
    Backend b;
    b.create_texture = [](Renderer*, const Texture_Desc& d, uint32_t* out) {
        fake.images.emplace_back((size_t)(d.width * d.height * pixel_format_bytes(d.format)), 0);
        *out = (uint32_t)fake.images.size();
        return true;
    };
    b.update_texture = [](Renderer*, uint32_t t, Rect rc, std::span<const uint8_t> px) {
        auto& img = fake.images[t - 1];
        for (int64_t y = 0; y < rc.h; y++)
            memcpy(&img[(size_t)((rc.y + y) * 1024 + rc.x)], &px[(size_t)(y * rc.w)], (size_t)rc.w);
        fake.updates++;
        return true;
    };
    b.destroy_texture = [](Renderer*, uint32_t) {};
    renderer_init(r, b, 800, 600);
    logged.clear();
    log_sink = [](Log_Level, std::string_view line) { logged.emplace_back(line); };
}

// The glyph's pixels as packed in the fake atlas.
std::vector<uint8_t> atlas_pixels(const Font* f, const Glyph& g) {
    std::vector<uint8_t> out;
    const auto& img = fake.images[f->atlas - 1];
    for (int64_t y = 0; y < g.h; y++)
        for (int64_t x = 0; x < g.w; x++) out.push_back(img[(size_t)((g.y + y) * 1024 + g.x + x)]);
    return out;
}

// The rune rasterised straight from one face at `em` pixels per em.
std::vector<uint8_t> direct(std::span<const uint8_t> face_bytes, uint32_t rune, float em) {
    stbtt_fontinfo info;
    EXPECT_TRUE(stbtt_InitFont(&info, face_bytes.data(), stbtt_GetFontOffsetForIndex(face_bytes.data(), 0)));
    float scale = stbtt_ScaleForMappingEmToPixels(&info, em);
    int w = 0, h = 0, xo = 0, yo = 0;
    unsigned char* bm = stbtt_GetCodepointBitmap(&info, scale, scale, (int)rune, &w, &h, &xo, &yo);
    std::vector<uint8_t> out(bm, bm + w * h);
    stbtt_FreeBitmap(bm, nullptr);
    return out;
}

struct Ttf : testing::Test {
    Renderer r;
    Library lib;
    void SetUp() override {
        install(r);
        font_add(lib, "noto_sans_regular", NOTO_SANS_REGULAR);
        font_add(lib, "liberation_sans_bold", LIBERATION_SANS_BOLD);
    }
    void TearDown() override { log_sink = nullptr; }
};

const int ORDER_JA[] = {CJK_JP, CJK_TC, CJK_SC, CJK_KR};
const int ORDER_HANT[] = {CJK_TC, CJK_SC, CJK_JP, CJK_KR};
const int ORDER_HANS[] = {CJK_SC, CJK_TC, CJK_JP, CJK_KR};
const int ORDER_KO[] = {CJK_KR, CJK_JP, CJK_TC, CJK_SC};

TEST_F(Ttf, each_language_draws_from_its_preferred_face) {
    // 直 and 骨 are drawn differently in the Japanese and the Chinese faces.
    struct Case {
        const char* why;
        std::span<const int> order;
        uint32_t rune;
        std::span<const uint8_t> want_face;  // empty: the main face
        std::span<const uint8_t> other_face;
    };
    const Case cases[] = {
        {"Japanese: shared Han from JP", ORDER_JA, 0x76F4, CJK_FONTS[CJK_JP], CJK_FONTS[CJK_SC]},
        {"Simplified: shared Han from SC", ORDER_HANS, 0x76F4, CJK_FONTS[CJK_SC], CJK_FONTS[CJK_JP]},
        {"Traditional: shared Han from TC", ORDER_HANT, 0x9AA8, CJK_FONTS[CJK_TC], CJK_FONTS[CJK_SC]},
        {"Korean: hangul from KR", ORDER_KO, 0xD55C, CJK_FONTS[CJK_KR], {}},
        {"English: kana from JP", ORDER_JA, 0x3042, CJK_FONTS[CJK_JP], {}},
        {"Korean first, but 简 only in SC", ORDER_KO, 0x7B80, CJK_FONTS[CJK_SC], {}},
        {"Latin from the main face", ORDER_JA, 'A', NOTO_SANS_REGULAR, CJK_FONTS[CJK_JP]},
    };
    for (const Case& c : cases) {
        Font* f = ren_ttf::font_make(r, lib, "noto_sans_regular", 40, c.order);
        ASSERT_NE(f, nullptr);
        Glyph g;
        ASSERT_TRUE(glyph_of(f, c.rune, &g)) << c.why;
        ASSERT_GT(g.w, 0) << c.why;
        std::vector<uint8_t> got = atlas_pixels(f, g);
        EXPECT_EQ(got, direct(c.want_face, c.rune, 40)) << c.why;
        if (!c.other_face.empty()) { EXPECT_NE(got, direct(c.other_face, c.rune, 40)) << c.why; }
        EXPECT_EQ(g.rune, c.rune);
        font_destroy(f);
    }
}

TEST_F(Ttf, text_layout) {
    Font* f = ren_ttf::font_make(r, lib, "liberation_sans_bold", 20, ORDER_JA);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->material, Material::Coverage);
    EXPECT_GT(f->line_height, 20);
    begin_frame(r, 0);
    Glyph a, b;
    ASSERT_TRUE(glyph_of(f, 'a', &a));
    ASSERT_TRUE(glyph_of(f, 'b', &b));
    draw_text(r.list, f, "a\nb", 100, 50, 0xFFFFFFFF);
    ASSERT_EQ(r.list.vertices.size(), 8u);
    EXPECT_EQ(r.list.vertices[4].x, (float)(100 + b.offset_x));
    EXPECT_EQ(r.list.vertices[4].y - r.list.vertices[0].y, (float)(f->line_height + b.offset_y - a.offset_y));
    EXPECT_EQ(r.list.commands.size(), 1u);  // glyphs of one font merge

    // A space advances without a quad or atlas space.
    int updates = fake.updates;
    begin_frame(r, 0);
    float w = draw_text(r.list, f, " ", 0, 0, 0xFFFFFFFF);
    EXPECT_TRUE(r.list.vertices.empty());
    EXPECT_GT(w, 0.f);
    EXPECT_EQ(fake.updates, updates);

    // A lone 0xFF byte is U+FFFD, which this face lacks: drawn as '?'.
    Glyph q;
    ASSERT_TRUE(glyph_of(f, '?', &q));
    begin_frame(r, 0);
    float wq = draw_text(r.list, f, "\xff", 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(wq, q.advance);
    EXPECT_EQ(r.list.vertices.size(), 4u);
    EXPECT_EQ(f->glyphs.count(0xFFFD), 0u);  // not cached: tried again next time

    // Kerning: within the main face, and never against a fallback face.
    EXPECT_LT(f->kerning(f, 'A', 'V'), 0.f);
    EXPECT_EQ(f->kerning(f, 'A', 0x3042), 0.f);
    font_destroy(f);

    EXPECT_EQ(ren_ttf::font_make(r, lib, "never_registered", 14, ORDER_JA), nullptr);
}

TEST_F(Ttf, full_atlas_warns_once_and_keeps_packed_glyphs) {
    Font* f = ren_ttf::font_make(r, lib, "noto_sans_regular", 300, ORDER_JA);
    ASSERT_NE(f, nullptr);
    Glyph first;
    ASSERT_TRUE(glyph_of(f, 0x4E00, &first));
    // Kanji of about 300 x 300 pixels: a dozen fill 1024 x 1024.
    int made = 0;
    for (uint32_t c = 0x4E01; c < 0x4E01 + 40; c++) {
        Glyph g;
        if (f->make_glyph(f, c, &g)) made++;
    }
    EXPECT_LT(made, 20);
    int fulls = 0;
    for (const std::string& l : logged)
        if (l == "ren_ttf: the 1024x1024 glyph atlas is full: glyphs that are not in it yet are not drawn") fulls++;
    EXPECT_EQ(fulls, 1);
    Glyph again;
    ASSERT_TRUE(glyph_of(f, 0x4E00, &again));
    EXPECT_EQ(again.x, first.x);
    EXPECT_EQ(again.y, first.y);
    // Every packed glyph sits inside the atlas, one pixel apart.
    for (auto& [rune, g] : f->glyphs) {
        EXPECT_LE(g.x + g.w + 1, 1024);
        EXPECT_LE(g.y + g.h + 1, 1024);
    }
    font_destroy(f);
}

TEST(ttf, units_per_em) {
    EXPECT_EQ(ren_ttf::units_per_em(LIBERATION_SANS_BOLD), 2048.f);
    EXPECT_EQ(ren_ttf::units_per_em(NOTO_SANS_REGULAR), 1000.f);
    EXPECT_EQ(ren_ttf::units_per_em(CJK_FONTS[CJK_KR]), 1000.f);
    // Cut short anywhere, it answers 0 rather than reading past the end.
    for (size_t n = 0; n < 400; n++) {
        float u = ren_ttf::units_per_em(LIBERATION_SANS_BOLD.first(n));
        EXPECT_TRUE(u == 0 || u == 2048.f) << n;
    }
}

}  // namespace
