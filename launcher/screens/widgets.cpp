// The widget kit (see widgets.h).
#include "launcher/screens/widgets.h"
#include "launcher/screens/background.h"
#include "launcher/screens/text_fit.h"
#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/temp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace launcher {

using zo_i18n::tr;

namespace {

// Draws the launcher's controls and handles their input in the same call: a widget paints itself,
// tests the mouse and returns the result, while the caller keeps the value. What must last between
// frames, such as the open list, a picked row, the dragged slider and the tooltip's wait, lives in
// Ui_Ctx. ui_frame_begin has to run before the widgets, because it settles a click on an open list
// and resets the per-frame state. ui_frame_end runs after them and paints the list and the tooltip
// on top. Along the way widgets add lines to an optional JSON log, which is written out once per
// frame.
void rect(Ui_Ctx& ui, Rect r, Color c) {
    if (ui.draw_list) ren::draw_rect(*ui.draw_list, r, c);
}

// A border of radius r with its fill one pixel inside.
void bordered(Ui_Ctx& ui, Rect r, int64_t radius, Color border, Color fill) {
    // The border is a full shape in the border colour with the fill painted over it, so a
    // translucent fill would let that colour show through.
    fill_round(ui, r, radius, border);
    fill_round(ui, inset(r, 1, 1), std::max<int64_t>(radius - 1, 0), fill);
}

// Text drawn with its top at y, in the draw list when there is one.
void text_at(Ui_Ctx& ui, ren::Font* f, std::string_view s, int64_t x, int64_t y, Color c) {
    if (ui.draw_list && f) ren::draw_text(*ui.draw_list, f, s, x, y, c);
}

int64_t line_h(ren::Font* f) { return f ? f->line_height : 0; }

// Vertically centred in r, starting at x.
void text_mid(Ui_Ctx& ui, ren::Font* f, std::string_view s, int64_t x, Rect r, Color c) {
    text_at(ui, f, s, x, r.y + (r.h - line_h(f)) / 2, c);
}

// The clamp of dd_box and the tooltip: inside bounds b, at most b's size.
Rect clamp_into(Rect r, Rect b) {
    int64_t w = std::min(r.w, b.w), h = std::min(r.h, b.h);
    // The size is cut first, so the upper limit cannot fall below b.x. Example: bounds from 4 with
    // width 992 and a box 100 wide at 990 give min(990, 896) = 896.
    int64_t x = std::min(std::max(r.x, b.x), b.x + b.w - w);
    int64_t y = std::min(std::max(r.y, b.y), b.y + b.h - h);
    return {x, y, w, h};
}

}  // namespace

// [SECTION] Drawing

void fill_round(Ui_Ctx& ui, Rect r, int64_t radius, Color c) {
    if (r.w <= 0 || r.h <= 0) return;
    // Half the shorter side is the largest radius that fits; a radius of half the height gives the
    // pill shape of the toggle.
    int64_t rad = std::min({radius, r.w / 2, r.h / 2});
    if (rad <= 0) {
        rect(ui, r, c);
        return;
    }
    // The middle part leaves out the corner rows drawn below, so a translucent colour is not laid
    // down twice.
    rect(ui, {r.x, r.y + rad, r.w, r.h - 2 * rad}, c);
    float rf = (float)rad;
    uint32_t alpha = c >> 24;
    for (int64_t i = 0; i < rad; i++) {
        // Finds where the arc crosses the middle of row i. Example: radius 4, row 0 gives d 3.5
        // and e about 2.06, so the solid run starts at u = 3 and the pixel before it is covered by
        // about 0.94.
        float d = rf - ((float)i + 0.5f);
        float e = rf - std::sqrt(std::max(rf * rf - d * d, 0.0f));
        int64_t u = (int64_t)std::ceil(e);
        float cov = (float)u - e;
        bool edge = u > 0 && cov > 0.02f;
        // The edge pixel keeps the colour and scales its alpha by the coverage: 0.94 of an opaque
        // 255 gives about 238.
        Color ec = (c & 0x00FFFFFFu) | (uint32_t)(cov * (float)alpha) << 24;
        int64_t top = r.y + i, bottom = r.y + r.h - 1 - i;
        for (int64_t row : {top, bottom}) {
            rect(ui, {r.x + u, row, r.w - 2 * u, 1}, c);
            if (edge) {
                rect(ui, {r.x + u - 1, row, 1, 1}, ec);
                rect(ui, {r.x + r.w - u, row, 1, 1}, ec);
            }
        }
    }
}

