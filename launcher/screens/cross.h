#pragma once
// The Cross-Compile tab: choose one of the cross targets and a CPU for it,
// apply the phone preset of the options for Android, see whether the cross
// toolchain was found and whether the output exists, choose an AppImage or
// a plain program for Linux, and start the cross build (the Cross-Compile
// task body of launcher/build/cross_task.h) as the task "Build for <name>".
// The tab keeps no state of its own: the choices live in the settings.
//
// Main (UI) thread only.
#include "launcher/core/settings.h"
#include "launcher/screens/ui.h"

namespace launcher {

// The Game Options and Build Options for a phone: 960 x 540, 60 fps,
// custom graphics with 512 shadows and FXAA at quality 1 (no other
// anti-aliasing), no anisotropic filtering, 4 GB memory, half-resolution
// effects, the oval minimap, a window, no HDR, -O1 and 2 pipeline threads.
// Builds for this computer use them too.
void android_preset(Settings& s);

// Draws the tab into r, handles its input and saves what changed.
void draw_cross(Ui_Ctx& ui, Rect r);

}  // namespace launcher
