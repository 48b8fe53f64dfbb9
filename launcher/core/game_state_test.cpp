/*
 * Tests what readers of the shared game state get before any check and after simulated ones. The
 * test writes the state itself under game_mutex and finally resets it to the default.
 */
#include "launcher/core/game_state.h"

#include <gtest/gtest.h>

using namespace launcher;

TEST(game_state, readers_before_and_after_checks) {
    Game_State g = get_game();
    EXPECT_FALSE(g.known);
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.note, "");
    EXPECT_EQ(g.to_convert + g.discardable + g.kept + g.discard_bytes, 0);
    EXPECT_EQ(subtitle_count(), 6);

    struct Case {
        const char* edition;
        int64_t subtitles;
    };
    const Case cases[] = {{"JP", 8}, {"EN", 6}, {"", 6}};  // "" is a failed check
    for (const Case& c : cases) {
        {
            // The inner block releases the lock before the readers below run: they take the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(game_mutex);
            game_state = Game_State{};
            game_state.known = true;
            game_state.ok = *c.edition != 0;
            game_state.edition = c.edition;
        }
        EXPECT_EQ(subtitle_count(), c.subtitles) << c.edition;
        EXPECT_EQ(get_game().edition, c.edition);
    }
    std::lock_guard<std::mutex> lock(game_mutex);
    game_state = Game_State{};
}
