// The last game check's outcome (see game_state.h).
#include "launcher/core/game_state.h"

namespace launcher {

Game_State game_state;
std::mutex game_mutex;

Game_State get_game() {
    std::lock_guard<std::mutex> lock(game_mutex);
    return game_state;
}

int64_t subtitle_count() {
    std::lock_guard<std::mutex> lock(game_mutex);
    return game_state.edition == "JP" ? 8 : 6;
}

}  // namespace launcher
