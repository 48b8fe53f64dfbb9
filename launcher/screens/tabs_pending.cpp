// Stand-ins for the tabs and services not built yet (see tabs.h). Each
// block goes when its screen or service lands.
#include "launcher/core/task.h"
#include "launcher/screens/tabs.h"

namespace launcher {

// Home tab.
void draw_home(Ui_Ctx&, Rect) {}

// Features & Mods tab.
void draw_features(Ui_Ctx&, Rect) {}

// Folder picking and the in-app browser.
void draw_browser(Ui_Ctx&) {}
bool browser_open() { return false; }
void pick_poll() {}

// HD folder: no old assets, no ZIP, nothing to discard yet.
Hd_Old_Assets hd_old_assets() { return {}; }
std::string hd_zip_file() { return {}; }
void hd_discard_task(Task& t) {
    task_fail(t, "Discarding the old assets is not available in this build of the launcher yet.");
}

// Movies.
void discard_task(Task& t) {
    task_fail(t, "Discarding movies is not available in this build of the launcher yet.");
}

} // namespace launcher
