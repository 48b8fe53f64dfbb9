// Stand-ins for services that later work provides (see pending.h).
#include "launcher/core/pending.h"

#include "launcher/core/game_state.h"
#include "launcher/core/settings.h"

namespace launcher {

// TODO(mods): no HD folder until the HD imports exist.
std::string_view hd_dir() {
    return {};
}

// TODO(mods): no overlay until the mods overlay exists.
bool mods_make(std::string& log) {
    (void)log;
    return false;
}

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

// TODO(#6): Linux runs from no application bundle.
std::string_view app_frameworks_dir() {
    return {};
}

// TODO(#6): Linux has no macOS libraries to point the game at.
std::string_view mac_lib(std::string_view name) {
    (void)name;
    return {};
}

// TODO(#6): owned by the build identity.
int64_t stale_known = -1;

} // namespace launcher
