#pragma once
// What a cross build leaves for the user to copy to the other computer,
// made from the linked program in the target's output folder:
//   Android:           Corvanthile.apk (signed) and README.txt
//   Linux, AppImage:   Corvanthile-<cpu>.AppImage and README.txt; the program,
//                      configuration file and empty cdrive of an earlier
//                      folder build are removed
//   Linux, folder:     Corvanthile (linked there), Corvanthile.cfg, cdrive/,
//                      the helper files the bundle holds, README.txt; the
//                      AppImage of an earlier AppImage build is removed
// Each configuration file carries its own header before the game's option
// lines (game_cfg.h). Task thread only; reads the settings without a lock.
#include <string>
#include <string_view>

#include "launcher/build/cross_targets.h"

namespace launcher {

struct Task;

// The Android package name that the app's manifest in the bundle declares.
inline constexpr std::string_view APK_PACKAGE = "org.corvanthile.game";

// Makes the outputs for `bin`, the program (Linux) or library (Android) that
// the build linked; as_appimage is true only for a Linux target with the
// cross_appimage setting on. True when the outputs are complete; on false
// the caller logs that the output could not be written and fails the build
// (the reasons this step knows are already in the log).
[[nodiscard]] bool cross_write_extras(Task& t, const Cross_Target& target, std::string_view out_dir,
                                      std::string_view bin, bool as_appimage);
// The APK branch of cross_write_extras: the app's files from the data
// folder's cross/<id>/apk, the configuration and the library, signed.
[[nodiscard]] bool android_write_output(Task& t, const Cross_Target& target, std::string_view out_dir,
                                        std::string_view bin);

// The configuration file's text for each form: its header, the folder
// form's relative game paths, then the target's game option lines.
std::string cross_cfg_folder(const Cross_Target& target);
std::string cross_cfg_appimage(const Cross_Target& target);
std::string cross_cfg_apk(const Cross_Target& target);

// The README.txt of each form. appimage_name is the AppImage's file name.
std::string cross_readme_folder(const Cross_Target& target);
std::string cross_readme_appimage(const Cross_Target& target, std::string_view appimage_name);
std::string cross_readme_apk(const Cross_Target& target);

}  // namespace launcher
