#pragma once
// Measuring, shortening and wrapping the window's texts, in any of the
// twelve UI languages: `text_w` measures, `fit` cuts one line down to a
// width with an ellipsis, `wrap` breaks a translated text into lines at
// spaces and between CJK characters (keeping closing punctuation off a
// line's start and opening brackets off its end), and `note_text` draws the
// grey notes beside option rows.
//
// Texts are UTF-8 bytes; a byte that starts no valid sequence counts as
// U+FFFD. Widths are window pixels. Results live in the calling thread's
// temporary memory (base/temp.h) until it is reset. Main (UI) thread.
#include "launcher/screens/ui.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

// When set, every text `fit` has to shorten is appended here: the texts too
// long for their boxes. Tests set it; the program only while the widget log
// is on (VRNT_WIDGET_LOG), which writes them as its "cut" lines.
extern std::vector<std::string>* fit_cuts;

// Width of the widest "\n"-separated line, rounded up; 0 without a font.
int64_t text_w(ren::Font* font, std::string_view text);
// The text when it fits in max_w; else its longest prefix that fits with
// the ellipsis appended, cut back to a character boundary ("…" alone when
// nothing fits).
std::string_view fit(ren::Font* font, std::string_view text, int64_t max_w);
// Like fit, but keeping the text's end (a path's last folder and name):
// its start and its end around the ellipsis, the end given the larger share.
std::string_view fit_middle(ren::Font* font, std::string_view text, int64_t max_w);
// tr(text) broken into lines no wider than width: at "\n", at spaces, and
// before or after any CJK character. A single word wider than the width
// keeps a line of its own; a path among them breaks after a "/". Leading and trailing blanks of each line are
// dropped; an empty paragraph gives an empty line.
std::span<std::string_view> wrap(ren::Font* font, std::string_view text, int64_t width);
// Draws text (translated) in the small font (or `font`), wrapped to
// rect's width, every line of it: centred vertically in rect when the lines
// fit its height, else from its top down past its bottom. A note is never
// cut; the caller grows its row to the bottom this returns (the y below
// the last line).
int64_t note_text(Ui_Ctx& ui, std::string_view text, Rect rect, Color colour, ren::Font* font = nullptr);

// An amount of bytes as the window says it (size_amount), in the user's
// language.
std::string size_text(int64_t bytes);

// Whether a line may break before and after this code point.
bool is_cjk_unit(uint32_t c);

}  // namespace launcher
