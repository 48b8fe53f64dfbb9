#pragma once
// HD Project import: turns the HD texture pack's ZIP into the HD folder.
// It refuses unsuitable input early, checks the disk space, unpacks the
// wanted part of the ZIP into a work folder on every CPU (unpack.h;
// resumable: files already there with the entry's size and CRC-32 are
// kept), proves that the pack's archive tool runs under Wine, unpacks
// copies of the game's archives, runs the pack's texture tools on every
// zone block and model its scripts name,
// injects what changed into copies of the zone archives, repacks the model
// archive, and finally puts the result in place of the previous HD folder
// by renames (hd_swap_dir: a cut at any point loses neither) and turns HD
// Textures on.
//
// The game's own files are only read: every archive a tool unpacks or
// changes is a copy in the work folder. Names from the ZIP, from the
// scripts and from the tools' folders are joined with entry_join, so none
// reaches outside the work folder; the ZIP's names are checked before
// anything is made. Every tool run is judged by its exit code (the texture
// tools answer with their count of textures replaced) and by the files it
// was to write.
//
// Thread: the background task's. Result: the task log, status and failed
// flag, the tool log data_path("hd_import.log"), and the files left. Every
// way out but success is a failure of the task: a step that fails, a tool
// that does not start, crashes, answers an error code or writes nothing,
// a copy, move or save that fails, and a cancel (each tool's failure names
// the tool, what it was doing and the last line it printed); the files
// unpacked from the ZIP are then kept for the next try, a refused ZIP
// leaves nothing behind.
#include "launcher/core/own_dir.h"
#include "launcher/core/paths.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

struct Task;

// The pack's download page, shown when a ZIP is not the pack.
inline constexpr std::string_view HD_PROJECT_PAGE = "https://www.nexusmods.com/search?keyword=Varnholt+HD+Project";

// The free space of a folder's volume: disk_free, replaced by tests.
extern Disk_Free (*hd_disk_free)(std::string_view path);

// The whole job on the ZIP at zip_path.
void hd_import_task(Task& t, std::string_view zip_path);

// An entry the import unpacks and keeps between attempts: a file (not
// ending in "/") under textures/, data/ or supportfiles/ (lower-case name).
bool hd_zip_wanted(std::string_view lower_name);
// Empties the work folder (its handle) of everything but the unpacked
// wanted files and the launcher's mark: the folders textures, data and
// supportfiles (any case) are pruned to the files whose lower-case path
// relative to work is in wanted; everything else goes.
void hd_work_clean(const Own_Dir& work, const Keep_Names& wanted);

struct Hd_Zone {
    std::string_view label, code, location;
};
extern const Hd_Zone HD_ZONES[20];

struct Hd_Main_Char {
    int number;
    int64_t trb, imgb;  // bytes of the game's own files
};
extern const Hd_Main_Char HD_MAIN_CHARS[6];

}  // namespace launcher
