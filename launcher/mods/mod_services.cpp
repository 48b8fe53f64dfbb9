/*
 * Connects the core's `mod_services` table to this layer's overlay, movie and HD folder functions,
 * so that the core reaches them through the table.
 */
#include "launcher/mods/mod_services.h"

#include "launcher/core/mod_services.h"
#include "launcher/core/task.h"
#include "launcher/mods/hd_state.h"
#include "launcher/mods/movies.h"
#include "launcher/mods/overlay.h"

namespace launcher {

void mods_install_services() {
    mod_services.mods_make = overlay_make;
    mod_services.list_movies = movies_list;
    mod_services.hd_dir = hd_dir_find;
}

// Importing mod archives: not in this build yet.
static void hd_import_missing_task(Task& t) {
    task_fail(t, "Importing mod archives is not available in this build of the launcher yet.");
}
void hd_import_start(std::string_view) { task_start("HD Textures", hd_import_missing_task); }

} // namespace launcher
