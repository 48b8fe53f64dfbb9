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
#include <span>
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
// there is one, else the home folder (host_home); empty when there is no
// home folder.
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

// Puts the folder fresh in place of the folder target by renames, the
// previous one aside as target + ".old" until the new one is in place:
//   1. target to target.old (when there is a target);
//   2. fresh to target;
//   3. each name of carry that target.old holds and fresh does not:
//      target.old/name to target/name (what a new import keeps of the old);
//   4. target.old deleted.
// A leftover target.old of an earlier swap is settled first, as
// hd_swap_recover does. When fresh cannot be moved in, the old folder is
// put back and the result is false. Names of carry that could not be
// moved are added to *not_carried (and go with target.old).
bool hd_swap_dir(std::string_view target, std::string_view fresh, std::span<const std::string_view> carry = {},
                 std::vector<std::string>* not_carried = nullptr);
// Settles a swap that was cut short (the launcher killed, the computer
// off) from what is on disk: target.old with no target is the folder in
// use and is renamed back; with target there (step 2 done), the names of
// carry still in target.old are moved over and target.old is deleted. So
// either the old folder or the new one is whole afterwards.
void hd_swap_recover(std::string_view target, std::span<const std::string_view> carry = {});
// What an HD Project import carries over from the previous HD folder.
inline constexpr std::string_view HD_GUI_CARRY[] = {"hd_textures", "corvanthile_hd_gui.txt"};
// hd_swap_recover for both places of the HD folder and for the
// "hd_textures" inside each. Run by every job that changes the HD folder
// before it looks at it.
void hd_recover();

// Whether the game's archives were discarded for the HD folder hd: its
// "discarded.txt" names at least one deleted file. (A list that names none
// deleted nothing: the game's archives are all there.)
bool hd_discarded(std::string_view hd);

// Body of the task "Discard Old Assets". Deletes the game's archives that
// the HD folder replaces, then the mod's ZIP once none of them is left.
// "discarded.txt" lists exactly the files deleted: it is written before
// each deletion with that file and rewritten without it when the deletion
// fails, so a launcher cut at any point leaves every deleted file listed;
// a Discard that deletes nothing leaves no list and changes no setting. A
// Discard that stopped part-way runs again on what is left.
void hd_discard_task(Task& t);
// Body of the task "Uninstall HD Project" (declared for the entry in
// mod_services.h).
void hd_uninstall_task(Task& t);

}  // namespace launcher
