#pragma once
// The window's frame context and what every screen shares with the frame
// loop: the Ui_Ctx record, the four fonts made for the current language and
// scale, the clocks the widgets read (replaceable, so tests drive time), and
// the sizes-in-points rule.
//
// One Ui_Ctx lives for the life of the window. The loop fills the input
// fields every frame and hands it by reference to draw_window, which passes
// it to every screen and widget. Main (UI) thread only; nothing here locks.
#include "shared/zo_system/platform/platform.h"
#include "shared/zo_system/ren/assets/assets.h"
#include "shared/zo_system/ren/ren.h"
#include "shared/zo_system/ren/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

using ren::Color;
using ren::Rect;

struct Ui_Ctx {
    ren::Draw_List* draw_list = nullptr;  // the renderer's list, set after begin_frame
    platform::Window* window = nullptr;
    ren::Font* font_body = nullptr;        // Noto Sans Regular, 14 points: the default text
    ren::Font* font_small = nullptr;       // Noto Sans Regular, 12 points: notes and tooltips
    ren::Font* font_bold = nullptr;        // Liberation Sans Bold, 14 points
    ren::Font* font_title = nullptr;       // Liberation Sans Bold, 20 points: titles
    ren::Font* font_small_bold = nullptr;  // Liberation Sans Bold, 12 points: a selected tab of two lines
    int64_t mouse_x = 0, mouse_y = 0;      // window pixels
    bool clicked = false;                  // the left button went down this frame; cleared by the taker
    bool held = false;                     // the left button is down
    bool modal = false;                    // a dialog or the in-app browser is open
    bool in_modal = false;                 // the widgets being drawn belong to the open dialog
    float scale = 1;                       // window pixels per point, at least 1
    Rect window_rect;                      // 0, 0 and the window's pixel size
    uint8_t cursor = 0;                    // 0 arrow, 1 hand, 2 I-beam, 3 crosshair, 4 west-east resize
    // The open dropdown list (dd_open empty: none).
    std::string dd_open;
    Rect dd_anchor;
    std::vector<std::string> dd_items;  // copies, untranslated
    bool dd_raw = false;
    std::vector<bool> dd_enabled;
    int64_t dd_current = 0;
    // A row picked in the open list, waiting for its dropdown.
    std::string dd_picked;
    int64_t dd_picked_index = 0;
    // The hovered tooltip zone.
    std::string tip_id;
    int64_t tip_since = 0;  // ns, realtime clock
    std::string tip_text;
    Rect tip_rect;  // the hovered zone, which the tooltip must not cover
    bool tip_hit = false;
    std::string drag_id;  // the slider being dragged

    // Modal layers: every dialog (and the in-app browser) opens one with
    // modal_layer. Widgets inside a modal take the mouse only when their
    // layer was the topmost one the previous frame showed, so a click meant
    // for the dialog on top never reaches a button of one drawn under it.
    int64_t modal_layers = 0;        // layers opened so far this frame
    int64_t modal_layers_shown = 0;  // layers of the previous frame
};

// Sizes in points: trunc(n x scale).
inline int64_t pts(const Ui_Ctx& ui, double n) { return (int64_t)(n * (double)ui.scale); }

// inset(r, dx, dy): shrinks by dx at the left and right and dy at the top
// and bottom; a side that would go negative becomes 0, centred on the old
// rectangle's centre.
Rect inset(Rect r, int64_t dx, int64_t dy);
// x <= px < x + w and y <= py < y + h.
bool inside(Rect r, int64_t px, int64_t py);
bool mouse_in(const Ui_Ctx& ui, Rect r);

// Whether widgets take the mouse now: no list open, and either no modal
// or a widget of the topmost modal layer.
bool reacts(const Ui_Ctx& ui);
// Opens the next modal layer (dialog_box calls it; the in-app browser too).
void modal_layer(Ui_Ctx& ui);

// [SECTION] Clocks
//
// Tooltips count on the realtime clock, status texts and pacing on the
// monotonic raw clock. Tests swap the procedures; the defaults read the
// system clocks.
struct Ui_Clock {
    int64_t (*realtime_ns)() = nullptr;
    int64_t (*monotonic_ns)() = nullptr;
};
extern Ui_Clock ui_clock;
int64_t realtime_ns();
int64_t monotonic_ns();

// [SECTION] Fonts

// Where fonts_make takes its fonts from: the font library with the two
// embedded faces registered, and the renderer that holds their atlases.
struct Font_Source {
    ren_assets::Library* library = nullptr;
    ren::Renderer* renderer = nullptr;
    std::string regular_id;  // "noto_sans_regular"
    bool regular_present = false;
    std::string bold_id;  // "liberation_sans_bold"
    bool bold_present = false;
};
extern Font_Source font_src;

// Adds the two embedded faces to lib and points font_src at lib and r.
void fonts_register(ren_assets::Library& lib, ren::Renderer& r);

// Destroys the four fonts of the context and makes them again at the
// context's scale, with the CJK fallbacks ordered for the current language.
// A font that cannot be made stays null.
void fonts_make(Ui_Ctx& ui);
// Destroys the four fonts (shutdown).
void fonts_free(Ui_Ctx& ui);

}  // namespace launcher
