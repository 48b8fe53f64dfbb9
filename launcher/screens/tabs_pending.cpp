// Stand-ins for the tabs and services not built yet (see tabs.h). Each
// block goes when its screen or service lands.
#include "launcher/core/task.h"
#include "launcher/screens/tabs.h"

namespace launcher {

// Home tab.
void draw_home(Ui_Ctx&, Rect) {}

// Folder picking and the in-app browser.
void draw_browser(Ui_Ctx&) {}
bool browser_open() { return false; }
void pick_poll() {}

} // namespace launcher
