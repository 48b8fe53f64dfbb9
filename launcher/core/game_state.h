#pragma once
// The outcome of the last game check, shared by the window, the command
// line, the game configuration and the movie and mod features. Only the
// game check writes it, every field at once under game_mutex; every reader
// takes game_mutex for its copy. All zero (known false) until the first
// check.
#include <cstdint>
#include <mutex>
#include <string>

#include "shared/zo_i18n/i18n.h"

namespace launcher {

struct Game_State {
    bool known = false;                // a check has run since start-up
    bool ok = false;                   // the executable is there and passed its check
    std::string note;                  // why the game cannot be used; empty when ok
    zo_i18n::Format_Args note_format;  // note's format when it has values in it (shown translated)
    int64_t to_convert = 0;            // cutscenes without an MP4, in movie files that still hold Bink data
    int64_t discardable = 0;           // movie files with Bink data whose cutscenes all have MP4s
    int64_t kept = 0;                  // movie files with Bink data that miss an MP4
    int64_t discard_bytes = 0;         // bytes freed by cutting every discardable file to 4,096 bytes
    bool has_mp4 = false;              // some cutscene has its MP4
    bool has_bink = false;             // Bink data is present and bink2w32.dll is beside the executable
    std::string edition;               // "EN" or "JP" when ok, else empty
};

extern Game_State game_state;  // guarded by game_mutex
extern std::mutex game_mutex;

// Any thread. A copy of game_state.
Game_State get_game();
// Any thread. 8 subtitle languages for the "JP" edition, else 6.
int64_t subtitle_count();

}  // namespace launcher
