/*
 * Forwards each call to the function the mods layer put in the table, or answers with an empty or
 * false result while that entry is null.
 */
#include "launcher/core/mod_services.h"

#include "launcher/core/game_state.h"
#include "launcher/core/settings.h"
#include "shared/zo_system/base/temp.h"

namespace launcher {

Mod_Services mod_services;

std::string_view hd_dir() {
    if (!mod_services.hd_dir) return {};
    // The service returns a std::string that dies with this statement, so a view of it must point
    // at a copy.
    return temp_copy(mod_services.hd_dir());
}

std::vector<Movie> list_movies(std::string_view game_dir) {
    if (!mod_services.list_movies) return {};
    return mod_services.list_movies(game_dir);
}

std::string Mods_Log::en() const {
    std::string s;
    for (const Mods_Note& n : notes) s += n.text.en + "\n";
    return s;
}

bool mods_make(Mods_Log& log) { return mod_services.mods_make ? mod_services.mods_make(log) : false; }

std::function<bool(Mods_Log& log)> mods_prepare() {
    return mod_services.mods_prepare ? mod_services.mods_prepare() : std::function<bool(Mods_Log&)>();
}

Movie_Choice movie_files() {
    bool prefer_bink = settings.movie_files;
    Game_State g = get_game();
    if (!g.known || !g.ok) return {prefer_bink ? Movie_Files::Bink : Movie_Files::MP4, false};
    Movie_Files f = Movie_Files::None;
    // The preference gives way to what exists: Bink preferred with MP4 files alone gives MP4, and
    // neither kind gives None.
    if (prefer_bink && g.has_bink) f = Movie_Files::Bink;
    else if (g.has_mp4) f = Movie_Files::MP4;
    else if (g.has_bink) f = Movie_Files::Bink;
    return {f, g.has_bink};
}

}  // namespace launcher
