// The mods layer's procedures into the core's table (see install_services.h).
#include "launcher/mods/install_services.h"

#include "launcher/core/mod_services.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/movies.h"
#include "launcher/mods/overlay.h"

namespace launcher {

void mods_install_services() {
    mod_services.mods_make = overlay_make;
    mod_services.mods_prepare = overlay_prepare;
    mod_services.list_movies = movies_list;
    mod_services.hd_dir = hd_dir_find;
}

}  // namespace launcher
