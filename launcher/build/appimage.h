#pragma once
// AppImages of a Linux cross build: one file that holds an AppImage runtime
// for the target's CPU (carried in the source bundle under "appimage/")
// followed directly by a squashfs image of an AppDir: the start script
// AppRun, a desktop entry, the icon, the built program, its configuration
// file and, when the bundle has them, the FidelityFX library and the x86-64
// Steam helper. The image is packed by mksquashfs when it is installed
// (compressed), else by our own writer (squashfs.h, not compressed).
//
// Task thread only. Working files in the data folder: "appimage/" (the
// runtimes, kept in step with the bundle) and, only while mksquashfs runs,
// "appimage/AppDir" and "appimage/image.sqfs". The finished file replaces an
// older one by a single rename of "<out>.tmp", so a failure at any point
// leaves the older AppImage as it was.
#include <string>
#include <string_view>

namespace launcher {

struct Task;

// The start script. It runs usr/bin/<program> with the folder that holds the
// AppImage as its working folder; with_game_dir adds the block that points
// the game, its executable and its saves (cdrive) at that folder unless the
// environment names them, and stops with a message when the game is missing.
std::string apprun_text(bool with_game_dir, std::string_view program);

// The desktop entry corvanthile.desktop.
std::string_view appimage_desktop_text();

// Writes the AppImage `out` for the linked program `bin` with the
// configuration text `cfg` for the CPU word `cpu` ("aarch64", "x86_64").
// Status "Packing the AppImage" (0.97). True when `out` was written; on false
// the reason is in the task's log (after a failed unpack of the bundle's
// "appimage/" files, by the unpack itself). Does not set the task's failed
// flag; the caller does. The success line names the compression.
[[nodiscard]] bool appimage_pack(Task& t, std::string_view out, std::string_view bin, bool with_game_dir,
                                 std::string_view cfg, std::string_view cpu);

}  // namespace launcher
