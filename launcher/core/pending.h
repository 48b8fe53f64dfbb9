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

// TODO(mods) the uninstall of the HD Project.
void hd_uninstall_task(Task& t);
// TODO(mods): the HD folder in use, in temporary memory; empty when none.
std::string_view hd_dir();
// TODO(mods): the game's movie files with their cutscenes; the game check
// reads the counts and flags below.
struct Cutscene {};
struct Movie {
    int64_t size = 0;                 // bytes of the movie file
    std::vector<Cutscene> cutscenes;  // the Bink streams inside it
    int64_t missing = 0;              // cutscenes without their MP4 file
    bool all_converted = false;       // at least one cutscene and none missing
    bool small = false;               // 17 to 4,096 bytes: cut down
    bool tiny = false;                // shorter than 17 bytes
};
std::vector<Movie> list_movies(std::string_view game_dir);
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
