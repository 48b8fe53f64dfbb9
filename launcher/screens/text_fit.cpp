// Text measuring, fitting and wrapping (see text_fit.h).
#include "launcher/screens/text_fit.h"

#include "launcher/core/task.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"
#include "shared/zo_system/base/text.h"

#include <cmath>
#include <cstring>

namespace launcher {

namespace {

// Never start a line.
constexpr std::string_view NO_BREAK_BEFORE =
    "、。，．・：；？！）」』】〕〉》〗〙］｝’”»…‥ーぁぃぅぇぉっゃゅょァィゥェォッャュョ%,.:;!?)]}";
// Never end a line.
constexpr std::string_view OPENING = "（「『【〔〈《([{";

// The code points of a set literal, decoded once.
struct Rune_Set {
    uint32_t runes[64] = {};
    size_t count = 0;
    explicit Rune_Set(std::string_view s) {
        for (size_t i = 0; i < s.size() && count < 64;) runes[count++] = utf8_next(s, &i);
    }
    bool has(uint32_t c) const {
        for (size_t i = 0; i < count; i++)
            if (runes[i] == c) return true;
        return false;
    }
};

bool no_break_before(uint32_t c) {
    static const Rune_Set set(NO_BREAK_BEFORE);
    return set.has(c);
}

bool opening_bracket(uint32_t c) {
    static const Rune_Set set(OPENING);
    return set.has(c);
}

// Unicode White_Space.
bool is_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_space(std::string_view s) {
    size_t start = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        size_t at = i;
        uint32_t c = utf8_next(s, &i);
        if (is_space(c)) continue;
        if (start == s.size()) start = at;
        end = i;
    }
    return start == s.size() ? std::string_view() : s.substr(start, end - start);
}

// The pen after measuring `s` from `pen` with `prev` the rune before it;
// stops at "\n" (the caller splits lines).
float advance(ren::Font* font, std::string_view s, float pen, uint32_t* prev) {
    for (size_t i = 0; i < s.size();) {
        uint32_t rune = utf8_next(s, &i);
        ren::Glyph g;
        if (ren::glyph_of(font, rune, &g)) {
            if (*prev != 0 && font->kerning) pen += font->kerning(font, *prev, rune);
            pen += g.advance;
        }
        *prev = rune;
    }
    return pen;
}

// Width of `a` followed by `b` as one line.
int64_t pair_w(ren::Font* font, std::string_view a, std::string_view b) {
    uint32_t prev = 0;
    float pen = advance(font, a, 0, &prev);
    pen = advance(font, b, pen, &prev);
    return (int64_t)std::ceil(pen);
}

// The byte offsets where text's characters start, then text.size(), in
// temporary memory; *count gets the number of characters.
std::span<size_t> char_starts(std::string_view text, size_t* count) {
    std::span<size_t> starts = temp_array<size_t>(text.size() + 1);
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        starts[n++] = i;
        utf8_next(text, &i);
    }
    starts[n] = text.size();
    *count = n;
    return starts;
}

}  // namespace

bool is_cjk_unit(uint32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF && !(c >= 0x3130 && c <= 0x318F)) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFF9F);
}

int64_t text_w(ren::Font* font, std::string_view text) {
    if (!font) return 0;
    float widest = 0;
    while (true) {
        size_t nl = text.find('\n');
        uint32_t prev = 0;
        widest = std::max(widest, advance(font, text.substr(0, nl), 0, &prev));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return (int64_t)std::ceil(widest);
}

std::vector<std::string>* fit_cuts = nullptr;

std::string_view fit(ren::Font* font, std::string_view text, int64_t max_w) {
    if (text_w(font, text) <= max_w) return text;
    if (fit_cuts) fit_cuts->emplace_back(text);
    // Candidates are measured as one line, like the text they stand for
    // when it has none of its own line breaks.
    auto fits = [&](size_t n) {
        std::string_view head = text.substr(0, n);
        if (head.find('\n') != std::string_view::npos) {
            char* buf = static_cast<char*>(temp_alloc(n + ELLIPSIS.size()));
            memcpy(buf, head.data(), n);
            memcpy(buf + n, ELLIPSIS.data(), ELLIPSIS.size());
            return text_w(font, {buf, n + ELLIPSIS.size()}) <= max_w;
        }
        return pair_w(font, head, ELLIPSIS) <= max_w;
    };
    // Search over character starts only: a prefix that ends inside a
    // character measures its loose bytes as replacement glyphs, wider than
    // the character itself, which would make the search miss prefixes that fit.
    size_t count = 0;
    std::span<size_t> starts = char_starts(text, &count);
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (fits(starts[mid])) lo = mid;
        else hi = mid - 1;
    }
    lo = starts[lo];
    char* out = static_cast<char*>(temp_alloc(lo + ELLIPSIS.size()));
    memcpy(out, text.data(), lo);
    memcpy(out + lo, ELLIPSIS.data(), ELLIPSIS.size());
    return {out, lo + ELLIPSIS.size()};
}