void panel(Ui_Ctx& ui, Rect r, int64_t radius, Color fill) {
    // While the glass background is active, neither border nor fill is painted here.
    if (glass_active()) return;
    bordered(ui, r, radius, COLOR_SEPARATOR, fill);
}

void separator(Ui_Ctx& ui, Rect r) {
    if (!glass_active()) rect(ui, r, COLOR_SEPARATOR);
}

// [SECTION] Button, toggle, slider

int64_t button_w(const Ui_Ctx& ui, std::string_view label, int64_t min_w, ren::Font* font) {
    ren::Font* f = font ? font : ui.font_body;
    // Measures the translated label. The 10 points at both sides match the inset in button, and
    // the 2 extra points keep the label clear of being cut by rounding.
    return std::max(min_w, text_w(f, tr(label)) + 2 * pts(ui, 10) + pts(ui, 2));
}

bool button(Ui_Ctx& ui, Rect r, std::string_view label, bool enabled, bool accent, ren::Font* font, bool green) {
    int64_t rad = pts(ui, 4);
    // A disabled button, or one behind a list or dialog, does not count as hovered and so can
    // neither light up nor return a click.
    bool hovered = enabled && reacts(ui) && mouse_in(ui, r);
    bool pressed = hovered && ui.held;
    Color text;
    if (enabled && green) {
        bordered(ui, r, rad, COLOR_GREEN_BORDER,
                 pressed   ? COLOR_GREEN_PRESSED
                 : hovered ? COLOR_GREEN_HOVER
                           : COLOR_GREEN);
        text = COLOR_WHITE;
    } else if (enabled && accent) {
        bordered(ui, r, rad, COLOR_ACCENT_BORDER,
                 pressed   ? COLOR_ACCENT_PRESSED
                 : hovered ? COLOR_ACCENT_HOVER
                           : COLOR_ACCENT);
        text = COLOR_WHITE;
    } else if (enabled) {
        bordered(ui, r, rad, COLOR_CONTROL_BORDER,
                 pressed   ? COLOR_CONTROL_PRESSED
                 : hovered ? COLOR_CONTROL_HOVER
                           : COLOR_CONTROL);
        // The shade line spans just the straight part of the lower edge, between the rounded
        // corners.
        rect(ui, {r.x + rad, r.y + r.h - 1, r.w - 2 * rad, 1}, COLOR_CONTROL_SHADE);
        text = pressed ? COLOR_SECONDARY : COLOR_TEXT;
    } else if (accent || green) {
        fill_round(ui, r, rad, COLOR_DISABLED_COLOURED);
        text = COLOR_DISABLED_COLOURED_LABEL;
    } else {
        bordered(ui, r, rad, COLOR_DISABLED_BORDER, COLOR_DISABLED_FILL);
        text = COLOR_DISABLED_TEXT;
    }
    ren::Font* f = font ? font : ui.font_body;
    Rect space = inset(r, pts(ui, 10), 0);
    std::string_view shown = fit(f, tr(label), space.w);
    // Centres the text by the width of what is shown, which may be the shortened label.
    text_mid(ui, f, shown, space.x + (space.w - text_w(f, shown)) / 2, r, text);
    // The log gets the label as the caller passed it, before tr.
    widget_log(ui, "button", "", label, r, enabled, "null");
    // Fires when the button goes down, not when it is let go.
    return hovered && ui.clicked;
}

