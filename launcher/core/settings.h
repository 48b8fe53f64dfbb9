#pragma once
// The settings record: every option of the launcher, the build and the built
// game, in one global `settings`, read from and written to settings.txt in
// the data folder. Also the integer reader that settings.txt, the game's
// configuration file and the keyboard remapping text share, and the Build
// Options signature that the build stamp records.
//
// Threads: the record is changed in place by the screens (main thread) and by
// task bodies (task thread). The text fields and the save folder list own
// heap memory, so replacing one while another thread reads it would read
// freed memory: those fields are changed and, across threads, read only
// under `settings_mutex` (settings_set / settings_get do both). The mutex is
// a leaf: nothing else is locked while it is held.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"
#include "shared/zo_system/base/text.h"

namespace launcher {

// [SECTION] The record

struct Settings {
    std::string game_dir;   // the game's install folder
    std::string compiler;   // chosen compiler's path; empty: the first found
    int64_t opt_level = 1;  // 0..3
    bool audio = true;
    bool vibration = true;
    bool tools = false;     // debug and profile tools compiled in
    bool profiler = false;  // profiler capture key (only with tools)
    int64_t fps = 60;       // one of FPS_CHOICES; -1 uncapped (VSync)
    bool vulkan = true;     // always true
    bool skip_movies = false;
    bool movie_files = false;  // prefer Bink cutscenes over MP4
    bool cutscene_blur = true;
    bool pad_once = false;
    int64_t pipe_threads = 0;   // 0..16; 0 = Best
    int64_t resolution = 2;     // index into RESOLUTIONS
    int64_t graphics = 2;       // index into GRAPHICS_PRESETS
    int64_t shadow_res = 1024;  // 0 = no shadows, else 512..8192
    bool fxaa = true;
    bool taa = false;
    bool fsr = false;
    bool dlss = false;  // only ever set by cfg_import
    bool fsr4 = false;
    int64_t aa_quality = 4;  // 1, 2, 4 or 8
    bool experimental = false;
    bool lto = false;
    bool pgo = true;
    bool stretch = false;
    bool memory_2gb = false;
    bool fx_full = false;
    bool minimap_circle = false;
    bool fullscreen = false;
    bool hdr = false;
    int64_t hdr_peak = 1000;  // nits, 400..4000
    int64_t hdr_paper = 200;  // nits, 80..400
    bool aniso = true;
    bool steam_off = false;
    bool voice = false;                 // Japanese voices
    int64_t subtitles = 0;              // index into SUBTITLE_IDS
    std::vector<std::string> save_dir;  // extra save folders, in the order added
    bool hd = false;
    bool button_icons = false;
    int64_t force_buttons = 0;       // index into FORCE_BUTTON_IDS
    bool movie_colors = false;       // original colours, no correction
    int64_t movie_brightness = 100;  // percent, 50..150
    int64_t movie_contrast = 100;    // percent, 50..150
    int64_t movie_saturation = 100;  // percent, 0..200
    int64_t vol_music = 100;         // percent, 0..100
    int64_t vol_sfx = 100;
    int64_t vol_voice = 100;
    int64_t gui_scale = 100;                         // percent, 50..200
    int64_t mouse_sens = 100;                        // percent, 20..400
    std::array<uint8_t, 16> pad_map{};               // per pad button: 0, or 1 + the button pressing it
    std::array<uint8_t, 256> key_map{};              // per scancode: 0, or the scancode it acts as
    std::array<uint8_t, 8> hard{};                   // Hard Mode option per HARD_MODS row
    std::array<std::array<uint8_t, 8>, 3> sculpt{};  // 1..9 per shape; 0 unset (reads as 5)
    bool sculpt_on = false;
    std::array<uint8_t, 6> hd_models{};  // HD Models+ variant per HDM_CHARS row
    bool hd_models_on = false;
    bool hd_models_hide = false;
    bool boost = false;
    std::string cross_target;  // id of a CROSS_TARGETS row
    std::string cross_cpu;     // mcpu of that target's CPU choice
    bool appimage = false;
    bool cross_appimage = false;
};

extern Settings settings;
// The compiled-in values, kept by the first load_settings (save_dir empty).
extern Settings settings_default;
extern bool settings_default_kept;
// Guards the text fields and save_dir of `settings` (see the top of this file).
extern std::mutex settings_mutex;

// [SECTION] Tables

struct Graphics_Preset {
    std::string_view word;
    int64_t shadow_res;
    int64_t aa_quality;
};
struct Resolution {
    int64_t w, h;
};

inline constexpr int64_t FPS_CHOICES[] = {30, 60, -1, 120, 144, 165, 240};
// Row 4, custom, has no values of its own.
inline constexpr Graphics_Preset GRAPHICS_PRESETS[] = {
    {"ultrafast", 0, 1}, {"fast", 512, 2}, {"fancy", 1024, 4}, {"ultrafancy", 8192, 8}, {"custom", 0, 0},
};
inline constexpr std::string_view SUBTITLE_IDS[] = {
    "english", "japanese", "french", "german", "italian", "spanish", "koreana", "tchinese",
};
inline constexpr std::string_view FORCE_BUTTON_IDS[] = {"auto", "keyboard", "generic", "ps", "xb"};
inline constexpr std::string_view FORCE_BUTTON_NAMES[] = {
    "Auto", "Keyboard", "Generic Buttons", "PS Buttons", "XB Buttons",
};
inline constexpr Resolution RESOLUTIONS[] = {
    {854, 480},   {960, 540},  {1280, 720},  {1600, 900},  {1920, 1080}, {2560, 1440}, {3200, 1800},
    {3840, 2160}, {1280, 540}, {2560, 1080}, {3440, 1440}, {3840, 1600}, {5120, 2160}, {3840, 1080},
    {5120, 1440}, {1200, 750}, {1440, 900},  {1680, 1050}, {1920, 1200}, {2560, 1600}, {2880, 1800},
    {3840, 2400}, {960, 720},  {1024, 768},  {1440, 1080}, {1600, 1200}, {1920, 1440}, {2880, 2160},
};

// The anti-aliasing method the flags stand for.
enum class Aa_M : int64_t { MSAA = 0, FXAA = 1, TAA = 2, FSR = 3, FSR4 = 4, DLSS = 5 };
// The first of DLSS, FSR4, FSR, TAA, FXAA whose flag is on, else MSAA.
Aa_M aa_method(const Settings& s);
// Sets shadow_res and aa_quality from preset row `graphics` (0..3), turns
// FXAA on and TAA, FSR, DLSS, FSR4 off. Row 4 (custom) changes nothing.
void graphics_apply(Settings& s, int64_t graphics);

// [SECTION] Reading and writing

// Any thread. Whether a value may be stored in a text field: a line break in
// it would add lines to settings.txt or the game's configuration file.
bool settings_value_ok(std::string_view value);
// Replaces a text field of `settings` under settings_mutex. False, and the
// field unchanged, when the value holds a line break.
bool settings_set(std::string Settings::*field, std::string_view value);
// A copy of a text field of `settings`, taken under settings_mutex.
std::string settings_get(std::string Settings::*field);
// Appends a save folder under settings_mutex; false (nothing added) for an
// empty value or one with a line break.
bool settings_add_save_dir(std::string_view dir);
// A copy of the save folder list, taken under settings_mutex.
std::vector<std::string> settings_save_dirs();

// Applies the lines of a settings.txt text to `s` (versions, migrations and
// the preset), as load_settings does with the file. Pure: touches no global.
void settings_read_text(Settings& s, std::string_view text);
// Keeps the compiled-in defaults on its first call, then applies
// data_path("settings.txt") to `settings`. A missing file, or one that is
// not a regular file of at most SMALL_FILE_MAX bytes, leaves the record as
// it is; the result is then empty (en) for a missing file, else the reason
// it was not read (zo_i18n::file_read_reason, for the caller's sentence).
zo_i18n::Text load_settings();
// The whole settings.txt text of `s`, in temporary memory. For the global
// record it reads under settings_mutex, so it must not be called holding it.
std::string_view settings_text(const Settings& s = settings);
// Writes settings_text to data_path("settings.txt") through a temporary file
// renamed into place: a failed write (full disk) leaves the old file whole.
// When settings.txt is a link to a regular file, that file is replaced (the
// temporary file beside it) and the link stays. False when it was not
// written. (settings_snapshot_write of a new snapshot.)
bool save_settings();
// The settings.txt text of `settings` and its place in the order of saves:
// of two snapshots, the later has the higher generation. Any thread; takes
// settings_mutex.
struct Settings_Snapshot {
    std::string text;
    uint64_t generation = 0;
    // settings.txt's path when the snapshot was taken: a writer on another
    // thread reads no global that the program's exit may already have freed.
    std::string path;
};
Settings_Snapshot settings_snapshot();
// Writes the snapshot to data_path("settings.txt") as save_settings does,
// unless a later one is on disk already: saves from several threads end
// with the newest on disk, whatever order their writes come in. True when
// this snapshot or a later one is on disk; false, with the reason in *why
// when given, when the write failed. Any thread.
bool settings_snapshot_write(const Settings_Snapshot& s, zo_i18n::Text* why = nullptr);
// The generation of the newest snapshot on disk; 0 before the first write.
uint64_t settings_saved_generation();
// Writes `text` whole to `path` through a temporary file beside it and a
// rename; writes of settings.txt and of the game's configuration file are
// serialised so two threads never share the temporary file. False on error.
bool settings_file_write(std::string_view path, std::string_view text);

// The lines of a text: cut at line feeds, one trailing CR dropped, blanks
// trimmed, empty lines dropped, sorted bytewise. Views into `text`.
std::vector<std::string_view> settings_file_exact_lines(std::string_view text);

// The Build Options signature, "options %s|O%d|pgo %v|lto %v|experimental
// %v|tools %v", in temporary memory.
std::string_view opts_sig();

// [SECTION] Text forms of the remapping and mod-choice fields
// The codecs of `pad_map`, `key_map`, `hd_models`, `hard` and `sculpt` as
// settings.txt and the game's configuration file store them. Any thread;
// texts in the calling thread's temporary memory. Each parser clears its
// field, then fills what it can read; it never fails.

// The game's pad buttons, in `pad_map` order: ids used in the texts.
inline constexpr std::string_view PAD_NAMES[16] = {
    "a", "b", "x", "y", "lb", "rb", "back", "start", "ls", "rs", "up", "down", "left", "right", "lt", "rt",
};
// How many choices each entry of `hd_models` and `hard` has, and how many
// shapes each row of `sculpt` uses: the mod catalog's tables hold exactly
// these (mod_catalog.cpp checks it when it compiles).
inline constexpr int64_t HDM_VARIANT_COUNTS[6] = {9, 7, 4, 5, 5, 7};
inline constexpr int64_t HARD_OPTION_COUNTS[8] = {3, 2, 3, 3, 2, 2, 2, 2};
inline constexpr int64_t SCULPT_SHAPE_COUNTS[3] = {8, 7, 8};

// "a=b,b=a": for each pad button whose byte is neither 0 nor its own, its id
// and the id of the button pressing it. Empty when nothing is remapped.
// Bytes outside 0..16 are skipped.
std::string_view pad_map_text(const Settings& s);
// Zeroes `pad_map`, then stores each "id=id" item whose two ids are exact
// PAD_NAMES entries. Other items are skipped.
void pad_map_parse(std::string_view text, Settings& s = settings);
// "26=20": for each scancode 1..255 whose byte is neither 0 nor its own, the
// scancode it acts as, "=", the scancode. Empty when nothing is remapped.
std::string_view key_map_text(const Settings& s);
// Zeroes `key_map`, then stores each "a=b" item whose two integers lie in
// 1..255 (byte b = a, or 0 when a equals b). Other items are skipped.
void key_map_parse(std::string_view text, Settings& s = settings);

// The six hd_models bytes joined by ",", out-of-range ones written 0.
std::string_view hdm_text(const Settings& s);
// The eight hard bytes joined by ",", unchecked.
std::string_view hard_text(const Settings& s);
// Row c (0..2) of `sculpt` as one digit per shape the character has, a
// value outside 1..9 written 5.
std::string_view sculpt_text_of(int64_t c, const Settings& s = settings);
// sculpt_text_of rows 0, 1, 2 joined by ",".
std::string_view sculpt_text(const Settings& s);
void hdm_parse(std::string_view text, Settings& s = settings);
void hard_parse(std::string_view text, Settings& s = settings);
void sculpt_parse(std::string_view text, Settings& s = settings);

}  // namespace launcher