// The head, the ellipsis and the tail as one text in temporary memory.
static std::string_view join_around_ellipsis(std::string_view head, std::string_view tail) {
    size_t n = head.size() + ELLIPSIS.size() + tail.size();
    char* out = static_cast<char*>(temp_alloc(n));
    memcpy(out, head.data(), head.size());
    memcpy(out + head.size(), ELLIPSIS.data(), ELLIPSIS.size());
    memcpy(out + head.size() + ELLIPSIS.size(), tail.data(), tail.size());
    return {out, n};
}

// A path cut at its "/" only, so that no folder name is cut: the tail the
// names from a "/" on, at most three fifths of the room (the last name
// whatever its share), the head the names up to a "/" that fit beside it,
// then the tail grown into what the head left. Empty when not even the
// last name fits.
static std::string_view fit_path(ren::Font* font, std::string_view text, int64_t room) {
    size_t last = text.rfind('/');
    if (last == std::string_view::npos || last == 0 || text_w(font, text.substr(last)) > room) return {};
    size_t tail_at = last;
    for (size_t at = last; at > 0 && at != std::string_view::npos; at = text.rfind('/', at - 1)) {
        if (text_w(font, text.substr(at)) * 5 > room * 3) break;
        tail_at = at;
    }
    size_t head_end = 0;  // the head ends after a "/" (none: the head is empty)
    for (size_t at = text.find('/'); at < tail_at; at = text.find('/', at + 1)) {
        if (pair_w(font, text.substr(0, at + 1), text.substr(tail_at)) > room) break;
        head_end = at + 1;
    }
    for (size_t at = text.rfind('/', tail_at - 1); at != std::string_view::npos && at >= head_end;
         at = at > 0 ? text.rfind('/', at - 1) : std::string_view::npos) {
        if (pair_w(font, text.substr(0, head_end), text.substr(at)) > room) break;
        tail_at = at;
    }
    return join_around_ellipsis(text.substr(0, head_end), text.substr(tail_at));
}

std::string_view fit_middle(ren::Font* font, std::string_view text, int64_t max_w) {
    if (text_w(font, text) <= max_w) return text;
    if (fit_cuts) fit_cuts->emplace_back(text);
    int64_t room = max_w - text_w(font, ELLIPSIS);
    std::string_view path = fit_path(font, text, room);
    if (!path.empty()) return path;
    // Not a path, or its last name is wider than the room: cut at
    // characters. The end gets the larger share.
    size_t count = 0;
    std::span<size_t> starts = char_starts(text, &count);
    size_t a = 0, b = count;  // the tail's first character
    while (a < b) {
        size_t mid = (a + b) / 2;
        if (text_w(font, text.substr(starts[mid])) * 5 <= room * 3) b = mid;
        else a = mid + 1;
    }
    size_t tail_at = a;
    std::string_view tail = text.substr(starts[tail_at]);
    a = 0;
    b = tail_at;
    while (a < b) {
        size_t mid = (a + b + 1) / 2;
        if (pair_w(font, text.substr(0, starts[mid]), tail) <= room) a = mid;
        else b = mid - 1;
    }
    return join_around_ellipsis(text.substr(0, starts[a]), tail);
}