Toggle_Result toggle(Ui_Ctx& ui, Rect r, bool value, bool enabled, std::string_view id) {
    int64_t tw = pts(ui, 40), th = pts(ui, 20);
    Rect track{r.x, r.y + (r.h - th) / 2, tw, th};
    int64_t cy = track.y + th / 2;
    ren::Font* f = ui.font_body;
    // The wider of the two words sets the width, so the clickable area stays the same when the
    // value flips.
    int64_t lw = std::max(text_w(f, tr("On")), text_w(f, tr("Off")));
    Rect hit{r.x, r.y, tw + pts(ui, 12) + lw, r.h};
    bool hovered = enabled && reacts(ui) && mouse_in(ui, hit);
    int64_t k = hovered ? pts(ui, 14) : pts(ui, 12);
    if (value) {
        fill_round(ui, track, th / 2, !enabled ? COLOR_DISABLED_COLOURED : hovered ? COLOR_ACCENT_HOVER : COLOR_ACCENT);
        // The knob's centre stays half a track height from the end, whatever its size. At scale 1
        // that is 40 - 10 = 30 pixels from the left, and a 12 pixel knob starts at 24.
        fill_round(ui, {r.x + tw - th / 2 - k / 2, cy - k / 2, k, k}, k / 2, COLOR_WHITE);
    } else {
        bordered(ui, track, th / 2, enabled ? COLOR_TOGGLE_OFF_BORDER : COLOR_DISABLED_BORDER,
                 !enabled  ? COLOR_DISABLED_FILL
                 : hovered ? COLOR_CONTROL_HOVER
                           : COLOR_CONTROL);
        fill_round(ui, {r.x + th / 2 - k / 2, cy - k / 2, k, k}, k / 2,
                   enabled ? COLOR_TOGGLE_OFF_KNOB : COLOR_DISABLED_TEXT);
    }
    std::string_view label = fit(f, tr(value ? "On" : "Off"), lw);
    text_mid(ui, f, label, r.x + tw + pts(ui, 12), r, enabled ? COLOR_TEXT : COLOR_DISABLED_TEXT);
    widget_log(ui, "toggle", id, value ? "On" : "Off", hit, enabled, value ? "true" : "false");
    // Reports the flipped value but stores nothing; the caller has to write it back.
    if (hovered && ui.clicked) return {!value, true};
    return {value, false};
}

Slider_Result slider(Ui_Ctx& ui, std::string_view id, Rect r, int64_t value, int64_t lo, int64_t hi, bool enabled) {
    int64_t th = pts(ui, 4), k = pts(ui, 16);
    // The track is shorter than r by half a knob at both ends, so the knob at rest stays inside r
    // at the lowest and highest value.
    Rect track{r.x + k / 2, r.y + (r.h - th) / 2, r.w - k, th};
    bool active = enabled && reacts(ui);
    bool hovered = active && mouse_in(ui, r);
    // The id outlives the frame, so the drag goes on when the pointer leaves the slider.
    if (hovered && ui.clicked) ui.drag_id = id;
    Slider_Result out{value, false, false};
    // The test for an empty drag_id keeps a slider with an empty id from counting as dragged when
    // nothing is.
    bool dragging = !ui.drag_id.empty() && ui.drag_id == id;
    if (dragging) {
        if (active && ui.held) {
            double t = (double)(ui.mouse_x - track.x) / (double)std::max<int64_t>(track.w, 1);
            t = std::clamp(t, 0.0, 1.0);
            // Rounds to the nearest step. Example: lo 0, hi 10 and the pointer at 27 of 100 pixels
            // give 2.7 + 0.5, cut to 3.
            out.value = lo + (int64_t)((double)(hi - lo) * t + 0.5);
        } else {
            // Letting go, or losing the mouse to a list or dialog, ends the drag. released is true
            // for this one frame, and value is then what the caller passed in.
            ui.drag_id.clear();
            out.released = true;
            dragging = false;
        }
    }
    bordered(ui, track, th / 2, enabled ? COLOR_CONTROL_BORDER : COLOR_DISABLED_BORDER,
             enabled ? COLOR_CONTROL_HOVER : COLOR_DISABLED_FILL);
    // The divisor of at least 1 covers a range where lo equals hi.
    double frac = (double)(out.value - lo) / (double)std::max<int64_t>(hi - lo, 1);
    int64_t fw = (int64_t)((double)track.w * std::clamp(frac, 0.0, 1.0));
    bool lit = hovered || dragging;
    // A filled part shorter than the track is high could not have round ends; the knob covers that
    // spot anyway.
    if (enabled && fw >= th)
        fill_round(ui, {track.x, track.y, fw, th}, th / 2, lit ? COLOR_ACCENT_HOVER : COLOR_ACCENT);
    int64_t cx = track.x + fw, cy = track.y + th / 2;
    int64_t kk = lit ? k + pts(ui, 2) : k;
    fill_round(ui, {cx - kk / 2, cy - kk / 2, kk, kk}, kk / 2, enabled ? COLOR_ACCENT : COLOR_DISABLED_TEXT);
    fill_round(ui, {cx - k / 4, cy - k / 4, k / 2, k / 2}, k / 4, COLOR_WHITE);
    out.changed = out.value != value;
    widget_log(ui, "slider", id, "", r, enabled, temp_printf("%lld", (long long)out.value));
    return out;
}

