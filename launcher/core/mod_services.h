#pragma once
// What the core asks of the mods layer: the HD folder in use, the game's
// movie files, and the mods overlay the game configuration points at. The
// mods layer sits above the core, so it fills the table `mod_services` at
// start-up (mods_install_services, called by the entry before any thread
// starts); until then, and in the core's own tests, each service answers
// "none". The table is written once on the main thread and only read after.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

// What a rebuild of the mods overlay has to say, one message a line, each
// kept with its format and arguments so the window shows it in the user's
// language and the command line in English. A problem is something the
// user chose that does not reach the game (an edit skipped, the overlay
// not made); the rest only tells what was done.
struct Mods_Note {
    zo_i18n::Text text;
    bool problem = false;
};
struct Mods_Log {
    std::vector<Mods_Note> notes;
    void note(zo_i18n::Text t) { notes.push_back({std::move(t), false}); }
    void problem(zo_i18n::Text t) { notes.push_back({std::move(t), true}); }
    // The English lines, each with its line feed.
    std::string en() const;
};

// One Bink stream inside a movie file, and the MP4 it is converted to.
struct Cutscene {
    int64_t offset = 0;  // of its header in the movie file
    uint32_t frames = 0, width = 0, height = 0;
    uint32_t fps_num = 0, fps_den = 0;
    std::string mp4;  // the path of its MP4 file, beside the movie
};

// One of the game's movie files (".wmp") with its cutscenes.
struct Movie {
    std::string wmp;                  // the movie file's full path
    std::string mp4;                  // the MP4 of its first stream
    int64_t size = 0;                 // bytes of the movie file
    std::vector<Cutscene> cutscenes;  // the Bink streams inside it
    int64_t missing = 0;              // cutscenes without their MP4 file
    bool all_converted = false;       // at least one cutscene and none missing
    bool small = false;               // 17 to 4,096 bytes: cut down
    bool from_heads = false;          // the cutscenes come from its ".heads" file
    bool tiny = false;                // shorter than 17 bytes
};

// Which cutscene files the game plays.
enum class Movie_Files : uint8_t { None = 0, MP4 = 1, Bink = 2 };
struct Movie_Choice {
    Movie_Files files = Movie_Files::None;
    bool bink = false;  // Bink movies are present
};

struct Mod_Services {
    // The folder holding the imported HD data; empty when none.
    std::string (*hd_dir)() = nullptr;
    // The movie files in game_dir's movie folder; empty when unreadable.
    std::vector<Movie> (*list_movies)(std::string_view game_dir) = nullptr;
    // Rebuilds the mods overlay, its messages appended to `log`; true when
    // it wrote a new index.
    bool (*mods_make)(Mods_Log& log) = nullptr;
    // mods_make in two steps: the job takes what the rebuild needs from the
    // settings now, and runs later on any thread without reading them.
    std::function<bool(Mods_Log& log)> (*mods_prepare)() = nullptr;
};
extern Mod_Services mod_services;

// The services through the table. hd_dir answers in temporary memory.
std::string_view hd_dir();
std::vector<Movie> list_movies(std::string_view game_dir);
bool mods_make(Mods_Log& log);
// The job of mods_prepare; an empty one when the mods layer is not there.
std::function<bool(Mods_Log& log)> mods_prepare();

// Which cutscene files the game plays, from the last game check (under
// game_mutex) and the settings' preference for Bink. Before a successful
// check: Bink when preferred, else MP4, and no Bink movies.
Movie_Choice movie_files();

}  // namespace launcher
