#pragma once
// The widget kit of the launcher's immediate-mode window.
//
// A screen calls a widget with its rectangle and current value; the widget
// draws into the frame's draw list and returns what the user did this
// frame. No widget object outlives the call: the little state that spans
// frames (the open dropdown list, the dragged slider, the hovered tooltip
// zone, the modal layers) lives in Ui_Ctx.
//
// A widget takes the mouse only when `reacts` says so (no list open; in a
// modal, only the widgets of the topmost dialog). Sizes are in points times
// the context's scale (pts); colours are 0xAABBGGRR. Labels are English and
// go through tr when drawn.
//
// The frame loop runs ui_frame_begin before the screens and ui_frame_end
// after them. When the environment variable VRNT_WIDGET_LOG names a file,
// every frame appends the widgets it drew there as JSON lines (the
// end-to-end tests find what to click by label through it), and a line of
// kind "cut" for each text `fit` had to shorten for its box.
//
// Main (UI) thread only.
#include "launcher/screens/ui.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace launcher {

// [SECTION] Palette

inline constexpr Color COLOR_TEXT = 0xff1b1b1b;
inline constexpr Color COLOR_SECONDARY = 0xff606060;  // secondary text, notes, status
inline constexpr Color COLOR_DISABLED_TEXT = 0xffa0a0a0;
inline constexpr Color COLOR_ACCENT = 0xffb85f00;
inline constexpr Color COLOR_ACCENT_HOVER = 0xffbf6e19;
inline constexpr Color COLOR_ACCENT_PRESSED = 0xffc57d31;
inline constexpr Color COLOR_ACCENT_BORDER = 0xffa05000;
inline constexpr Color COLOR_GREEN = 0xff107c10;
inline constexpr Color COLOR_GREEN_HOVER = 0xff248a24;
inline constexpr Color COLOR_GREEN_PRESSED = 0xff389638;
inline constexpr Color COLOR_GREEN_BORDER = 0xff0a640a;
inline constexpr Color COLOR_SUCCESS = 0xff0f7b0f;
inline constexpr Color COLOR_ERROR = 0xff1c2bc4;
inline constexpr Color COLOR_HINT = 0xff005d9d;
inline constexpr Color COLOR_CONTROL_BORDER = 0xffd5d5d5;
inline constexpr Color COLOR_CONTROL = 0xfffdfdfd;
inline constexpr Color COLOR_CONTROL_HOVER = 0xfff6f6f6;
inline constexpr Color COLOR_CONTROL_PRESSED = 0xfff0f0f0;  // also an open dropdown
inline constexpr Color COLOR_CONTROL_SHADE = 0xffbababa;
inline constexpr Color COLOR_DISABLED_BORDER = 0xffe5e5e5;
inline constexpr Color COLOR_DISABLED_FILL = 0xfff5f5f5;
inline constexpr Color COLOR_DISABLED_COLOURED = 0xffc7c7c7;
inline constexpr Color COLOR_DISABLED_COLOURED_LABEL = 0xfff3f3f3;
inline constexpr Color COLOR_SEPARATOR = 0xffe5e5e5;  // also the panel border
inline constexpr Color COLOR_PANEL = 0xfffbfbfb;
inline constexpr Color COLOR_WHITE = 0xffffffff;  // labels on coloured buttons, knobs, dialog fill
inline constexpr Color COLOR_TOGGLE_OFF_BORDER = 0xff868686;
inline constexpr Color COLOR_TOGGLE_OFF_KNOB = 0xff5d5d5d;
inline constexpr Color COLOR_LIST = 0xfff9f9f9;  // list and tooltip fill
inline constexpr Color COLOR_LIST_BORDER = 0xffcecece;
inline constexpr Color COLOR_TOOLTIP_BORDER = 0xffcccccc;
inline constexpr Color COLOR_ROW_HOVER = 0x0e000000;
inline constexpr Color COLOR_ROW_CURRENT = 0x08000000;
inline constexpr Color COLOR_SHADOW = 0x07000000;  // lists, tooltips
inline constexpr Color COLOR_DIALOG_SHADOW = 0x06000000;
inline constexpr Color COLOR_DIM = 0x4d000000;
inline constexpr Color COLOR_FOOTER = 0xfff3f3f3;

// [SECTION] Widgets

// A filled rounded rectangle with anti-aliased corner pixels; the radius is
// cut to half the shorter side, and 0 or less draws one plain rectangle.
void fill_round(Ui_Ctx& ui, Rect r, int64_t radius, Color c);
// A bordered panel; nothing in glass mode (the background shows through).
void panel(Ui_Ctx& ui, Rect r, int64_t radius, Color fill);
// A separator rule filling r; nothing in glass mode, like panel.
void separator(Ui_Ctx& ui, Rect r);
// A push button; font null is the body font. True on the frame it is
// clicked (enabled, reacting, under the pointer); the click is not cleared.
bool button(Ui_Ctx& ui, Rect r, std::string_view label, bool enabled, bool accent, ren::Font* font = nullptr,
            bool green = false);

