/*
 * Keeps a list's scroll offset and draws its bar. scroll_begin settles the offset from wheel,
 * track click or thumb drag, then clips drawing to the view and may move the pointer away. Rows
 * are laid out from the returned rectangle, and scroll_end must follow to undo both changes.
 */
#include "launcher/screens/scroll_view.h"

#include "launcher/screens/activity.h"
#include "launcher/screens/widgets.h"

#include <algorithm>

namespace launcher {

// Far outside any window: rows under a parked pointer never react.
static constexpr int64_t PARKED = -0x100000;

Scroll_Frame scroll_begin(Ui_Ctx& ui, Scroll& s, Rect panel, Rect view, int64_t content_h) {
    int64_t max = content_h - view.h;
    int64_t w = max > 0 ? view.w - pts(ui, 12) : view.w;
    if (!ui.held) s.drag = false;
    if (max > 0) {
        Rect track{view.x + view.w + pts(ui, 4), view.y, pts(ui, 8), view.h};
        Rect grown = inset(track, -pts(ui, 4), -pts(ui, 4));
        // A view of 300 over content of 1200 gives a thumb of 75. The inner min keeps clamp's
        // bounds in order when the view is very short.
        int64_t tk = std::clamp(view.h * view.h / content_h, std::min(pts(ui, 28), view.h), view.h);
        auto thumb_y = [&] { return view.y + std::clamp(s.offset, int64_t(0), max) * (view.h - tk) / max; };
        if (reacts(ui)) {
            if (ui.drag_id.empty() && mouse_in(ui, panel)) s.offset -= pts(ui, 16) * frame_wheel;
            if (ui.clicked && mouse_in(ui, grown)) {
                int64_t ty = thumb_y();
                if (inside({track.x, ty, track.w, tk}, ui.mouse_x, ui.mouse_y)) {
                    s.drag = true;
                    s.grab = ui.mouse_y - ty;
                } else {
                    s.offset += ui.mouse_y >= ty ? view.h : -view.h;
                }
                // Used up here, so rows handled later don't take the same click.
                ui.clicked = false;
            }
            if (s.drag) {
                int64_t span = view.h - tk;
                // With no travel left, dividing by span would be a division by zero.
                s.offset = span <= 0 ? 0 : std::clamp(ui.mouse_y - view.y - s.grab, int64_t(0), span) * max / span;
            }
        }
        // Wheel and page steps can overshoot, and content may have shrunk since the last frame.
        s.offset = std::clamp(s.offset, int64_t(0), max);
        fill_round(ui, track, pts(ui, 4), 0x0c000000);
        bool hot = s.drag || mouse_in(ui, grown);
        fill_round(ui, {track.x, thumb_y(), track.w, tk}, pts(ui, 4), hot ? 0x6e000000 : 0x46000000);
    } else {
        s.offset = 0;
        s.drag = false;
    }
    Scroll_Frame f{{view.x, view.y - s.offset, w, view.h}, ui.mouse_x, ui.mouse_y};
    // Rows clipped out of sight must not react; a drag in progress keeps the real position.
    if (!mouse_in(ui, view) && ui.drag_id.empty()) ui.mouse_x = ui.mouse_y = PARKED;
    ren::push_clip(*ui.draw_list, {view.x - pts(ui, 6), view.y, w + pts(ui, 12), view.h});
    return f;
}

void scroll_end(Ui_Ctx& ui, const Scroll_Frame& f) {
    ren::pop_clip(*ui.draw_list);
    ui.mouse_x = f.mouse_x;
    ui.mouse_y = f.mouse_y;
}

}  // namespace launcher
