#include "launcher/mods/mod_services.h"

#include "launcher/core/mod_services.h"
#include "launcher/core/task.h"
#include "launcher/mods/overlay.h"

namespace launcher {

void mods_install_services() {
    mod_services.mods_make = overlay_make;
}

// Importing mod archives: not in this build yet.
static void hd_import_missing_task(Task& t) {
    task_fail(t, "Importing mod archives is not available in this build of the launcher yet.");
}
void hd_import_start(std::string_view) { task_start("HD Textures", hd_import_missing_task); }

// Uninstalling the HD Project: not in this build yet.
void hd_uninstall_task(Task& t) {
    task_fail(t, "Uninstalling the HD Project is not available in this build of the launcher yet.");
}

} // namespace launcher
