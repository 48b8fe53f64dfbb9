#pragma once
// The mods overlay: how Hard Mode table edits and the model files made by
// HD Models+ and Body Sculpting reach the game without changing its
// archives. For each archive with changed entries, data_path("mods") holds
// a patched copy of its file list and an extension "<archive>.zqrext"
// ("ZQREXT01", the archive's size, then the bytes the archive would have
// past its end); "zqr_mods.txt" lists the pairs with the archive sizes they
// were made for, and the built game uses a pair only while its archive still
// has that size. overlay_make rebuilds all of it from the settings, the
// applied-model markers and the Hard Mode choices each time the game's
// configuration file is written for this computer.
//
// Runs on its caller's thread: the window hands it to a worker of its own
// (game_cfg's), the tasks run it on theirs; reads settings and writes only
// below data_path("mods") and the ".z" caches beside the model files. A
// file list is written whole to a temporary name and renamed; an extension
// is either written the same way or only appended to (entries already in
// it stay where they are, so the old file list stays valid), and the index
// goes last, so a game that starts meanwhile sees either no overlay or a
// complete one. After one changed mod choice only the entries that changed
// are read, packed and written.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/mod_services.h"

namespace launcher {

// Game path ("chr/pc/<code>/bin/<code>.win32.trb" or ".imgb") -> the file
// on disk that replaces it.
using Model_Map = std::map<std::string, std::string>;

// Rebuilds the overlay; its messages are appended to log. True when
// "zqr_mods.txt" holds the overlay for the current choices (the game then
// gets ZQR_MOD_DIR). A false result leaves no index. When "zqr_mods.stamp"
// shows that nothing the last rebuild read or wrote has changed since, the
// files stay as they are and its messages are repeated.
bool overlay_make(Mods_Log& log);

// overlay_make in two steps: the returned job holds what the rebuild starts
// from (the settings' choices, the Hard Mode edits, the model map and the
// game files), read here; running it rebuilds the overlay from that alone,
// on any thread, reading no settings.
std::function<bool(Mods_Log& log)> overlay_prepare();

// The wall clock the stamp's "changed in the last second" rule reads, in
// nanoseconds; tests move it.
extern int64_t (*overlay_clock)();

// The sculpted models whose marker matches the wanted shapes (only with
// sculpt_on), then the HD Models+ models of the applied variants (only with
// hd_models_on) for game paths not yet in the map.
void sculpt_files(Model_Map& map);
void hdm_files(Model_Map& map);

// The stored form of a model file: its ".z" cache when that was made from
// these very bytes (same size and SHA-256, recorded beside it in
// "<file>.z.sum", and the Adler-32 trailer of the stream), else a new zlib
// stream, cached when shorter than data, else data itself.
std::string zlib_cached(std::string_view path, std::span<const uint8_t> data);

}  // namespace launcher