// [SECTION] Dropdown

Dropdown_Result dropdown(Ui_Ctx& ui, std::string_view id, Rect r, std::span<const std::string_view> items,
                         int64_t current, std::optional<std::span<const bool>> item_enabled, bool enabled, bool raw) {
    Dropdown_Result out{current, false};
    // dd_hit left the pick at the start of a frame, and the dropdown with the matching id collects
    // it here. Clearing it makes the pick count once; picking the current row again reports no
    // change.
    if (!ui.dd_picked.empty() && ui.dd_picked == id) {
        out.changed = ui.dd_picked_index != current;
        out.index = ui.dd_picked_index;
        ui.dd_picked.clear();
    }
    // The closed box, the log and a list opened now use the new row at once, before the caller has
    // stored it.
    current = out.index;
    bool hovered = enabled && reacts(ui) && mouse_in(ui, r);
    bool open = !ui.dd_open.empty() && ui.dd_open == id;
    int64_t rad = pts(ui, 4);
    if (enabled) {
        bordered(ui, r, rad, COLOR_CONTROL_BORDER,
                 open      ? COLOR_CONTROL_PRESSED
                 : hovered ? COLOR_CONTROL_HOVER
                           : COLOR_CONTROL);
        rect(ui, {r.x + rad, r.y + r.h - 1, r.w - 2 * rad, 1}, COLOR_CONTROL_SHADE);
    } else {
        bordered(ui, r, rad, COLOR_DISABLED_BORDER, COLOR_DISABLED_FILL);
    }
    std::string_view item;
    // An index outside the items shows an empty text instead of reading past the end.
    if (current >= 0 && current < (int64_t)items.size()) item = items[(size_t)current];
    ren::Font* f = ui.font_body;
    // Raw items, such as names that must stay as they are, skip translation. The 40 points taken
    // off leave room for the left margin and the chevron.
    std::string_view shown = fit(f, raw ? item : tr(item), r.w - pts(ui, 40));
    Color fg = enabled ? COLOR_TEXT : COLOR_DISABLED_TEXT;
    text_mid(ui, f, shown, r.x + pts(ui, 11), r, fg);

    int64_t a = pts(ui, 4);
    int64_t t = std::max<int64_t>((int64_t)ui.scale, 1) + 1;
    int64_t cx = r.x + r.w - pts(ui, 18), top = r.y + r.h / 2 - a / 2;
    Color chev = enabled ? COLOR_SECONDARY : COLOR_DISABLED_TEXT;
    // Two strokes run towards each other, one pixel per row: with a = 4 they start 4 pixels left
    // and right of cx and meet at cx in row 4.
    for (int64_t i = 0; i <= a; i++) {
        rect(ui, {cx - a + i - t / 2, top + i, t, 1}, chev);
        rect(ui, {cx + a - i - t / 2, top + i, t, 1}, chev);
    }

    widget_log(ui, "dropdown", id, item, r, enabled, temp_printf("%lld", (long long)current));
    if (hovered && ui.clicked) {
        // The items are copied because the list is drawn at the end of this and later frames, when
        // the caller's span may be gone.
        ui.dd_items.assign(items.begin(), items.end());
        ui.dd_enabled.assign(items.size(), true);
        if (item_enabled) {
            // Rows past the end of a short item_enabled count as disabled; without the span the
            // rows stay enabled.
            for (size_t i = 0; i < items.size(); i++) ui.dd_enabled[i] = i < item_enabled->size() && (*item_enabled)[i];
        }
        ui.dd_open = id;
        ui.dd_raw = raw;
        ui.dd_anchor = r;
        ui.dd_current = current;
        // Uses up the click that opened the list, so code later in this frame does not act on it
        // as well.
        ui.clicked = false;
    }
    return out;
}

