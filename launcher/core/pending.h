#pragma once
// Stand-ins for services that later work replaces. Each entry names the
// issue that brings the real one; that change deletes the entry here and
// in pending.cpp and includes the real header where this one is used.
// Until then a job that needs a missing service fails with a sentence
// saying so, never silently.
#include "launcher/core/task.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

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
// TODO(mods): the HD folder in use, in temporary memory; empty when none.
std::string_view hd_dir();
// TODO(mods): rebuilds the mods overlay, its log appended to `log`; true when
// it wrote a new index.
bool mods_make(std::string& log);
// TODO(mods): which cutscene files the game plays, from the last game check.
enum class Movie_Files : uint8_t { None = 0, MP4 = 1, Bink = 2 };
struct Movie_Choice {
    Movie_Files files = Movie_Files::None;
    bool bink = false;  // Bink movies are present
};
Movie_Choice movie_files();
// TODO(window) the window and its frame loop; returns the exit code.
int window_main();

} // namespace launcher
