// Stand-ins for services that later work replaces (see pending.h).
#include "launcher/core/pending.h"

#include "launcher/core/game_state.h"
#include "launcher/core/paths.h"
#include "launcher/core/settings.h"

#include <cstdio>

namespace launcher {

void hd_uninstall_task(Task& t) {
    task_fail(t, "Uninstalling the HD Project is not available in this build of the launcher yet.");
}
// TODO(mods): no HD folder and no overlay until the mod work exists.
std::string_view hd_dir() { return {}; }
// TODO(mods): no movies to count until the movie work exists.
std::vector<Movie> list_movies(std::string_view) { return {}; }
bool mods_make(std::string&) { return false; }
// TODO(mods): the answer from the last game check's movie flags.
Movie_Choice movie_files() {
    bool prefer_bink = settings.movie_files;
    Game_State g = get_game();
    if (!g.known || !g.ok) return {prefer_bink ? Movie_Files::Bink : Movie_Files::MP4, false};
    Movie_Files f = Movie_Files::None;
    if (prefer_bink && g.has_bink) f = Movie_Files::Bink;
    else if (g.has_mp4) f = Movie_Files::MP4;
    else if (g.has_bink) f = Movie_Files::Bink;
    return {f, g.has_bink};
}
// TODO(window)
int window_main() {
    fprintf(stderr, "Corvanthile: could not open a window: %s\n",
            "the window is not part of this build of the launcher yet");
    return 1;
}

} // namespace launcher
