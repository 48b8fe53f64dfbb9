#pragma once
// The game install: finding its folder (the saved one, else the Steam
// client's libraries), checking it into `game_state`, and small questions
// about it (the built program, which copy of a data file the game opens,
// how many save files a folder holds). The game install is only read.
//
// Threads: check_all_task and refresh_game run on the task thread; the
// others are plain queries for any thread.
#include "launcher/core/game_state.h"
#include "launcher/core/mod_services.h"
#include "launcher/core/task.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The game's executable and its movie library, relative to the game folder.
inline constexpr std::string_view GAME_EXE = "ulmar_data/prog/win/bin/varnhtimg.exe";
inline constexpr std::string_view GAME_BINK_DLL = "ulmar_data/prog/win/bin/bink2w32.dll";

// The body of the task "Checking": keeps the saved game folder when it holds
// the executable, else searches Steam and saves what it finds; then
// refresh_game and check_deps_task, which reuses the kept answers of
// unchanged programs.
void check_all_task(Task& t);
// The same for the user's "Check again": every program is probed afresh.
void check_again_task(Task& t);

// The check of a job that goes on meanwhile: the command line's --build
// runs check_all_task on a thread of its own, under a task record of its own
// whose log is not shown (as the log of a check run before the job would not
// be), while the build does what needs none of its answers. The job waits
// for the part it needs: the game folder, found and checked (and the
// configuration of a built game rewritten), the compiler, or the whole
// check; the check's other programs run at the lowest priority meanwhile
// (Deps_Beside, deps.h). A wait
// cancels the check, killing the programs it runs, once the job's task was
// cancelled; the check then ends soon. The job waits for the whole check
// before it ends, so that every answer is kept as after a check of its own.
//
// Threads: side_check_start on the job's thread; the waits on any of its
// threads; `own` and the flags are the check's until `done`.
struct Side_Check {
    Task* job = nullptr;
    Task own;  // the check's record
    pthread_t thread{};
    bool started = false, ended = false;  // ended: joined by side_check_end
    std::mutex mu;
    std::condition_variable cv;
    bool game_done = false, compiler_done = false, done = false;  // under mu
};
// Starts the check for the job's task. A check whose thread cannot start
// runs here, to its end, before this returns.
void side_check_start(Side_Check& c, Task& job);
// Whether the check has chosen the compiler (its compiler part, or the
// whole check, has ended); does not wait.
bool side_check_compiler_done(Side_Check& c);
// Waits until the check's game part, its compiler part (the compiler
// record and list final), or the whole check, has ended.
void side_check_wait_game(Side_Check& c);
void side_check_wait_compiler(Side_Check& c);
void side_check_wait(Side_Check& c);
// Waits for the whole check and joins its thread. Any number of calls;
// the job's thread, before it ends.
void side_check_end(Side_Check& c);

// The Steam client folders of this computer, in search order:
// ~/.local/share/Steam, ~/.steam/steam and the Flatpak client's folder.
// None when there is no home folder (host_home).
std::vector<std::string> steam_roots();
// Every root, each followed by the library folders its libraryfolders.vdf
// names, in file order; duplicates stay.
std::vector<std::string> steam_libraries();
// The library folders that the text of a libraryfolders.vdf names, in order.
std::vector<std::string> steam_vdf_paths(std::string_view vdf);
// The game folder found in the Steam libraries, or empty. A folder named
// VARNHOLT in any library wins over an install of another name.
std::string find_game();

// Checks the saved game folder, stores the outcome in game_state, and
// rewrites the built game's configuration file when the game is usable.
// Returns the result of that rewrite; false when none was made.
bool refresh_game(Task& t);

// Adds the movie counts and flags of a usable game to g: what is left to
// convert, what could be cut down and how many bytes that frees, over the
// files that still hold Bink data; has_bink only when the game's movie
// library (dll) is there to play them.
void count_movies(std::span<const Movie> movies, bool dll, Game_State* g);

// The built program, when it exists and its build is not stale; else empty.
std::string built_game();
// The file the game will open for a path relative to ulmar_data: the HD
// folder's copy when the HD copy is in use and holds it, else the one in the
// game folder (whether or not it exists). In temporary memory.
std::string_view game_data_file(std::string_view rel);
// Files (not folders, no recursion) whose lower-case name ends in ".dat";
// 0 when the folder cannot be listed.
int64_t count_dat(std::string_view folder);

}  // namespace launcher
