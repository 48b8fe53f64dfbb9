#pragma once
// Picking from the file system: the game's folder (Home tab), a folder of
// save files and a mod archive (Features & Mods tab). `browse` shows the
// desktop's own chooser on a worker thread, so the window keeps drawing;
// the worker leaves its answer in the pick slot, which the frame loop's
// `pick_poll` hands to `use_picked`. When no system chooser can be shown,
// the launcher's own folder browser opens instead (`draw_browser`, over
// every dialog) and ends in the same `use_picked`.
//
// Main (UI) thread only, except the chooser's worker, which touches nothing
// but the pick slot (busy, done and the answer, in that order of writing).
// A pick that would change the game folder or the save folders while a
// task runs waits in the slot until the task has ended.
#include "launcher/screens/ui.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// What the tabs ask for before they call browse. pick_saves goes with
// Save_Folder.
enum class Pick_Kind : uint8_t { Game_Folder, Save_Folder, Mod_Archive };
extern Pick_Kind pick_kind;
extern bool pick_saves;

// The answer of one pick. busy and done change only by atomic exchange;
// the other fields are written before done is set and read only after it
// was taken.
struct Pick_Slot {
    std::atomic<uint8_t> busy{0};             // a chooser is open
    std::atomic<uint8_t> done{0};             // an answer waits for the frame loop
    std::string path;                         // empty: nothing was chosen
    uint8_t fallback = 0;                     // the system chooser could not be shown
    Pick_Kind kind = Pick_Kind::Game_Folder;  // pick_kind and pick_saves as the pick started
    bool saves = false;
    std::string start;  // the folder the pick starts in (also the browser's)
};
extern Pick_Slot pick;

// The in-app browser. Everything it shows comes from the last browser_go,
// so a frame never reads the disk.
struct Browser_Shortcut {
    std::string label, target;
};
struct Browser_State {
    bool open = false;
    Pick_Kind kind = Pick_Kind::Game_Folder;  // the pick it serves
    bool saves = false;
    std::string dir;                          // the folder shown (cleaned)
    std::vector<std::string> entries;         // sub-folders, then archives (Mod_Archive)
    int64_t folders = 0;                      // how many entries are folders
    int64_t scroll = 0;                       // first entry shown
    bool unreadable = false;                  // dir could not be listed
    int64_t dat = 0;                          // ".dat" files in dir (save folders)
    bool game_here = false;                   // dir holds the game's executable
    std::vector<Browser_Shortcut> shortcuts;  // those whose target is a folder
};
extern Browser_State browser;

// The choosers' prompts (also the browser's titles).
inline constexpr std::string_view PROMPT_GAME = "Choose the VARNHOLT folder";
inline constexpr std::string_view PROMPT_SAVES = "Choose a folder with save files (.dat)";
inline constexpr std::string_view PROMPT_ARCHIVE =
    "Choose a mod's archive (the HD Project's .zip, HD Fonts and GUI's .rar, Console Button Prompts' .zip)";

// Starts a pick for pick_kind, unless one is open or its answer waits.
// The kind and the start folder are taken now, on the UI thread. The
// window ends an open chooser with host_choose_file_close when it closes.
void browse();
// The path a chooser's output names: of its lines, trimmed of blanks, the
// last that starts with "/" and names an existing folder (folder) or
// non-folder (file); a folder line loses a trailing "/". Empty when none.
std::string chooser_answer(std::string_view out, bool folder);
// Applies a chosen path by the kind of the pick it answers.
void use_picked(std::string_view path, Pick_Kind kind);
// Game_Folder: the game folder becomes path, settings.txt is written and the
// game is checked again (task "Checking").
void use_game_folder(std::string_view path);
// Save_Folder: path joins the save folders unless it is there already;
// settings.txt and the game's configuration are written again.
void add_save_dir(std::string_view path);
// Shows dir in the browser: one listing of the folder, symbolic links
// not followed (a link is neither a folder to open nor a loop to walk).
void browser_go(std::string_view dir);

}  // namespace launcher