Dd_Box dd_box(const Ui_Ctx& ui) {
    int64_t row = pts(ui, 32), pad = pts(ui, 4), gap = pts(ui, 2);
    int64_t n = (int64_t)ui.dd_items.size();
    Rect a = ui.dd_anchor;
    // Example at scale 1: three items need 3 * 32 + 2 * 4 = 104 pixels.
    int64_t w = a.w, h = n * row + 2 * pad;
    Rect b = inset(ui.window_rect, pad, pad);
    auto fits = [&](Rect r) { return r.x >= b.x && r.y >= b.y && r.x + r.w <= b.x + b.w && r.y + r.h <= b.y + b.h; };
    Rect below{a.x, a.y + a.h + gap, w, h}, above{a.x, a.y - gap - h, w, h};
    // Below the dropdown is preferred, then above. If neither fits, the place below is taken and
    // clamp_into pushes it into the window, where it may cover the dropdown.
    int64_t y = fits(below) ? below.y : fits(above) ? above.y : below.y;
    return {clamp_into({a.x, y, w, h}, b), row};
}

// Row i of the open list.
static Rect dd_row(const Ui_Ctx& ui, const Dd_Box& d, int64_t i) {
    // Drawing and hit testing both take their rows from here, so the row that lights up is the one
    // that gets picked.
    int64_t pad = pts(ui, 4);
    return {d.box.x + pad, d.box.y + pad + i * d.row, d.box.w - 2 * pad, d.row};
}

static bool dd_row_enabled(const Ui_Ctx& ui, size_t i) { return i < ui.dd_enabled.size() && ui.dd_enabled[i]; }

void dd_hit(Ui_Ctx& ui) {
    // Runs before the widgets of the new frame and works on the list as the last frame left it.
    if (ui.dd_open.empty() || !ui.clicked) return;
    Dd_Box d = dd_box(ui);
    bool picked = false;
    for (size_t i = 0; i < ui.dd_items.size(); i++) {
        // Uses mouse_in because reacts is false for as long as a list is open.
        if (dd_row_enabled(ui, i) && mouse_in(ui, dd_row(ui, d, (int64_t)i))) {
            ui.dd_picked = ui.dd_open;
            ui.dd_picked_index = (int64_t)i;
            picked = true;
        }
    }
    // A pick or a press outside closes the list; a press on a disabled row or on the padding
    // leaves it open. The click must go too: once dd_open is empty, reacts can be true again and
    // the widget under the pointer would take the same press.
    if (picked || !mouse_in(ui, d.box)) {
        ui.dd_open.clear();
        ui.clicked = false;
    }
}

void dd_list_draw(Ui_Ctx& ui) {
    if (ui.dd_open.empty()) return;
    Dd_Box d = dd_box(ui);
    Rect b = d.box;
    int64_t pad = pts(ui, 4);
    // Four growing shapes make the shadow. Their top stays at the list's top, so step 4 reaches 4
    // pixels out at the sides and 8 below.
    for (int64_t k = 1; k <= 4; k++)
        fill_round(ui, {b.x - k, b.y, b.w + 2 * k, b.h + 2 * k}, pts(ui, 8) + k, COLOR_SHADOW);
    bordered(ui, b, pts(ui, 7), COLOR_LIST_BORDER, COLOR_LIST);
    ren::Font* f = ui.font_body;
    for (size_t i = 0; i < ui.dd_items.size(); i++) {
        Rect row = dd_row(ui, d, (int64_t)i);
        bool enabled = dd_row_enabled(ui, i);
        bool current = (int64_t)i == ui.dd_current;
        if (enabled && mouse_in(ui, row)) {
            fill_round(ui, inset(row, 0, pts(ui, 2)), pad, COLOR_ROW_HOVER);
            // The list lies over other widgets, so the arrow replaces a cursor that one of them
            // may have set earlier in the frame.
            ui.cursor = 0;
        } else if (current) {
            fill_round(ui, inset(row, 0, pts(ui, 2)), pad, COLOR_ROW_CURRENT);
        }
        // The accent bar is 16 points high and starts 8 points above the row's middle, which
        // centres it.
        if (current)
            fill_round(ui, {row.x, row.y + d.row / 2 - pts(ui, 8), pts(ui, 3), pts(ui, 16)}, pts(ui, 2), COLOR_ACCENT);
        const std::string& item = ui.dd_items[i];
        std::string_view shown = fit(f, ui.dd_raw ? std::string_view(item) : tr(item), row.w - pts(ui, 16));
        text_mid(ui, f, shown, row.x + pts(ui, 12), row, enabled ? COLOR_TEXT : COLOR_DISABLED_TEXT);
        widget_log(ui, "dd_row", ui.dd_open, item, row, enabled, temp_printf("%zu", i));
    }
}

