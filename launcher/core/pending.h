#pragma once
// Stand-ins for services that later work replaces. Each entry names the
// issue that brings the real one; that change deletes the entry here and
// in pending.cpp and includes the real header where this one is used.
// Until then a job that needs a missing service fails with a sentence
// saying so, never silently.
#include "launcher/core/task.h"

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// TODO(#4) settings: settings.txt and the fields the command line touches.
void load_settings();
std::string_view settings_compiler();                 // settings.compiler
void settings_set_cross_target(std::string_view id);  // settings.cross_target, not saved
// TODO(#4) settings: take back what the built game's menu changed.
void cfg_import();
// TODO(#4) clear cache: true when the data folder was wiped.
bool wipe_data_dir(Task& t);
// TODO(#5) check: the game, its executable, the compilers, FFmpeg, Wine.
void check_all_task(Task& t);
struct Compiler {
    std::string path;
    bool clang = false;
    std::string label;
};
std::vector<Compiler> compilers_get();
std::string built_game();
// TODO(#8) cross build.
void cross_build_task(Task& t);
// TODO(mods) the import and uninstall of mod archives.
void hd_import_start(std::string_view path);
void hd_uninstall_task(Task& t);
// TODO(window) the window and its frame loop; returns the exit code.
int window_main();

} // namespace launcher
