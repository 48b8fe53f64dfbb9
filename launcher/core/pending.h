#pragma once
// Services that later work provides, declared here until their own modules
// exist; their stand-ins in pending.cpp answer the neutral value.
#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// Which cutscene files the game plays.
enum class Movie_Files : uint8_t { None = 0, MP4 = 1, Bink = 2 };
struct Movie_Choice {
    Movie_Files files = Movie_Files::None;
    bool bink = false;  // Bink movies are present
};

// TODO(mods): the HD folder in use, in temporary memory; empty when none.
std::string_view hd_dir();
// TODO(mods): rebuilds the mods overlay, its log appended to `log`; true when
// it wrote a new index.
bool mods_make(std::string& log);
// TODO(mods): which cutscene files the game plays, from the last game check.
Movie_Choice movie_files();
// TODO(#6): the Frameworks folder of the application bundle the launcher runs
// from; empty when it does not run from one (always on Linux).
std::string_view app_frameworks_dir();
// TODO(#6): the macOS library the built game loads; empty when there is none
// (always on Linux).
std::string_view mac_lib(std::string_view name);
// TODO(#6): cached staleness of the built game: -1 unknown, 0 fresh, 1 stale.
extern int64_t stale_known;

} // namespace launcher