// [SECTION] Settings controls

bool setting_dropdown(Ui_Ctx& ui, std::string_view id, Rect r, std::span<const std::string_view> items,
                      int64_t& current, bool enabled, bool locked) {
    Dropdown_Result d = dropdown(ui, id, r, items, current, std::nullopt, enabled && !locked);
    // dropdown hands over a waiting pick even when it is drawn disabled, so locked is tested again
    // before the value is written.
    if (!d.changed || locked) return false;
    current = d.index;
    return true;
}

bool setting_toggle(Ui_Ctx& ui, std::string_view id, Rect r, bool& value, bool enabled, bool locked) {
    Toggle_Result t = toggle(ui, r, value, enabled && !locked, id);
    // value is written in the frame of the click, and true tells the caller that it changed.
    if (!t.changed || locked || !enabled) return false;
    value = t.value;
    return true;
}

// [SECTION] Tooltips

namespace {
bool log_texts = false;  // the widget log lists the texts drawn and the tooltip zones
}  // namespace

void tooltip_zone(Ui_Ctx& ui, std::string_view id, Rect r, std::string_view text) {
    if (log_texts && reacts(ui)) widget_log(ui, "tip_zone", id, text, r, true, "null");
    if (!reacts(ui) || !mouse_in(ui, r)) return;
    ui.tip_hit = true;
    // The wait restarts when another zone is entered, not when the pointer moves within one.
    // Overlapping zones with different ids would restart it in turn each frame, so zones should
    // stay apart.
    if (ui.tip_id != id) {
        ui.tip_id = id;
        ui.tip_since = realtime_ns();
    }
    ui.tip_text = text;
    ui.tip_rect = r;
}

void tooltip_draw(Ui_Ctx& ui) {
    // With no zone under the pointer the id is forgotten, and coming back starts the wait anew.
    if (!ui.tip_hit) {
        ui.tip_id.clear();
        return;
    }
    if (ui.tip_id.empty() || ui.tip_text.empty()) return;
    float waited_ms = (float)(realtime_ns() - ui.tip_since) / 1e6f;
    // The tooltip appears after more than 450 ms. If the realtime clock is set back, the wait
    // turns negative and the tooltip stays hidden for the time being.
    if (!(waited_ms > 450.0f)) return;
    ren::Font* f = ui.font_small;
    std::span<std::string_view> lines = wrap(f, ui.tip_text, pts(ui, 380));
    int64_t mw = 0;
    for (std::string_view l : lines) mw = std::max(mw, text_w(f, l));
    int64_t pad = pts(ui, 9), step = line_h(f) + pts(ui, 2);
    int64_t n = (int64_t)lines.size();
    Rect bounds = inset(ui.window_rect, pts(ui, 4), pts(ui, 4));
    // A step holds a line and a gap of 2 points; the gap after the last line is taken off again.
    Rect box{ui.mouse_x + pts(ui, 14), ui.mouse_y + pts(ui, 20), mw + 2 * pad, n * step - pts(ui, 2) + 2 * pad};
    // No room below the pointer (the bottom button row): above the zone,
    // shadow included, rather than pushed up over the button and the pointer.
    if (box.y + box.h > bounds.y + bounds.h) {
        // Starts from the higher of the zone's top and the pointer. If there is no room above
        // either, the box keeps its place and clamp_into moves it.
        int64_t above = std::min(ui.tip_rect.y, ui.mouse_y) - pts(ui, 8) - box.h;
        if (above >= bounds.y) box.y = above;
    }
    box = clamp_into(box, bounds);
    for (int64_t k = 1; k <= 3; k++)
        fill_round(ui, {box.x - k, box.y, box.w + 2 * k, box.h + 2 * k}, pts(ui, 6) + k, COLOR_SHADOW);
    bordered(ui, box, pts(ui, 5), COLOR_TOOLTIP_BORDER, COLOR_LIST);
    for (int64_t i = 0; i < n; i++) text_at(ui, f, lines[(size_t)i], box.x + pad, box.y + pad + i * step, COLOR_TEXT);
    widget_log(ui, "tip_shown", ui.tip_id, ui.tip_text, box, true, "null");
}

