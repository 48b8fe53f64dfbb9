// Frame context helpers, clocks and fonts (see ui.h).
#include "launcher/screens/ui.h"
#include "launcher/core/task.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/ren/ttf/ttf.h"

#include <ctime>

namespace launcher {

// Holds the small helpers that widgets lean on: rectangle arithmetic, the test whether the mouse
// may act, the two clocks and the fonts. fonts_register has to run before fonts_make, which reads
// the library and renderer from font_src and otherwise leaves the fonts null. Fonts depend on the
// language and the scale, so a change of either needs another fonts_make.
Rect inset(Rect r, int64_t dx, int64_t dy) {
    Rect o{r.x + dx, r.y + dy, r.w - 2 * dx, r.h - 2 * dy};
    if (o.w < 0) {
        // Example: x 10, w 6, dx 5 gives x 15 and w -4; moving back by (10 - 6) / 2 = 2 puts x at
        // 13, the old centre.
        o.x -= (2 * dx - r.w) / 2;
        o.w = 0;
    }
    if (o.h < 0) {
        o.y -= (2 * dy - r.h) / 2;
        o.h = 0;
    }
    return o;
}

bool inside(Rect r, int64_t px, int64_t py) { return r.x <= px && px < r.x + r.w && r.y <= py && py < r.y + r.h; }

bool mouse_in(const Ui_Ctx& ui, Rect r) { return inside(r, ui.mouse_x, ui.mouse_y); }

bool reacts(const Ui_Ctx& ui) {
    // An open list blocks the widgets under it; its own rows are tested with mouse_in instead.
    if (!ui.dd_open.empty()) return false;
    if (ui.modal && !ui.in_modal) return false;
    // Inside a modal: only the layer that was on top when the user saw the
    // last frame.
    if (ui.in_modal && ui.modal_layers != ui.modal_layers_shown) return false;
    return true;
}

void modal_layer(Ui_Ctx& ui) { ui.modal_layers += 1; }

static int64_t system_realtime_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

Ui_Clock ui_clock = {system_realtime_ns, clock_raw_ns};

int64_t realtime_ns() { return ui_clock.realtime_ns ? ui_clock.realtime_ns() : system_realtime_ns(); }
int64_t monotonic_ns() { return ui_clock.monotonic_ns ? ui_clock.monotonic_ns() : clock_raw_ns(); }

Font_Source font_src;

void fonts_register(ren_assets::Library& lib, ren::Renderer& r) {
    ren_assets::font_add(lib, "noto_sans_regular", ren_assets::NOTO_SANS_REGULAR);
    ren_assets::font_add(lib, "liberation_sans_bold", ren_assets::LIBERATION_SANS_BOLD);
    // Keeps plain pointers, so lib and r must outlive the later calls of fonts_make.
    font_src = {&lib, &r, "noto_sans_regular", true, "liberation_sans_bold", true};
}

// The pointers become null, so no freed font stays in the context; the widgets' text helpers skip
// a null font.
void fonts_free(Ui_Ctx& ui) {
    for (ren::Font** f : {&ui.font_body, &ui.font_small, &ui.font_bold, &ui.font_title, &ui.font_small_bold}) {
        ren::font_destroy(*f);
        *f = nullptr;
    }
}

void fonts_make(Ui_Ctx& ui) {
    fonts_free(ui);
    if (!font_src.library || !font_src.renderer) return;
    // A language index outside the table falls back to row 0 instead of reading past it.
    int64_t row =
        zo_i18n::lang_cur >= 0 && zo_i18n::lang_cur < (int64_t)std::size(zo_i18n::LANGS) ? zo_i18n::lang_cur : 0;
    int order[4];
    for (int i = 0; i < 4; i++) order[i] = zo_i18n::LANGS[row].cjk_order[(size_t)i];
    auto make = [&](bool present, const std::string& id, float points) -> ren::Font* {
        if (!present) return nullptr;
        // Points become pixels here: 14 points at scale 1.5 make a 21 pixel font.
        return ren_ttf::font_make(*font_src.renderer, *font_src.library, id, points * ui.scale, order);
    };
    ui.font_body = make(font_src.regular_present, font_src.regular_id, 14);
    ui.font_small = make(font_src.regular_present, font_src.regular_id, 12);
    // The CJK faces have no bold: in Japanese, Chinese and Korean the bold
    // texts take the regular face, so that a text's Latin letters and its
    // CJK characters have one weight.
    std::string_view code = zo_i18n::LANGS[row].code;
    bool cjk = code == "ja" || code == "ko" || code.starts_with("zh");
    bool bold_present = cjk ? font_src.regular_present : font_src.bold_present;
    const std::string& bold_id = cjk ? font_src.regular_id : font_src.bold_id;
    ui.font_bold = make(bold_present, bold_id, 14);
    ui.font_title = make(bold_present, bold_id, 20);
    ui.font_small_bold = make(bold_present, bold_id, 12);
}

}  // namespace launcher
