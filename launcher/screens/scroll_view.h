#pragma once
// A vertical scroll view for the tabs whose rows can outgrow the window
// (Game Options, Build Options, Input Map, Features & Mods): the wheel over
// the panel, a thumb to drag, a track to page with, the rows clipped to the
// view, and the pointer hidden from the rows while it is outside the view
// (over the header, the margins or the bar), so no row behind them reacts.
//
// Each tab keeps one Scroll record for the launcher's run. A frame calls
// scroll_begin before its rows, lays the rows out in the returned area from
// its top, and calls scroll_end after them.
//
// Main (UI) thread only.
#include "launcher/screens/ui.h"

#include <cstdint>

namespace launcher {

struct Scroll {
    int64_t offset = 0;  // pixels the content is moved up
    bool drag = false;   // the thumb is being dragged
    int64_t grab = 0;    // where in the thumb it was grabbed
};

struct Scroll_Frame {
    Rect area;  // where the rows go: the view's x, its y less the offset, the rows' width, its height
    int64_t mouse_x = 0, mouse_y = 0;  // the real pointer, put back by scroll_end
};

// The view lies inside `panel` (whose whole surface takes the wheel);
// content_h is the height of the rows. When they do not fit, a bar is drawn
// right of the view and the rows get 12 points less width. Handles the
// wheel, the track and the thumb (a click there is consumed), clamps the
// offset, draws the bar, parks the pointer when it is outside the view and
// no slider is being dragged, and pushes the clip for the rows.
Scroll_Frame scroll_begin(Ui_Ctx& ui, Scroll& s, Rect panel, Rect view, int64_t content_h);
// Pops the clip and puts the pointer back.
void scroll_end(Ui_Ctx& ui, const Scroll_Frame& f);

}  // namespace launcher