// The width a button needs to show its translated label whole (the label's
// width and the button's side margins), and never less than min_w; font
// null is the body font.
int64_t button_w(const Ui_Ctx& ui, std::string_view label, int64_t min_w, ren::Font* font = nullptr);

struct Toggle_Result {
    bool value = false;
    bool changed = false;
};
// An On/Off switch with its label; the track, the gap and the label take
// the click. `id` only names it in the widget log.
Toggle_Result toggle(Ui_Ctx& ui, Rect r, bool value, bool enabled, std::string_view id = {});

struct Slider_Result {
    int64_t value = 0;
    bool changed = false;   // value differs from the one passed in
    bool released = false;  // a drag of this slider ended this frame
};
// An integer slider from lo to hi. A press makes it the dragged slider; the
// value follows the pointer (also outside the slider) while the button is
// held. Callers store the value every frame and save on release.
Slider_Result slider(Ui_Ctx& ui, std::string_view id, Rect r, int64_t value, int64_t lo, int64_t hi, bool enabled);

struct Dropdown_Result {
    int64_t index = 0;
    bool changed = false;  // a row other than the current one was picked
};
// A combo box over `items` (translated unless raw). item_enabled none means
// every row can be picked; rows beyond a shorter list cannot. A click opens
// the list (which dd_list_draw draws over everything); the picked row comes
// back on the frame it is picked.
Dropdown_Result dropdown(Ui_Ctx& ui, std::string_view id, Rect r, std::span<const std::string_view> items,
                         int64_t current, std::optional<std::span<const bool>> item_enabled = std::nullopt,
                         bool enabled = true, bool raw = false);

// The controls of a settings page that a running task locks: drawn
// disabled while `locked`, and a change reaching one then (a pick from a
// list opened before the task began) is dropped, since the task may be
// reading the settings. True when current / value was changed.
bool setting_dropdown(Ui_Ctx& ui, std::string_view id, Rect r, std::span<const std::string_view> items,
                      int64_t& current, bool enabled, bool locked);
bool setting_toggle(Ui_Ctx& ui, std::string_view id, Rect r, bool& value, bool enabled, bool locked);

struct Dd_Box {
    Rect box;
    int64_t row = 0;  // row height
};
// Where the open list lies: below its field when it fits in the window,
// else above, else below pushed into the window.
Dd_Box dd_box(const Ui_Ctx& ui);

// Declares a tooltip area for this frame; tooltip_draw shows the text after
// the pointer has rested more than 450 ms in the same zone.
void tooltip_zone(Ui_Ctx& ui, std::string_view id, Rect r, std::string_view text);

// Dims the window and draws a centred dialog frame of w x h (a glass pane
// in glass mode); opens a modal layer. Returns the frame's rectangle.
Rect dialog_box(Ui_Ctx& ui, int64_t w, int64_t h);
// The dialog's footer band; returns the row for its buttons.
Rect dialog_buttons(Ui_Ctx& ui, Rect box);

// [SECTION] Frame steps

// Before the screens: a click while a list is open picks an enabled row or
// closes the list (click outside), and is then cleared.
void dd_hit(Ui_Ctx& ui);
// After the screens: the open list over everything.
void dd_list_draw(Ui_Ctx& ui);
// After dd_list_draw: the hovered zone's tooltip, once it is due: below
// and right of the pointer, or, when that runs past the window's bottom,
// above the zone and the pointer, so it never covers what it describes.
// The widget log names the tooltip drawn as a "tip_shown" line: the zone's
// id, its English text, the box.
void tooltip_draw(Ui_Ctx& ui);

// The loop's kit steps in one call each: ui_frame_begin resets the cursor
// and the tooltip hit, starts the frame's modal layers and runs dd_hit;
// ui_frame_end draws the open list and the tooltip and ends the frame's
// widget log.
void ui_frame_begin(Ui_Ctx& ui);
void ui_frame_end(Ui_Ctx& ui);

// [SECTION] Widget log

// Opens the file named by VRNT_WIDGET_LOG for appending; false when the
// variable is unset or the file cannot be opened. With VRNT_WIDGET_LOG_TEXTS
// set as well, each frame also logs every text it drew, as "drawn" lines
// (label: the text exactly as drawn) after its widgets, and every tooltip
// zone that could show its tip ("tip_zone": id, English text, rectangle).
bool widget_log_open();
void widget_log_close();
bool widget_log_on();
// One widget of this frame: kind ("button", "toggle", "slider", "dropdown",
// "dd_row", "dialog", or a screen's own), id, English label, rectangle in
// window pixels (the draw list's offset applied), enabled, and the value
// as a JSON value ("null", "true", "3"). Screens call it for clickable
// things they draw themselves; it does nothing while the log is closed.
void widget_log(const Ui_Ctx& ui, std::string_view kind, std::string_view id, std::string_view label, Rect r,
                bool enabled, std::string_view value_json);
// Writes the frame's lines to the file and flushes it.
void widget_log_frame_end();
// A line of its own after the last frame's lines, of this kind and nothing
// else ("idle": no frame follows until something changes), written at once.
void widget_log_mark(std::string_view kind);

}  // namespace launcher
