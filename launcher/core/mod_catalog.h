#pragma once
// The catalog of the mods the launcher knows by name (HD Models+, Body
// Sculpting, Hard Mode, the console button icons): their constant tables and
// the small queries the Features & Mods tab and the mod tasks ask (what is
// chosen, what was applied last, where applied models lie, whether a mod was
// imported). The text forms of the mod choices in settings.txt live with the
// settings (settings.h).
// Queries read `settings` and the disk, write nothing and keep no cache; any
// thread. Texts come back in the calling thread's temporary memory. A
// character index is a row of the table the query names; callers pass only
// such rows.
#include "launcher/core/settings.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace launcher {

// [SECTION] Tables

struct Hd_Model_Variant {
    std::string_view label;
    std::span<const std::string_view> txt;    // the mod's model-description files, run in order
    std::span<const std::string_view> codes;  // the model codes they produce
};
struct Hd_Model_Char {
    std::string_view name;
    std::span<const Hd_Model_Variant> variants;  // variant 0 is "Original", without files
};
struct Hdm_Orig_Size {
    std::string_view path;  // inside the game's data
    int64_t size;           // bytes of the game's own file
};
struct Sculpt_Shape {
    std::string_view label;
    std::string_view key;                       // the batch file's question this shape answers
    std::span<const std::string_view> options;  // nine labels; value v (1..9) picks the v-th
};
struct Sculpt_Char {
    std::string_view name;
    std::string_view code1, code2;
    std::string_view bat;         // the mod's batch file
    std::string_view sculpt_txt;  // the model description the batch file makes
    std::span<const Sculpt_Shape> shapes;
    std::span<const std::string_view> ultimate_txts;  // lower-case HD Models+ files the batch reads
    std::string_view second_txt;                      // run after sculpt_txt
};
struct Hard_Mod {
    std::string_view label;
    std::span<const std::string_view> options;  // index 0 is "Off"
    std::span<const std::string_view> files;    // per option; empty for "Off"
    std::string_view description;
};

extern const Hd_Model_Char HDM_CHARS[6];
extern const Hdm_Orig_Size HDM_ORIG_SIZES[12];
extern const Sculpt_Char SCULPT_CHARS[3];
extern const Hard_Mod HARD_MODS[8];
extern const std::string_view HARD_PRESET_NAMES[5];
extern const uint8_t HARD_PRESETS[5][8];

// [SECTION] Queries

// Both imported button icon files exist in data_path("button_icons").
bool bb_ready();
// The HD Models+ mod was imported (its tool lies in mod_src/hdmodels).
bool hdm_ready();
// hd_models[c] when below the row's variant count, else 0.
int64_t hdm_choice(int64_t c);
// The chosen variant's label, with ", weapon hidden" or ", weapon shown" when
// one of its description files asks about the weapon; empty for Original.
std::string_view hdm_want(int64_t c);
// The trimmed marker text of the variant last applied, when every model file
// of the variants it names exists; else empty.
std::string_view hdm_applied(int64_t c);
// data_path("hdmodels/out")/chr/pc/<code>/bin/<code>.win32<ext>.
std::string_view hdm_model_file(std::string_view code, std::string_view ext);
// The shapes chosen for row c (row 0 adds the hair letter N or H); empty when
// every shape counts as 5.
std::string_view sculpt_want(int64_t c);
// The trimmed marker text of the shapes last applied, when all four model
// files exist; else empty.
std::string_view sculpt_applied(int64_t c);
// data_path("sculpt/out")/chr/pc/<code>/bin/<code>.win32<ext>.
std::string_view sculpt_out_file(std::string_view code, std::string_view ext);

}  // namespace launcher
