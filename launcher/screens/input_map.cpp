#include "launcher/screens/input_map.h"

#include "launcher/core/game_cfg.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings_save.h"
#include "launcher/core/task.h"
#include "launcher/screens/options.h"
#include "launcher/screens/scroll_view.h"
#include "launcher/screens/text_fit.h"
#include "launcher/screens/widgets.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_input/keys.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <string>

namespace launcher {

// [SECTION] Assignment with swap

// The button or key entry j stands for: j itself when 0.
static int64_t effective(int64_t e, int64_t j, int64_t bias) { return e == 0 ? j : e - bias; }

// One table of the two: `pad_map` stores button + 1 and starts at entry 0,
// `key_map` stores the scancode and starts at entry 1 (scancode 0 is none).
template <size_t N>
struct Remap_Table {
    std::array<uint8_t, N>& entry;
    int64_t first, bias;
    void store(int64_t j, int64_t v) { entry[j] = v == j ? 0 : uint8_t(v + bias); }
    void assign(int64_t g, int64_t t) {
        int64_t old = effective(entry[g], g, bias);
        for (int64_t j = first; j < int64_t(N); j++)
            if (j != g && effective(entry[j], j, bias) == t) store(j, old);
        store(g, t);
    }
};

int64_t pad_effective(const Settings& s, int64_t g) { return effective(s.pad_map[g], g, 1); }

int64_t key_effective(const Settings& s, int64_t sc) { return effective(s.key_map[sc], sc, 0); }

void pad_assign(Settings& s, int64_t g, int64_t t) { Remap_Table<16>{s.pad_map, 0, 1}.assign(g, t); }

void key_assign(Settings& s, int64_t sc, int64_t t) { Remap_Table<256>{s.key_map, 1, 0}.assign(sc, t); }

int64_t keys_remapped(const Settings& s) {
    int64_t n = 0;
    for (int64_t sc = 1; sc < 256; sc++) n += key_effective(s, sc) != sc;
    return n;
}

std::string_view sc_name(int64_t sc) {
    for (const zo_input::Key_Info& k : zo_input::KEYS)
        if (k.scancode == sc) return k.name;
    return zo_i18n::trf("Key %ld", long(sc));
}

// [SECTION] The tab

zo_input::Input_State* input_ctx = nullptr;
Key_Capture im_capture = Key_Capture::Off;
int64_t im_phys = 0;
static Scroll im_scroll;

static void draw_input_map_section(Ui_Ctx& ui, Rect view, int64_t& cursor, std::string_view title,
                                   std::string_view subtitle) {
    Rect line = options_section(ui, view, cursor, title);
    // The room is that of the English subtitle, so a translation of another
    // length never moves the title's line.
    int64_t sw = text_w(ui.font_body, subtitle);
    text_in(ui, ui.font_body, subtitle, view.x + view.w - sw, line, sw, COLOR_SECONDARY);
}

// The one-pixel line above a row.
static void divider(Ui_Ctx& ui, Rect view, int64_t y) { separator(ui, {view.x, y, view.w, 1}); }

// The first key pressed this frame, in Key order; None when none was.
static zo_input::Key first_pressed(const zo_input::Input_State& in) {
    for (int k = 1; k < zo_input::KEY_COUNT; k++)
        if (in.keys[k] & zo_input::PRESSED) return zo_input::Key(k);
    return zo_input::Key::None;
}

// The rows below the panel's top, drawn one after the other: each moves
// cursor past itself and sets changed when it changed a setting.
struct Im_Rows {
    Ui_Ctx& ui;
    Settings& s;
    bool busy;
    Rect v;  // the content, moved by the scroll offset
    int64_t row_h, btn_dy;
    int64_t cols, cw, lw, pad_rows;  // the controller's columns: count, width, label width; rows
    int64_t cursor = 0;
    bool changed = false;
};

// The controller's buttons in cols columns, then Reset Controller beside
// its note.
static void im_controller(Im_Rows& r, int64_t note_h, std::string_view note) {
    Ui_Ctx& ui = r.ui;
    Settings& s = r.s;
    const Rect& v = r.v;
    bool pads = false;
    if (input_ctx)
        for (bool c : input_ctx->pad_connected) pads = pads || c;
    draw_input_map_section(ui, v, r.cursor, "Controller",
                           pads ? "Each of the game's buttons, and the button on your controller that presses it"
                                : "Each of the game's buttons, and the button on your controller that presses it (no "
                                  "controller connected now)");
    std::string_view items[16];
    for (int64_t p = 0; p < 16; p++) items[p] = PAD_LABELS[PAD_ORDER[p]];
    for (int64_t row = 0; row < r.pad_rows; row++) {
        int64_t y = v.y + r.cursor;
        if (row > 0) divider(ui, v, y);
        for (int64_t col = 0; col < r.cols; col++) {
            int64_t g = PAD_ORDER[row + r.pad_rows * col];
            int64_t x = v.x + col * (r.cw + pts(ui, 28));
            text_in(ui, ui.font_body, PAD_LABELS[g], x, {x, y, r.cw, r.row_h}, r.lw, COLOR_TEXT);
            int64_t eff = pad_effective(s, g), current = 0;
            for (int64_t p = 0; p < 16; p++)
                if (PAD_ORDER[p] == eff) current = p;
            Rect dd{x + r.lw, y + r.btn_dy, r.cw - r.lw, pts(ui, 32)};
            Dropdown_Result d = dropdown(ui, PAD_NAMES[g], dd, items, current, std::nullopt, !r.busy);
            if (d.changed && !r.busy) {
                pad_assign(s, g, PAD_ORDER[d.index]);
                r.changed = true;
            }
            if (pad_effective(s, g) != g)
                fill_round(ui, {x + r.lw - pts(ui, 10), dd.y + pts(ui, 32) / 2 - pts(ui, 3), pts(ui, 6), pts(ui, 6)},
                           pts(ui, 3), COLOR_ACCENT);
        }
        r.cursor += r.row_h;
    }
    int64_t y = v.y + r.cursor;
    divider(ui, v, y);
    if (button(ui, {v.x, y + r.btn_dy, pts(ui, 170), pts(ui, 32)}, "Reset Controller",
               !r.busy && !pad_map_text(s).empty(), false)) {
        s.pad_map.fill(0);
        r.changed = true;
    }
    note_text(ui, note, {v.x + pts(ui, 186), y, v.w - pts(ui, 186), note_h}, COLOR_SECONDARY);
    r.cursor += note_h;
}

// One row per remapped key, with its Undo.
static void im_remapped_keys(Im_Rows& r) {
    Ui_Ctx& ui = r.ui;
    Settings& s = r.s;
    const Rect& v = r.v;
    int64_t undo = 0;
    bool first = true;
    for (int64_t sc = 1; sc < 256; sc++) {
        if (key_effective(s, sc) == sc) continue;
        int64_t y = v.y + r.cursor;
        if (!first) divider(ui, v, y);
        first = false;
        Rect line{v.x, y, v.w, r.row_h};
        text_in(ui, ui.font_bold, sc_name(sc), v.x, line, pts(ui, 180), COLOR_TEXT, true);
        text_in(ui, ui.font_body, "acts as", v.x + pts(ui, 180), line, pts(ui, 90), COLOR_SECONDARY);
        text_in(ui, ui.font_bold, sc_name(key_effective(s, sc)), v.x + pts(ui, 270), line, pts(ui, 180), COLOR_TEXT,
                true);
        if (button(ui, {v.x + v.w - pts(ui, 100), y + r.btn_dy, pts(ui, 100), pts(ui, 32)}, "Undo", !r.busy, false))
            undo = sc;
        r.cursor += r.row_h;
    }
    if (undo && !r.busy) {
        key_assign(s, undo, undo);
        r.changed = true;
    }
}

// Remap a Key: the button, then the two key presses it waits for.
static void im_capture_row(Im_Rows& r, int64_t note_h, std::string_view note) {
    Ui_Ctx& ui = r.ui;
    const Rect& v = r.v;
    int64_t y = v.y + r.cursor;
    divider(ui, v, y);
    Rect capture{v.x, y + r.btn_dy, pts(ui, 170), pts(ui, 32)};
    Rect beside{v.x + pts(ui, 186), y, v.w - pts(ui, 186), r.row_h};
    if (im_capture == Key_Capture::Off) {
        if (button(ui, capture, "Remap a Key\u2026", !r.busy, false)) im_capture = Key_Capture::Key_To_Change;
        note_text(ui, note, {beside.x, beside.y, beside.w, note_h}, COLOR_SECONDARY);
    } else {
        if (button(ui, capture, "Cancel", true, false)) im_capture = Key_Capture::Off;
        if (im_capture != Key_Capture::Off) {
            std::string_view status = im_capture == Key_Capture::Key_To_Change
                                          ? zo_i18n::tr("Press the key to change\u2026")
                                          : zo_i18n::trf("Now press the key of the game that %s is to act as\u2026",
                                                         std::string(sc_name(im_phys)).c_str());
            text_in(ui, ui.font_bold, status, beside.x, beside, beside.w, COLOR_ACCENT, true);
        }
    }
    if (input_ctx && im_capture != Key_Capture::Off) {
        int64_t sc = key_sc(first_pressed(*input_ctx));
        if (sc != 0 && im_capture == Key_Capture::Key_To_Change) {
            im_phys = sc;
            im_capture = Key_Capture::Game_Key;
        } else if (sc != 0) {
            key_assign(r.s, im_phys, sc);
            im_capture = Key_Capture::Off;
            r.changed = true;
        }
    }
    r.cursor += note_h;
}

// The keyboard: the remapped keys, Remap a Key, and Reset Keyboard beside
// its note. remapped: how many keys are.
static void im_keyboard(Im_Rows& r, int64_t remapped, int64_t capture_h, std::string_view capture_note, int64_t note_h,
                        std::string_view note) {
    Ui_Ctx& ui = r.ui;
    const Rect& v = r.v;
    draw_input_map_section(ui, v, r.cursor, "Keyboard", "Keys that act as other keys of the game");
    im_remapped_keys(r);
    im_capture_row(r, capture_h, capture_note);
    int64_t y = v.y + r.cursor;
    divider(ui, v, y);
    if (button(ui, {v.x, y + r.btn_dy, pts(ui, 170), pts(ui, 32)}, "Reset Keyboard", !r.busy && remapped > 0, false)) {
        r.s.key_map.fill(0);
        im_capture = Key_Capture::Off;
        r.changed = true;
    }
    note_text(ui, note, {v.x + pts(ui, 186), y, v.w - pts(ui, 186), note_h}, COLOR_SECONDARY);
}

void draw_input_map(Ui_Ctx& ui, Rect k) {
    Settings& s = settings;
    bool busy = task.running.load();
    if (busy) im_capture = Key_Capture::Off;

    int64_t hh = std::min(pts(ui, 24), k.h);
    text_in(ui, ui.font_body,
            busy ? "These can be changed once the current task has finished."
                 : "These apply the next time the game starts; no Build needed.",
            k.x, {k.x, k.y, k.w, pts(ui, 24)}, k.w, COLOR_SECONDARY);
    int64_t rest = k.h - hh;
    int64_t gap = std::clamp<int64_t>(pts(ui, 8), 0, std::max<int64_t>(rest, 0));
    rest -= gap;

    // The controller's buttons in two columns, or in one where two would
    // cut their names (the end of a name, "(L3)" or "(R3)", is what tells
    // two of them apart): the label column as wide as the widest name
    // needs, its dropdown holding the widest name too.
    int64_t content_w = k.w - 2 * pts(ui, 20) - pts(ui, 12);  // the panel's inside, less a scroll bar
    int64_t widest = 0;
    for (std::string_view l : PAD_LABELS) widest = std::max(widest, text_w(ui.font_body, zo_i18n::tr(l)));
    // A label needs the name and a gap; a dropdown the name and its arrow.
    int64_t label_need = widest + pts(ui, 14), menu_need = widest + pts(ui, 40);
    int64_t cols = 2;
    int64_t cw = (content_w - pts(ui, 28)) / 2;
    if (cw < label_need + menu_need) {
        cols = 1;
        cw = content_w;
    }
    // Half the column up to 200 points, less where the dropdown would then
    // cut a name.
    int64_t lw = std::max(std::min({cw / 2, pts(ui, 200), cw - menu_need}), label_need);
    int64_t pad_rows = 16 / cols;

    int64_t n = keys_remapped(s);
    int64_t row_h = pts(ui, 46);
    // The rows with a note beside their button grow to hold it whole.
    constexpr std::string_view PAD_NOTE = "The game's prompts keep showing its own buttons. Two inputs never share a "
                                          "button: picking one that's taken swaps them.";
    constexpr std::string_view KEYS_NOTE = "The game's prompts keep showing its own keys. The Boosters' F-keys, F11 "
                                           "(fullscreen) and F12 stay where they are.";
    std::string_view capture_note = im_capture != Key_Capture::Off ? std::string_view()
                                    : n > 0 ? "Press a key, then the key of the game it is to act as"
                                            : "No keys remapped: every key is the game's own";
    auto note_row_h = [&](std::string_view text) {
        if (text.empty() || !ui.font_small) return row_h;
        int64_t lines = (int64_t)wrap(ui.font_small, text, content_w - pts(ui, 186)).size();
        return std::max(row_h, lines * ui.font_small->line_height + pts(ui, 12));
    };
    int64_t pad_note_h = note_row_h(PAD_NOTE), capture_h = note_row_h(capture_note),
            keys_note_h = note_row_h(KEYS_NOTE);
    int64_t need = (n + pad_rows) * row_h + pad_note_h + capture_h + keys_note_h + pts(ui, 4) + pts(ui, 16) +
                   pts(ui, 18) + 2 * pts(ui, 34);
    Rect pan{k.x, k.y + hh + gap, k.w, std::min(need, std::max<int64_t>(rest, 0))};
    panel(ui, pan, pts(ui, 7), COLOR_PANEL);
    Rect view = inset(pan, pts(ui, 20), pts(ui, 8));
    int64_t over = need - pan.h;
    Scroll_Frame sf = scroll_begin(ui, im_scroll, pan, view, view.h + over);
    Im_Rows r{.ui = ui,
              .s = s,
              .busy = busy,
              .v = sf.area,
              .row_h = row_h,
              .btn_dy = (row_h - pts(ui, 32)) / 2,
              .cols = cols,
              .cw = cw,
              .lw = lw,
              .pad_rows = pad_rows};
    im_controller(r, pad_note_h, PAD_NOTE);
    im_keyboard(r, n, capture_h, capture_note, keys_note_h, KEYS_NOTE);

    scroll_end(ui, sf);
    if (r.changed) {
        settings_save_start();
        refresh_game_cfg_start();
    }
}

}  // namespace launcher