// [SECTION] Dialogs

Rect dialog_box(Ui_Ctx& ui, int64_t w, int64_t h) {
    // The layer has to be opened before the dialog's widgets are drawn, since reacts compares the
    // count reached so far with that of the last frame.
    modal_layer(ui);
    Rect wr = ui.window_rect;
    // Dims whatever has been drawn so far, including a dialog opened earlier in the frame.
    rect(ui, wr, COLOR_DIM);
    Rect box{wr.x + (wr.w - w) / 2, wr.y + (wr.h - h) / 2, w, h};
    for (int64_t k = 1; k <= 6; k++)
        fill_round(ui, {box.x - k, box.y, w + 2 * k, h + 2 * k}, pts(ui, 8) + k, COLOR_DIALOG_SHADOW);
    if (glass_active()) glass_pane(ui, box);
    else bordered(ui, box, pts(ui, 8), COLOR_SEPARATOR, COLOR_WHITE);
    // The value is the layer's number, 1 for the first dialog of the frame, so a reader of the log
    // can tell which lies on top.
    widget_log(ui, "dialog", "", "", box, true, temp_printf("%lld", (long long)ui.modal_layers));
    return box;
}

Rect dialog_buttons(Ui_Ctx& ui, Rect box) {
    int64_t foot = pts(ui, 80);
    int64_t fy = box.y + box.h - foot;
    if (glass_shader == 0) {
        rect(ui, {box.x + 1, fy, box.w - 2, foot - pts(ui, 8)}, COLOR_FOOTER);
        // The footer's lower end is rounded to follow the dialog's corners. It overlaps the plain
        // part above it, which hides its rounded upper corners.
        fill_round(ui, {box.x + 1, box.y + box.h - pts(ui, 16), box.w - 2, pts(ui, 15)}, pts(ui, 7), COLOR_FOOTER);
    }
    rect(ui, {box.x + 1, fy, box.w - 2, 1}, COLOR_SEPARATOR);
    // The row of buttons: 24 points of margin, 32 of height and 24 below add up to the 80 of the
    // footer.
    return {box.x + pts(ui, 24), fy + pts(ui, 24), box.w - pts(ui, 48), pts(ui, 32)};
}

// [SECTION] Frame steps

namespace {
// The texts `fit` cut this frame, while the widget log is on.
std::vector<std::string> frame_cuts;
// The texts drawn this frame, while the log lists them.
std::vector<std::string> frame_texts;
// Those of them that run out of their clip sideways: cut off without an
// ellipsis, or drawn past the window's edge.
std::vector<std::string> frame_past;
void text_drawn(std::string_view text, Rect box, Rect clip) {
    frame_texts.emplace_back(text);
    // Scrolled out of sight above or below is the clip's job, not a fault.
    bool seen = clip.w > 0 && clip.h > 0 && box.y < clip.y + clip.h && box.y + box.h > clip.y;
    if (seen && (box.x < clip.x || box.x + box.w > clip.x + clip.w)) frame_past.emplace_back(text);
}
}  // namespace

void ui_frame_begin(Ui_Ctx& ui) {
    if (widget_log_on()) {
        frame_cuts.clear();
        // From here until ui_frame_end, fit adds the texts it shortens to this list.
        fit_cuts = &frame_cuts;
        frame_texts.clear();
        frame_past.clear();
        if (log_texts) ren::text_drawn = text_drawn;
    }
    ui.cursor = 0;
    ui.tip_hit = false;
    // Kept before the reset, because reacts needs last frame's count. Example: with two dialogs
    // shown it is 2, so widgets drawn at layer 1 ignore the mouse and those at layer 2 take it.
    ui.modal_layers_shown = ui.modal_layers;
    ui.modal_layers = 0;
    // Must come before the widgets: it may use up the click, and it leaves the pick that dropdown
    // collects.
    dd_hit(ui);
}

