#pragma once
// Where the mods layer plugs into the core: the core reaches the HD folder,
// the movie list and the mods overlay through its table `mod_services`
// (launcher/core/mod_services.h), as it may not include the layer above it;
// this fills that table with this layer's procedures.
namespace launcher {

// Fills the core's `mod_services` table with this layer's implementations.
// Main thread, once, before any task starts (the entry; tests that need the
// real services call it in their set-up).
void mods_install_services();

}  // namespace launcher
