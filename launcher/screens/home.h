#pragma once
// The Home tab: where the game is and which edition, whether the C
// compiler, FFmpeg and Wine were found (with their install buttons), the
// Activity panel, and the row of actions: Run (or Build to Run, Rebuild to
// Run), Build, Clear Cache, Convert Movies, Discard Movies and, while a
// task runs, Cancel. Each frame it also takes back the game's own settings
// once the game has exited and starts the game after a "Build to Run".
// Main (UI) thread only; the game state and the dependency records are
// read as copies taken under their locks.
#include "launcher/core/deps.h"
#include "launcher/screens/ui.h"

#include <string_view>

namespace launcher {

// game_running as the Home tab saw it last; the game's exit is noticed
// (and its settings imported) on a later Home frame with no task running.
extern bool played_last;

void draw_home(Ui_Ctx& ui, Rect K);
// The name of the task that installs a requirement (the install button's
// English text), as the Activity panel shows it.
std::string_view dep_install_task_name(Dep_Kind kind);

}  // namespace launcher
