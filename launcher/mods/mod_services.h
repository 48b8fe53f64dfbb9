#pragma once
// The mods layer's entry points for the layers above it: the services the
// core reaches through its table (see launcher/core/mod_services.h), and the
// mod jobs that the command line and the window start (the imports: see
// import.h).
#include <string_view>

namespace launcher {

struct Task;

// Fills the core's `mod_services` table with this layer's implementations.
// Main thread, once, before any task starts (the entry; tests that need the
// real services call it in their set-up).
void mods_install_services();

// Task body: uninstalls the imported HD Project.
void hd_uninstall_task(Task& t);

} // namespace launcher
