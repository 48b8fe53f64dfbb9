// Measuring, fitting and wrapping with the real embedded fonts.
#include "launcher/screens/kit_test_util.h"
#include "launcher/screens/text_fit.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/file.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"
#include "tests/support/support.h"

#include <cmath>
#include <string>
#include <vector>

namespace launcher {
namespace {

std::vector<std::string> lines_of(std::span<std::string_view> s) { return {s.begin(), s.end()}; }

// Widths of kerning-free texts against the fonts' own advance tables, read
// by fontTools: the sum of the advances at 14 pixels per em, rounded up.
// The Japanese text comes from the JP fallback face, the others from Noto
// Sans.
TEST_F(Kit, text_w_matches_the_fonts_advances) {
    std::string dir = test_temp_dir();
    std::string script = dir + "/advances.py";
    ASSERT_TRUE(file_write(script,
                           "import math, sys\n"
                           "from fontTools.ttLib import TTFont\n"
                           "def width(path, text):\n"
                           "    f = TTFont(path)\n"
                           "    cmap, hmtx = f.getBestCmap(), f['hmtx']\n"
                           "    upem = f['head'].unitsPerEm\n"
                           "    return math.ceil(sum(hmtx[cmap[ord(c)]][0] for c in text) * 14 / upem - 1e-3)\n"
                           "fonts = sys.argv[1]\n"
                           "print(width(fonts + '/NotoSans-Regular.ttf', '0123456789'))\n"
                           "print(width(fonts + '/NotoSans-Regular.ttf', '||||'))\n"
                           "print(width(fonts + '/NotoSansJP-Regular-subset.otf', '日本語のテキスト'))\n"));
    int status = -1;
    std::string out = test_sh("LC_ALL=C.UTF-8 /usr/bin/python3 '" + script + "' '" + test_source_dir() +
                                  "/resources/fonts'",
                              &status);
    ASSERT_EQ(status, 0) << out;
    std::string expected = std::to_string(text_w(ui.font_body, "0123456789")) + "\n" +
                           std::to_string(text_w(ui.font_body, "||||")) + "\n" +
                           std::to_string(text_w(ui.font_body, "日本語のテキスト")) + "\n";
    EXPECT_EQ(out, expected);

    EXPECT_EQ(text_w(ui.font_body, ""), 0);
    EXPECT_EQ(text_w(nullptr, "text"), 0);
    EXPECT_EQ(text_w(ui.font_body, "ab\nlonger line\nc"), text_w(ui.font_body, "longer line"));
}

TEST_F(Kit, fit_cuts_to_a_character_and_the_ellipsis) {
    ren::Font* f = ui.font_body;
    int64_t ell = text_w(f, ELLIPSIS);
    std::string_view fits = "Build";
    EXPECT_EQ(fit(f, fits, text_w(f, fits)).data(), fits.data());  // unchanged, no copy
    struct Case {
        std::string_view text;
        int64_t max_w;
        std::string_view want;
    };
    const Case cases[] = {
        {"Build the game", ell - 1, "…"},
        {"Build the game", 0, "…"},
        {"Build the game", text_w(f, "Build…"), "Build…"},
        {"日本語", text_w(f, "日…"), "日…"},
        {"日本語", text_w(f, "日…") + text_w(f, "本") - 1, "日…"},  // never a broken character
        {"日本語", text_w(f, "日本…"), "日本…"},
    };
    for (const Case& c : cases) EXPECT_EQ(fit(f, c.text, c.max_w), c.want) << c.text << " in " << c.max_w;

    // Every width: the result fits, and one more character would not.
    std::string_view text = "Clear Cache and Build — キャッシュを消去";
    for (int64_t w = 0; w <= text_w(f, text); w += 3) {
        std::string_view got = fit(f, text, w);
        if (got == text) continue;
        ASSERT_TRUE(got.ends_with(ELLIPSIS));
        size_t n = got.size() - ELLIPSIS.size();
        EXPECT_TRUE(n == 0 || text_w(f, got) <= w) << w;
        size_t next = n;
        utf8_next(text, &next);
        std::string longer = std::string(text.substr(0, next)) + std::string(ELLIPSIS);
        EXPECT_GT(text_w(f, longer), w) << w;
    }
}

TEST_F(Kit, wrap_breaks_at_spaces_and_between_cjk_characters) {
    ren::Font* f = ui.font_body;
    int64_t three = text_w(f, "日本語");  // three full-width characters
    struct Case {
        const char* what;
        std::string_view text;
        int64_t width;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"kana and kanji; 。 never starts a line", "日本語のテキストです。", three, {"日本語", "のテキ", "ストで", "す。"}},
        {"「 never ends a line", "これは「日本」です", three, {"これは", "「日", "本」で", "す"}},
        {"long vowel mark and small kana stay with the one before", "テーッテ", text_w(f, "テ"), {"テーッ", "テ"}},
        {"words", "Build the game now", std::max(text_w(f, "Build the"), text_w(f, "game now")), {"Build the", "game now"}},
        {"a word longer than its box keeps a line", "Supercalifragilistic word", text_w(f, "word"),
         {"Supercalifragilistic", "word"}},
        {"brackets and punctuation stay with their word", "say (hello), world", text_w(f, "say (hel"),
         {"say", "(hello),", "world"}},
        {"empty paragraph between two line breaks", "one\n\ntwo", 1000, {"one", "", "two"}},
        {"blanks at either end go", "  padded  \n\tx ", 1000, {"padded", "x"}},
        {"empty text", "", 100, {""}},
        {"Latin after CJK breaks between them", "日本Build", text_w(f, "日本B"), {"日本", "Build"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(wrap(f, c.text, c.width)), c.lines) << c.what;
}

// Every width from very narrow to wide: no text lost or repeated, no line
// starting with closing punctuation or ending with an opening bracket, and
// a line wider than the width is one that cannot be broken further.
TEST_F(Kit, wrap_rules_hold_at_every_width) {
    ren::Font* f = ui.font_body;
    auto no_space = [](std::string_view s) {
        std::string o;
        for (char c : s)
            if (c != ' ') o += c;
        return o;
    };
    auto first_rune = [](std::string_view s) {
        size_t i = 0;
        return s.empty() ? 0u : utf8_next(s, &i);
    };
    auto last_rune = [](std::string_view s) {
        size_t i = s.size();
        while (i > 0 && ((uint8_t)s[i - 1] & 0xC0) == 0x80) i--;
        if (i > 0) i--;
        return s.empty() ? 0u : utf8_next(s, &i);
    };
    const std::u32string closing = U"、。，．・：；？！）」』】〕〉》ーぁぃぅぇぉっゃゅょァィゥェォッャュョ%,.:;!?)]}";
    const std::u32string opening = U"（「『【〔〈《([{";
    const std::string_view texts[] = {
        "日本語の「テキスト」です。これは（テスト）、折り返しの確認！ゲームを起動します。",
        "Build the game (with PGO and LTO), then run it: done. A [bracketed] word; and more!",
        "ゲームを Build する。Clang が見つかりません：インストールしてください。",
    };
    for (std::string_view text : texts) {
        for (int64_t w = 10; w <= text_w(f, text) + 10; w += 7) {
            std::span<std::string_view> lines = wrap(f, text, w);
            std::string joined;
            for (std::string_view l : lines) {
                joined += l;
                EXPECT_FALSE(l.empty()) << text << " at " << w;
                if (lines.size() > 1 && l.data() != lines[0].data()) {
                    EXPECT_EQ(closing.find((char32_t)first_rune(l)), std::u32string::npos) << l << " at " << w;
                }
                if (l.data() != lines.back().data()) {
                    EXPECT_EQ(opening.find((char32_t)last_rune(l)), std::u32string::npos) << l << " at " << w;
                }
                if (text_w(f, l) > w) {
                    std::span<std::string_view> again = wrap(f, l, w);
                    EXPECT_EQ(again.size(), 1u) << l << " at " << w;
                }
            }
            EXPECT_EQ(no_space(joined), no_space(text)) << w;
        }
    }
}

TEST_F(Kit, wrap_translates_first) {
    static const std::string_view catalog = "@languages ja\nRun the game\n\tゲームを起動する\n";
    zo_i18n::init();
    zo_i18n::add_language("en");
    zo_i18n::load_lines(catalog);
    zo_i18n::lang_select(1);
    ASSERT_EQ(zo_i18n::lang_cur, 1);
    EXPECT_EQ(lines_of(wrap(ui.font_body, "Run the game", text_w(ui.font_body, "ゲームを"))),
              (std::vector<std::string>{"ゲームを", "起動する"}));
    zo_i18n::lang_select(0);
}

TEST_F(Kit, note_text_draws_two_lines_at_most) {
    // Four lines at this width: the second line drawn is the second and
    // third joined, cut with the ellipsis.
    Rect box{10, 10, text_w(ui.font_small, "alpha beta"), 60};
    begin(-1, -1);
    note_text(ui, "alpha beta gamma delta epsilon zeta eta theta", box, 0xff606060);
    // Glyph quads per line: the line of each quad is found by its baseline
    // band; two bands, the last glyph of the second being "…".
    int64_t lh = ui.font_small->line_height;
    int64_t y0 = box.y + (box.h - 2 * lh) / 2;
    ren::Glyph ell;
    ASSERT_TRUE(ren::glyph_of(ui.font_small, 0x2026, &ell));
    int64_t lines_seen[3] = {};
    float last_u = -1;
    for (size_t q = 0; q + 3 < r.list.vertices.size(); q += 4) {
        const ren::Vertex& v = r.list.vertices[q];
        int64_t line = ((int64_t)v.y - y0) / lh;
        ASSERT_GE(line, 0);
        ASSERT_LT(line, 2);
        lines_seen[line]++;
        if (line == 1) last_u = v.u;
    }
    EXPECT_GT(lines_seen[0], 0);
    EXPECT_GT(lines_seen[1], 0);
    EXPECT_FLOAT_EQ(last_u, (float)ell.x / (float)ui.font_small->atlas_width);
    end();
}

} // namespace
} // namespace launcher
