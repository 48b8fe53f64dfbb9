#pragma once
// The Features & Mods tab: one scrolling list of what the built game picks
// up the next time it starts, without a Build: its voice and subtitle
// languages, the cutscenes' colours, extra save folders, the community mods
// (import, the options they bring, apply, uninstall, discard) and the
// in-game boosters. `draw_features` (tabs.h) draws it.
//
// Everything shown is read every frame from the settings record and the
// data folder, so what a task or the command line changed shows on the next
// frame. A change is in the record at once and saved at the end of the
// frame: settings.txt, and the built game's Corvanthile.cfg when it exists
// (a slider writes the configuration once, when it is let go). While a task
// runs nothing here changes a setting; Uninstall, Discard Old Assets and
// the Apply buttons also wait while the game runs, since they delete or
// rewrite files the running game reads.
//
// Mod pages open in the user's browser without waiting (host_open_url).
//
// Main (UI) thread only.
#include "launcher/screens/ui.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// The Body Sculpting character shown on its panel (0..2); memory only.
extern int64_t sculpt_char;

// The pages the Get buttons open, on the mod site the notes name (the HD
// Project's and the HD Fonts and GUI's are the importers' own).
inline constexpr std::string_view PAGE_BUTTON_ICONS = "https://www.nexusmods.com/search?keyword=Console+Button+Prompts";
inline constexpr std::string_view PAGE_HARD_MODE = "https://www.nexusmods.com/search?keyword=Gameplay+Tweaks";
inline constexpr std::string_view PAGE_HD_MODELS = "https://www.nexusmods.com/search?keyword=Varnholt+HD+Models+Plus";
inline constexpr std::string_view PAGE_SCULPT = "https://www.nexusmods.com/search?keyword=Varnholt+Body+Sculpting";

// The content height measured on the previous frame and the view's scroll
// state are kept between frames; tests start each case from the top.
void features_reset();

}  // namespace launcher
