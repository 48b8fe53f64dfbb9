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
    ASSERT_TRUE(file_write(script, "import math, sys\n"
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
    std::string out = test_sh(
        "LC_ALL=C.UTF-8 /usr/bin/python3 '" + script + "' '" + test_source_dir() + "/resources/fonts'", &status);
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

    // A path keeps its end: the folder's name tells one output from another.
    std::string_view path = "/home/someone/.local/share/vrnt-launcher/cross/linux-arm64";
    EXPECT_EQ(fit_middle(f, path, text_w(f, path)).data(), path.data());
    for (int64_t w : {text_w(f, path) - 1, text_w(f, path) / 2, text_w(f, "/home/…linux-arm64")}) {
        std::string_view got = fit_middle(f, path, w);
        size_t at = got.find(ELLIPSIS);
        ASSERT_NE(at, std::string_view::npos) << got;
        EXPECT_LE(text_w(f, got), w) << got;
        EXPECT_TRUE(path.starts_with(got.substr(0, at))) << got;
        EXPECT_TRUE(got.ends_with("linux-arm64")) << got;
    }
    // At every width that holds the last name, the cut falls at a "/" on
    // both sides of the ellipsis: no folder name is shown in part.
    for (int64_t w = text_w(f, ELLIPSIS) + text_w(f, "/linux-arm64"); w < text_w(f, path); w++) {
        std::string_view got = fit_middle(f, path, w);
        size_t at = got.find(ELLIPSIS);
        ASSERT_NE(at, std::string_view::npos) << got;
        std::string_view head = got.substr(0, at), tail = got.substr(at + ELLIPSIS.size());
        EXPECT_LE(text_w(f, got), w) << got;
        EXPECT_TRUE(head.empty() || head.ends_with('/')) << w << ": " << got;
        EXPECT_TRUE(tail.starts_with('/') && path.ends_with(tail)) << w << ": " << got;
        EXPECT_TRUE(path.starts_with(head)) << got;
    }
    // Narrower than the last name: cut at characters, still within the width.
    std::string_view narrow = fit_middle(f, path, text_w(f, "…arm64"));
    EXPECT_LE(text_w(f, narrow), text_w(f, "…arm64")) << narrow;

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

// A text wrapped to a width, and the lines that must come of it.
struct Wrap_Case {
    const char* what;
    std::string_view text;
    int64_t width;
    std::vector<std::string> lines;
};

TEST_F(Kit, wrap_breaks_at_spaces_and_between_cjk_characters) {
    ren::Font* f = ui.font_body;
    int64_t three = text_w(f, "日本語");  // three full-width characters
    const std::vector<Wrap_Case> cases = {
        {"kana and kanji; 。 never starts a line",
         "日本語のテキストです。",
         three,
         {"日本語", "のテキ", "ストで", "す。"}},
        {"「 never ends a line", "これは「日本」です", three, {"これは", "「日", "本」で", "す"}},
        {"long vowel mark and small kana stay with the one before", "テーッテ", text_w(f, "テ"), {"テーッ", "テ"}},
        {"words",
         "Build the game now",
         std::max(text_w(f, "Build the"), text_w(f, "game now")),
         {"Build the", "game now"}},
        {"a word longer than its box keeps a line",
         "Supercalifragilistic word",
         text_w(f, "word"),
         {"Supercalifragilistic", "word"}},
        {"brackets and punctuation stay with their word",
         "say (hello), world",
         text_w(f, "say (hel"),
         {"say", "(hello),", "world"}},
        {"empty paragraph between two line breaks", "one\n\ntwo", 1000, {"one", "", "two"}},
        {"blanks at either end go", "  padded  \n\tx ", 1000, {"padded", "x"}},
        {"empty text", "", 100, {""}},
        {"Latin after CJK breaks between them", "日本Build", text_w(f, "日本B"), {"日本", "Build"}},
        {"an ellipsis and closing brackets never start a line",
         "を選ぶ…」』",
         text_w(f, "を選ぶ"),
         {"を選", "ぶ…」』"}},
    };
    for (const Wrap_Case& c : cases) EXPECT_EQ(lines_of(wrap(f, c.text, c.width)), c.lines) << c.what;
}

// Where the rules above would break a word or run a path past the line.
TEST_F(Kit, wrap_keeps_a_bracketed_word_whole_and_breaks_a_long_path) {
    ren::Font* f = ui.font_body;
    const std::vector<Wrap_Case> cases = {
        {"a word after 「 stays whole", "これは「ZIP」です", text_w(f, "「ZIP」です"), {"これは", "「ZIP」です"}},
        {"a path too wide breaks after a /",
         "in /home/u/.local/share/vrnt-launcher/x now",
         text_w(f, "/home/u/.local/"),
         {"in", "/home/u/.local/", "share/", "vrnt-launcher/x", "now"}},
        {"a path that fits stays whole", "in /home/user now", text_w(f, "/home/user"), {"in", "/home/user", "now"}},
        {"a word without a / keeps its line", "Supercalifragilistic", 10, {"Supercalifragilistic"}},
    };
    for (const Wrap_Case& c : cases) EXPECT_EQ(lines_of(wrap(f, c.text, c.width)), c.lines) << c.what;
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

// A note is never cut: every line is drawn, centred in its box while they
// fit, else from the box's top down past it; the bottom it returns is where
// the caller's row has to end.
TEST_F(Kit, note_text_draws_every_line) {
    int64_t lh = ui.font_small->line_height;
    struct Case {
        std::string_view text;
        int64_t box_h;
        int64_t lines, first_y;  // first_y from the box's top
    };
    Rect box{10, 10, text_w(ui.font_small, "alpha beta"), 0};
    const Case cases[] = {
        {"alpha beta", 60, 1, (60 - lh) / 2},
        {"alpha beta gamma", 60, 2, (60 - 2 * lh) / 2},
        {"alpha beta gamma beta alpha gamma", 2 * lh, 4, 0},  // four lines in a box of two
    };
    for (const Case& c : cases) {
        box.h = c.box_h;
        begin(-1, -1);
        int64_t bottom = note_text(ui, c.text, box, 0xff606060);
        std::vector<int64_t> tops;  // the lines' tops, by the first glyph quad of each band
        for (size_t q = 0; q + 3 < r.list.vertices.size(); q += 4) {
            int64_t line = ((int64_t)r.list.vertices[q].y - (box.y + c.first_y)) / lh;
            ASSERT_GE(line, 0) << c.text;
            if (line >= (int64_t)tops.size()) tops.push_back(line);
        }
        EXPECT_EQ((int64_t)tops.size(), c.lines) << c.text;
        EXPECT_EQ(bottom, box.y + c.first_y + c.lines * lh) << c.text;
        size_t glyphs = 0;
        for (std::string_view l : wrap(ui.font_small, c.text, box.w))
            for (char ch : l) glyphs += ch != ' ';
        EXPECT_EQ(r.list.vertices.size() / 4, glyphs) << "no glyph left out, no ellipsis: " << c.text;
        end();
    }
}

// Amounts below a tenth of a GB in MB: "0.0 GB" says nothing. The decimal
// separator is the language's.
TEST(size_text, megabytes_below_a_tenth_of_a_gigabyte) {
    zo_i18n::i18n_init();
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 MB"},           {400'000, "0 MB"},       {45'300'000, "45 MB"},
        {99'400'000, "99 MB"}, {100'000'000, "0.1 GB"}, {2'340'000'000, "2.3 GB"},
    };
    for (auto [bytes, want] : cases) EXPECT_EQ(size_text(bytes), want) << bytes;
    zo_i18n::lang_select(6);  // Deutsch
    EXPECT_EQ(size_text(2'340'000'000), "2,3 GB");
    zo_i18n::lang_select(7);  // Français
    EXPECT_EQ(size_text(45'300'000), "45 Mo");
    zo_i18n::lang_select(0);
}

}  // namespace
}  // namespace launcher
