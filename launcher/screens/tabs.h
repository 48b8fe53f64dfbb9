#pragma once
// The tab bodies and the folder browser that draw_window calls; each is
// defined by its own screen.
// Main (UI) thread only, except the task bodies.
#include "launcher/screens/ui.h"

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

struct Task;

// [SECTION] Tabs: each draws into the content rectangle of the window.
void draw_home(Ui_Ctx& ui, Rect r);
void draw_cross(Ui_Ctx& ui, Rect r);
// page 0: Game Options; page 1: Build Options.
void draw_options(Ui_Ctx& ui, Rect r, int page);
void draw_features(Ui_Ctx& ui, Rect r);
void draw_input_map(Ui_Ctx& ui, Rect r);

// [SECTION] Folder picking and the in-app browser
// The browser over everything, while it is open.
void draw_browser(Ui_Ctx& ui);
bool browser_open();
// A finished system pick applied, or the browser opened when the system
// chooser was unavailable. Once per frame, before the screens.
void pick_poll();

}  // namespace launcher
