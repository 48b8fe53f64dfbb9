#pragma once
// The Input Map tab: which controller button presses each of the game's pad
// buttons, and which keyboard keys act as other keys of the game. The
// choices are the `pad_map` and `key_map` settings (their texts are in
// launcher/core/remap.h); every change is saved at once to settings.txt and,
// when the built game has one, to its Corvanthile.cfg.
//
// Also the rules behind the tab as plain functions: the assignment with
// swap that keeps two inputs from ever sharing a button or key, and the
// names of scancodes.
//
// Main (UI) thread only.
#include "launcher/core/remap.h"
#include "launcher/core/settings.h"
#include "launcher/screens/ui.h"
#include "shared/zo_input/input.h"

#include <cstdint>
#include <string_view>

namespace launcher {

// Shown names of the pad buttons, in `pad_map` order (PAD_NAMES are the ids).
inline constexpr std::string_view PAD_LABELS[16] = {
    "A (Cross)", "B (Circle)",    "X (Square)",      "Y (Triangle)",          "LB (L1)",
    "RB (R1)",   "Back (Select)", "Start (Options)", "Left Stick Click (L3)", "Right Stick Click (R3)",
    "D-Pad Up",  "D-Pad Down",    "D-Pad Left",      "D-Pad Right",           "LT (L2)",
    "RT (R2)",
};
// The order the pad buttons are shown in, as rows and as dropdown items.
inline constexpr int64_t PAD_ORDER[16] = {0, 1, 2, 3, 4, 5, 14, 15, 6, 7, 8, 9, 10, 11, 12, 13};

// The controller button that presses game button g (g itself when the
// entry is 0). g in 0..15.
int64_t pad_effective(const Settings& s, int64_t g);
// The key the physical key with scancode sc acts as (sc itself when the
// entry is 0). sc in 1..255.
int64_t key_effective(const Settings& s, int64_t sc);
// Game button g is pressed by controller button t from now on; the button
// that t pressed before gets what g had, so no two share one. g, t in 0..15.
void pad_assign(Settings& s, int64_t g, int64_t t);
// The physical key sc acts as the game's key t from now on; a key that
// acted as t before gets what sc acted as. sc, t in 1..255; t = sc undoes.
void key_assign(Settings& s, int64_t sc, int64_t t);
// The number of keys that act as another key.
int64_t keys_remapped(const Settings& s);

// The shown name of a scancode: its key's name in the input library's key
// table, else "Key %d". In temporary memory when formatted.
std::string_view sc_name(int64_t sc);

// [SECTION] The tab

// The frame input state while the window lives (the tab reads key presses
// through it for the key capture), else null. Set by the frame loop.
extern zo_input::Input_State* input_ctx;

// The key capture: off, waiting for the key to change, or waiting for the
// game's key that `im_phys` (a scancode) is to act as.
enum class Key_Capture : uint8_t { Off, Key_To_Change, Game_Key };
extern Key_Capture im_capture;
extern int64_t im_phys;

// Draws the tab into r, takes a captured key, and saves what changed.
void draw_input_map(Ui_Ctx& ui, Rect r);

}  // namespace launcher
