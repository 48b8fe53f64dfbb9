#pragma once
// The HD folder: where the HD imports put their results (beside the game
// when its folder is writable, else in the data folder), the small info
// files that describe what was imported, and the two jobs that clean up
// after an import: Discard Old Assets (deletes the game's own archives that
// the HD folder replaces, and the mod's ZIP) and Uninstall HD Project
// (deletes what the HD texture import left, keeping an HD fonts and GUI
// import in the same folder).
//
// Threads: the queries only read the disk and serve any thread (the screens
// call them every frame, the configuration writer on the task thread); the
// task bodies run on the task thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct Task;

// Where a new import goes. base is the game folder when a probe file could
// be written there, else the data folder; hd and work are the HD folder and
// the HD texture import's work folder that go with it.
struct Hd_Place {
    std::string base, hd, work;
};
Hd_Place hd_place();

// The folder holds "corvanthile_hd.txt" or "corvanthile_hd_gui.txt".
bool hd_dir_has(std::string_view folder);
// The HD folder in use: the game folder's "ulmar_data_hd" when it holds an
// info file, else data_path("hd") when that one does, else empty.
std::string hd_dir_find();
// The value of the first line "key=value" (blanks around the line ignored)
// of the HD folder's info file: "corvanthile_hd_gui.txt" when gui, else
// "corvanthile_hd.txt". Empty when there is no folder, file or key.
std::string hd_info(std::string_view key, bool gui);
// The folder where archive choosers start: the user's Downloads folder when
// there is one, else the home folder.
std::string zip_start_dir();
// The HD texture pack's ZIP while it still exists: its recorded full path,
// else its recorded name in zip_start_dir; empty when gone.
std::string hd_zip_file();

// One archive of the game's own that the HD folder replaces.
struct Old_Asset {
    std::string path;
    int64_t size = 0;
};
struct Old_Assets {
    std::vector<Old_Asset> list;
    int64_t total = 0;
};
// The game's files in ulmar_data/sys and ulmar_data/zone (found ignoring
// case) that have a file of the same name in the HD folder's sys and zone.
Old_Assets hd_old_assets();

// One thing the HD texture import left on disk. keep_gui: an HD folder that
// also holds an HD fonts and GUI import, whose "hd_textures" folder and
// "corvanthile_hd_gui.txt" must stay.
struct Left_Item {
    std::string path;
    bool keep_gui = false;
};
std::vector<Left_Item> hd_project_left();
// Bytes an uninstall would free, filled by the Features & Mods tab when
// Uninstall is pressed and shown by the confirm dialog. Main thread.
extern int64_t hd_uninstall_size;

// Body of the task "Discard Old Assets".
void hd_discard_task(Task& t);
// Body of the task "Uninstall HD Project" (declared for the entry in
// mod_services.h).
void hd_uninstall_task(Task& t);

} // namespace launcher