std::span<std::string_view> wrap(ren::Font* font, std::string_view text, int64_t width) {
    std::string_view t = zo_i18n::tr(text);
    // At most one line per byte, plus one.
    std::span<std::string_view> lines = temp_array<std::string_view>(t.size() + 1);
    size_t count = 0;
    while (true) {
        size_t nl = t.find('\n');
        std::string_view p = t.substr(0, nl);
        size_t line_start = 0, scan = 0;
        // The measure of p[line_start:scan], carried on unit by unit (the
        // same sums as measuring the line from its start each time).
        float pen = 0;
        uint32_t prev = 0;
        auto extend = [&](size_t from, size_t to, float* at, uint32_t* last) {
            if (font) *at = advance(font, p.substr(from, to - from), *at, last);
        };
        while (true) {
            size_t i = scan;
            while (i < p.size() && p[i] == ' ') i++;
            if (i >= p.size()) {
                lines[count++] = trim_space(p.substr(line_start));
                break;
            }
            size_t unit_start = i;
            uint32_t c = utf8_next(p, &i);
            if (!is_cjk_unit(c)) {
                while (i < p.size()) {
                    size_t j = i;
                    uint32_t d = utf8_next(p, &j);
                    if (d == ' ' || is_cjk_unit(d)) break;
                    i = j;
                }
            }
            // Glue: closing punctuation after the unit, and the first rune
            // after an opening bracket; when that rune begins a word, the
            // whole word ("「ZIP" never breaks inside "ZIP").
            bool bracket = opening_bracket(c);
            while (i < p.size()) {
                size_t j = i;
                uint32_t d = utf8_next(p, &j);
                if (no_break_before(d)) {
                    i = j;
                    continue;
                }
                if (!bracket || d == ' ') break;
                bracket = false;
                i = j;
                while (!is_cjk_unit(d) && i < p.size()) {
                    size_t k = i;
                    uint32_t e = utf8_next(p, &k);
                    if (e == ' ' || is_cjk_unit(e)) break;
                    i = k;
                }
            }
            size_t unit_end = i;
            // A path too wide for a line of its own breaks after a "/":
            // the rest is the next unit.
            if (font && pair_w(font, p.substr(unit_start, unit_end - unit_start), {}) > width) {
                size_t cut = 0;
                for (size_t k = unit_start + 2; k < unit_end; k++) {
                    if (p[k - 1] != '/') continue;
                    if (cut != 0 && pair_w(font, p.substr(unit_start, k - unit_start), {}) > width) break;
                    cut = k;
                }
                if (cut != 0) unit_end = cut;
            }
            float next_pen = pen;
            uint32_t next_prev = prev;
            extend(scan, unit_end, &next_pen, &next_prev);
            if (scan > line_start && (int64_t)std::ceil(next_pen) > width) {
                lines[count++] = trim_space(p.substr(line_start, scan - line_start));
                line_start = unit_start;
                next_pen = 0;
                next_prev = 0;
                extend(unit_start, unit_end, &next_pen, &next_prev);
            }
            pen = next_pen;
            prev = next_prev;
            scan = unit_end;
        }
        if (nl == std::string_view::npos) break;
        t.remove_prefix(nl + 1);
    }
    return lines.first(count);
}

std::string size_text(int64_t bytes) { return zo_i18n::text_tr(size_amount(bytes)); }

int64_t note_text(Ui_Ctx& ui, std::string_view text, Rect rect, Color colour, ren::Font* font) {
    ren::Font* f = font ? font : ui.font_small;
    if (!f || !ui.draw_list) return rect.y + rect.h;
    std::span<std::string_view> lines = wrap(f, text, rect.w);
    int64_t lh = f->line_height, n = (int64_t)lines.size();
    // Centred while the lines fit the box; from its top when they do not,
    // the caller's row growing under them.
    int64_t y = rect.y + std::max<int64_t>((rect.h - n * lh) / 2, 0);
    for (std::string_view line : lines) {
        ren::draw_text(*ui.draw_list, f, line, rect.x, y, colour);
        y += lh;
    }
    return y;
}

}  // namespace launcher