void ui_frame_end(Ui_Ctx& ui) {
    // Drawn after the widgets so that it covers them; the tooltip follows and lies above the list.
    if (!ui.dd_open.empty()) dd_list_draw(ui);
    tooltip_draw(ui);
    // The pointer may belong to someone else, such as a test that collects cuts itself; then it is
    // left alone.
    if (fit_cuts == &frame_cuts) {
        for (const std::string& t : frame_cuts) widget_log(ui, "cut", "", t, {}, false, "null");
        fit_cuts = nullptr;
    }
    if (ren::text_drawn == text_drawn) {
        for (const std::string& t : frame_texts) widget_log(ui, "drawn", "", t, {}, false, "null");
        for (const std::string& t : frame_past) widget_log(ui, "past", "", t, {}, false, "null");
        ren::text_drawn = nullptr;
    }
    // Comes last, so that the entries for the list, the tooltip and the cuts still go out with
    // this frame.
    widget_log_frame_end();
}

// [SECTION] Widget log

namespace {
FILE* log_file = nullptr;
std::string log_frame;  // this frame's lines, written at its end
// Closing and reopening the log does not reset this count, so frame numbers go on rising within
// one run.
int64_t log_frames = 0;

void json_string(std::string& o, std::string_view s) {
    o += '"';
    for (char ch : s) {
        unsigned char c = (unsigned char)ch;
        if (c == '"' || c == '\\') {
            o += '\\';
            o += ch;
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += ch;
        }
    }
    o += '"';
}
}  // namespace

bool widget_log_open() {
    const char* path = getenv("VRNT_WIDGET_LOG");
    // With the variable unset or empty nothing is opened, and a log that is already open stays
    // open.
    if (!path || !*path) return false;
    widget_log_close();
    const char* texts = getenv("VRNT_WIDGET_LOG_TEXTS");
    // A non-empty value switches the texts on, even "0".
    log_texts = texts && *texts;
    // Appends, so earlier contents of the file are kept.
    log_file = fopen(path, "ae");
    return log_file != nullptr;
}

void widget_log_close() {
    if (log_file) fclose(log_file);
    log_file = nullptr;
    // Lines of a frame that has not ended are dropped, not written.
    log_frame.clear();
}

bool widget_log_on() { return log_file != nullptr; }

void widget_log(const Ui_Ctx& ui, std::string_view kind, std::string_view id, std::string_view label, Rect r,
                bool enabled, std::string_view value_json) {
    if (!log_file) return;
    // Offsets are absolute: the innermost one is where the rectangle lies.
    if (ui.draw_list && !ui.draw_list->offset_stack.empty()) {
        r.x += (int64_t)std::lround(ui.draw_list->offset_stack.back().x);
        r.y += (int64_t)std::lround(ui.draw_list->offset_stack.back().y);
    }
    std::string& o = log_frame;
    char nums[160];
    snprintf(nums, sizeof nums, "{\"frame\":%lld,\"kind\":", (long long)log_frames);
    o += nums;
    json_string(o, kind);
    o += ",\"id\":";
    json_string(o, id);
    o += ",\"label\":";
    json_string(o, label);
    snprintf(nums, sizeof nums,
             ",\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld,\"enabled\":%s,\"value\":", (long long)r.x, (long long)r.y,
             (long long)r.w, (long long)r.h, enabled ? "true" : "false");
    o += nums;
    // The value goes in without quoting, so the caller must pass valid JSON; an empty one becomes
    // null.
    o += value_json.empty() ? std::string_view("null") : value_json;
    o += "}\n";
}

void widget_log_mark(std::string_view kind) {
    if (!log_file) return;
    std::string o;
    char nums[64];
    // log_frames already names the next frame, so the mark takes the number of the last finished
    // one, or 0 before the first.
    snprintf(nums, sizeof nums, "{\"frame\":%lld,\"kind\":", (long long)std::max<int64_t>(log_frames - 1, 0));
    o += nums;
    json_string(o, kind);
    o += ",\"id\":\"\",\"label\":\"\",\"x\":0,\"y\":0,\"w\":0,\"h\":0,\"enabled\":false,\"value\":null}\n";
    // Written straight to the file, so a mark set in the middle of a frame lands ahead of that
    // frame's own lines.
    fwrite(o.data(), 1, o.size(), log_file);
    fflush(log_file);
}

void widget_log_frame_end() {
    if (!log_file) return;
    // Counts frames that logged nothing too, so gaps in the numbers are normal.
    log_frames += 1;
    if (log_frame.empty()) return;
    fwrite(log_frame.data(), 1, log_frame.size(), log_file);
    // Flushed per frame, so that a reader of the file sees the frame as soon as it has ended.
    fflush(log_file);
    log_frame.clear();
}

}  // namespace launcher
