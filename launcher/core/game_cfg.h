#pragma once
// The built game's configuration file, Corvanthile.cfg: its text for this
// computer, the option lines that cross builds write into their own files,
// the writer that puts the file beside the game, and the import of what the
// game's own menu changed back into the settings.
//
// Threads: cfg_import runs on the main thread; the writers run on the main
// thread (screens, start-up) or the task thread (build, game check, mod
// tasks). They read `settings`; text fields are read under settings_mutex.
//
// Every write for this computer rebuilds the mods overlay. Its messages
// (an edit skipped, the overlay not made) go where the user looks: to the
// task's log when a task writes (write_cfg with the task), to the window
// when the window rewrites (refresh_game_cfg_report), else to standard
// error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

struct Task;

// The whole file text for this computer, in temporary memory: the header,
// the game and drive paths, then cfg_game_lines for this computer (which
// rebuilds the mods overlay, its messages on standard error).
std::string_view cfg_text();

// Appends the option lines of a configuration to `b`: for this computer when
// `cross` is false, else for the cross target with that id, Android or not.
// Only this computer gets the HD folder, mods overlay and button icon lines.
void cfg_game_lines_for(std::string& b, bool cross, std::string_view id, bool android);

// Appends the option lines for a build: for this computer when the spec has
// no target row, else for that row (its `id` and `android`).
template <class Spec>
void cfg_game_lines(std::string& b, const Spec& spec) {
    if (!spec.target) cfg_game_lines_for(b, false, {}, false);
    else cfg_game_lines_for(b, true, spec.target->id, spec.target->android);
}

// The pipeline build threads for this computer: with `pipe_threads` 0 (Best)
// half the CPUs, 1 to 8; otherwise the setting, at most one less than the
// CPUs and at most 16, at least 1.
int64_t cfg_pipe_threads(int64_t pipe_threads, int64_t cpus);

// Copies the macOS libraries the game loads from `frameworks` into `dir`
// when missing there or of another size, each through a ".new" file renamed
// into place. Nothing when either folder is empty; failures pass silently.
void mac_libs_copy(std::string_view frameworks, std::string_view dir);

// Copies the macOS libraries beside the game when the launcher runs from its
// application bundle, then writes pjoin(dir, "Corvanthile.cfg") with
// cfg_text through a temporary file renamed into place, so a failed write
// leaves the old file whole. True when it was written. The overlay's
// messages go to the log of t, the task that writes (its failed flag
// stays: the game runs without the mods the overlay could not take), or
// without one to standard error.
bool write_cfg(std::string_view dir, Task* t = nullptr);
// After an option changed: rewrites the built game's configuration
// (data_path("game")) when it has one, so the game needs no new build.
// False only when that file exists and could not be written.
bool refresh_game_cfg(Task* t = nullptr);
// refresh_game_cfg for the window: takes what the file and the mods
// overlay need from the settings here (cheap), and leaves the overlay's
// rebuild and the write to a worker thread, so the frame goes on at once.
// A newer request replaces one still waiting; write_cfg (a build, a task)
// waits for the one in flight. Main thread.
void refresh_game_cfg_start();
// Returns once no rewrite of refresh_game_cfg_start waits or runs (at
// shutdown; tests).
void refresh_game_cfg_wait();
// What the mods overlay's last rebuild by refresh_game_cfg_start found
// wrong, for the window to tell (any thread). episode grows with each
// rewrite whose problems differ from the rewrite's before: a new one is
// told again.
struct Cfg_Mods_Report {
    std::vector<zo_i18n::Text> problems;
    uint64_t episode = 0;
};
Cfg_Mods_Report refresh_game_cfg_report();

// Takes back what the game's menu changed: the keys the game lists in
// ZQR_MENU_KEYS of data_path("game")/Corvanthile.cfg. Saves settings.txt when
// the settings changed, then rewrites the file. Without the file or the
// list, nothing changes. The file is read only when it is a regular file of
// at most SMALL_FILE_MAX bytes; for anything else there the result is the
// reason it was not read (zo_i18n::file_read_reason; en empty otherwise). Main
// thread only.
zo_i18n::Text cfg_import();
// The import without the writes, for the window, which hands them to its
// workers: true when the file lists the game's menu keys (the file is then
// to be written again), with *changed set when the settings changed (then
// settings.txt is to be saved). *refused, when given, gets the reason a
// file there was not read. Main thread only.
bool cfg_import_keys(bool* changed, zo_i18n::Text* refused = nullptr);

}  // namespace launcher
