#include "launcher/mods/mod_services.h"

#include "launcher/core/mod_services.h"
#include "launcher/core/task.h"

namespace launcher {

void mods_install_services() {
}

// Uninstalling the HD Project: not in this build yet.
void hd_uninstall_task(Task& t) {
    task_fail(t, "Uninstalling the HD Project is not available in this build of the launcher yet.");
}

} // namespace launcher
